#!/usr/bin/env bash
# check_package.sh CPACK BUILD_DIR VERSION APP_ID "ICON_SIZES": builds the
# Debian package from BUILD_DIR into a scratch folder, unpacks it into a
# scratch root and checks what a user's system would get: exactly the expected
# files at their places, icons of the size their folder promises, entries that
# name each other correctly, and the dependencies that the binary and the
# window's fonts need. Every problem found is listed before the test fails.
set -euo pipefail
cpack=$1 build=$2 version=$3 app_id=$4 sizes=$5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
problems=0
problem() {
  echo "FAIL: $*" >&2
  problems=$((problems + 1))
}

if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack could not build the package" >&2
  exit 1
fi
shopt -s nullglob
debs=("$work"/out/*.deb)
if [ ${#debs[@]} -ne 1 ]; then
  echo "FAIL: expected one .deb, cpack made ${#debs[@]}" >&2
  exit 1
fi
deb=${debs[0]}
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "tervane_${version}_${arch}.deb" ] ||
  problem "package file is $(basename "$deb"), not tervane_${version}_${arch}.deb"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tervane ] || problem "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || problem "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ] || problem "Architecture is '$(field Architecture)'"
[ -n "$(field Maintainer)" ] || problem "no Maintainer"

# Depends as bare package names, one a line: "libc6 (>= 2.34), foo" -> libc6, foo.
# dpkg-shlibdeps names only the libraries whose symbols the binary uses itself,
# so Qt's GUI library may come in through the widgets library instead.
depends=$(field Depends | tr ',' '\n' | sed -e 's/(.*)//' -e 's/[[:space:]]//g')
for needed in libc6 libstdc++6 libqt6core6 libqt6widgets6 fonts-dejavu-core fonts-dejavu-extra; do
  grep -qx -- "$needed" <<<"$depends" || problem "Depends lacks $needed: $(field Depends)"
done

root=$work/root
dpkg -x "$deb" "$root"

expected=(
  usr/bin/tervane
  "usr/share/applications/$app_id.desktop"
  "usr/share/metainfo/$app_id.metainfo.xml"
  "usr/share/icons/hicolor/scalable/apps/$app_id.svg"
)
for size in $sizes; do
  expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
diff <(printf '%s\n' "${expected[@]}" | sort) \
  <(cd "$root" && find . ! -type d | sed 's|^\./||' | sort) >"$work/files.diff" ||
  problem "installed files differ from the expected ones (< missing, > unexpected):
$(grep '^[<>]' "$work/files.diff")"

bin=$root/usr/bin/tervane
if [ -f "$bin" ]; then
  [ -x "$bin" ] || problem "usr/bin/tervane is not executable"
  [ "$(head -c 4 "$bin" | od -An -c | tr -d ' ')" = '177ELF' ] ||
    problem "usr/bin/tervane is not an ELF binary"
fi

# A PNG's width and height are the big-endian words at bytes 16 and 20.
for size in $sizes; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png
  [ -f "$png" ] || continue
  read -r w h < <(od -An -tu1 -j16 -N8 "$png" |
    awk '{ print $1*16777216 + $2*65536 + $3*256 + $4, $5*16777216 + $6*65536 + $7*256 + $8 }')
  [ "$w" = "$size" ] && [ "$h" = "$size" ] ||
    problem "${size}x${size} icon is ${w}x${h}"
done
svg=$root/usr/share/icons/hicolor/scalable/apps/$app_id.svg
[ ! -f "$svg" ] || grep -q '<svg' "$svg" || problem "scalable icon is not an SVG"

desktop=$root/usr/share/applications/$app_id.desktop
if [ -f "$desktop" ]; then
  entry() { sed -n "s/^$1=//p" "$desktop"; }
  exec_bin=$(entry Exec | awk '{ print $1 }')
  [ -x "$root/usr/bin/$exec_bin" ] || problem "desktop entry runs '$exec_bin', which is not installed"
  [ "$(entry Icon)" = "$app_id" ] || problem "desktop entry names icon '$(entry Icon)', not $app_id"
fi

metainfo=$root/usr/share/metainfo/$app_id.metainfo.xml
if [ -f "$metainfo" ]; then
  tag() { sed -n "s|.*<$1[^>]*>\([^<]*\)</$1>.*|\1|p" "$metainfo" | head -1; }
  [ "$(tag id)" = "$app_id" ] || problem "metainfo id is '$(tag id)'"
  [ "$(tag launchable)" = "$app_id.desktop" ] ||
    problem "metainfo launches '$(tag launchable)', not the installed $app_id.desktop"
  [ "$(tag binary)" = tervane ] || problem "metainfo provides binary '$(tag binary)'"
  newest=$(sed -n 's/.*<release [^>]*version="\([^"]*\)".*/\1/p' "$metainfo" | head -1)
  [ "$newest" = "$version" ] || problem "newest release in the metainfo is '$newest', not $version"
  grep -q '<screenshot ' "$metainfo" || problem "metainfo has no screenshot"
fi

[ "$problems" -eq 0 ] || exit 1
echo "$(basename "$deb"): $(field Depends)"
