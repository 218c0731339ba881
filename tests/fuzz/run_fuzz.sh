#!/usr/bin/env bash
# run_fuzz.sh FUZZER CORPUS SECONDS FAILURES: replays every kept input, then
# fuzzes for SECONDS from a scratch copy of the corpus, so CORPUS is only read.
# A failing input is saved in the folder FAILURES (in the build tree) and its
# path printed; copy it into CORPUS to keep it as a regression input.
set -euo pipefail
fuzzer=$1 corpus=$2 seconds=$3 failures=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$failures"
cp "$corpus"/* "$work"/
"$fuzzer" -runs=0 "$corpus"/*
if ! "$fuzzer" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
  -artifact_prefix="$failures/" "$work" 2>&1 | tail -20; then
  echo "fuzzing found a failing input; it is saved in $failures" >&2
  exit 1
fi
