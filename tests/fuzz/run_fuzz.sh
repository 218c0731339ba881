#!/usr/bin/env bash
# run_fuzz.sh FUZZER CORPUS SECONDS: replays every kept input, then fuzzes for
# SECONDS from a scratch copy of the corpus. A failing input is left in the
# scratch folder and its path printed; keep it in CORPUS as a regression input.
set -euo pipefail
fuzzer=$1 corpus=$2 seconds=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$corpus"/* "$work"/
"$fuzzer" -runs=0 "$corpus"/*
if ! "$fuzzer" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
  -artifact_prefix="$corpus/../" "$work" 2>&1 | tail -20; then
  echo "fuzzing found a failing input; it is saved beside the corpus" >&2
  exit 1
fi
