#!/usr/bin/env bash
# The reproducible-module check: the sources are copied into two temporary folders of
# different names and lengths, the module alone (librazaz_izu.so) is built in each with the
# same SOURCE_DATE_EPOCH (the last commit's time, or SOURCE_DATE_EPOCH when set), and the two
# files must be byte for byte the same. The build date the module reports must be the epoch's.
set -euo pipefail
cd "$(dirname "$0")/.."

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
  copy_sources() { git ls-files -co --exclude-standard -z | tar --null -T - -cf - | tar -x -C "$1"; }
else
  export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-0}
  copy_sources() { tar --exclude=./build -cf - . | tar -x -C "$1"; }
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
modules=()
for folder in one/src second-folder/elsewhere/src; do
  mkdir -p "$work/$folder"
  copy_sources "$work/$folder"
  cmake -S "$work/$folder" -B "$work/$folder/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DRAZAZ_TESTS=OFF -DRAZAZ_TOOLS=OFF >/dev/null
  cmake --build "$work/$folder/build" -j "$(nproc)" --target razaz_izu >/dev/null
  modules+=("$work/$folder/build/bin/librazaz_izu.so")
done

if ! cmp "${modules[@]}"; then
  echo "reproducible: the two builds of librazaz_izu.so differ"
  exit 1
fi
# __DATE__ as the compiler writes it from the epoch (UTC): "Mmm dd yyyy", the day space-padded.
build_date=$(LC_ALL=C date -u -d "@$SOURCE_DATE_EPOCH" '+%b %e %Y')
if ! grep -qaF "$build_date" "${modules[0]}"; then
  echo "reproducible: the module's build date is not \"$build_date\" from SOURCE_DATE_EPOCH"
  exit 1
fi
build_id=$(readelf -n "${modules[0]}" | awk '/Build ID/ { print $3 }')
echo "reproducible: two builds identical, $(stat -c %s "${modules[0]}") bytes," \
  "build-id ${build_id:-none}, built \"$build_date\" (SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH)"
