#!/usr/bin/env bash
# The README's shell blocks, run as a newcomer runs them: in order, as written, from a clean
# copy of the tree (the files git knows, as they stand), in one shell that stops at the first
# command that fails. What would act on the machine itself, or is this test suite, is not run
# but recorded and checked:
#   - `sudo COMMAND...`: COMMAND must exist; `sudo apt install ./X.deb...`: every package must
#     be there and be a Debian package;
#   - `ctest` and the line `bash scripts/test.sh` (the suite this test is part of), and the
#     aarch64 cross build (the aarch64 stage builds and packages that preset itself).
# Places outside the copy are scratch ones: HOME is an empty folder (no ~/.cache), and
# /opt/razaz_izu is a folder of the scratch space.
#   readme_test.sh SOURCE_DIR
set -uo pipefail
src=$(realpath "${1:?}")
if ! git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "skipped: $src is not a git checkout"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clone=$work/clone
mkdir -p "$clone" "$work/home" "$work/shims" "$work/opt"
(cd "$src" && git ls-files -z --cached --others --exclude-standard |
  tar --null -T - --ignore-failed-read -cf - 2>/dev/null) | tar -C "$clone" -xf -
failed=0
check() {  # check NAME COMMAND...
  local name=$1; shift
  if "$@"; then echo "ok: $name"; else echo "FAIL: $name"; failed=$((failed + 1)); fi
}

# The blocks, in order; the lines this test does not run become a note.
RAZAZ_SCRATCH_OPT=$work/opt/razaz_izu awk '
  /^```sh$/ { inside = 1; next }
  /^```/ { inside = 0; next }
  inside && /^bash scripts\/test\.sh/ { print "# not run here: " $0; next }
  inside && /--preset aarch64/ { print "# not run here: " $0; next }
  inside { gsub("/opt/razaz_izu", ENVIRON["RAZAZ_SCRATCH_OPT"]); print }
' "$src/README.md" >"$work/blocks.sh"
check "the README has its shell blocks" test "$(grep -c . "$work/blocks.sh")" -gt 10

cat >"$work/shims/sudo" <<'EOF'
#!/usr/bin/env bash
# Records the command; checks it could run, without acting on the machine.
echo "sudo $*" >>"$RAZAZ_RECORD"
command -v "$1" >/dev/null || { echo "sudo: $1: not found" >&2; exit 1; }
if [ "$1" = apt ] && [ "${2:-}" = install ]; then
  shift 2
  for deb in "$@"; do dpkg-deb --info "$deb" >/dev/null || exit 1; done
fi
EOF
cat >"$work/shims/ctest" <<'EOF'
#!/usr/bin/env bash
echo "ctest $*" >>"$RAZAZ_RECORD"
EOF
chmod +x "$work/shims/sudo" "$work/shims/ctest"

(
  cd "$clone" &&
    HOME=$work/home PATH=$work/shims:$PATH RAZAZ_RECORD=$work/record \
      CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-8} \
      bash -euo pipefail -x "$work/blocks.sh"
) >"$work/log" 2>&1
status=$?
check "every block runs (exit $status)" test "$status" = 0
[ "$status" = 0 ] || tail -40 "$work/log"

check "the example is converted" test -s "$clone/out/sunset.png"
check "the host reads the example, given the module's path and with it compiled in" \
  test "$(grep -c '^SunRaster Format: 192 x 120, depth 24, 120 rows' "$work/log")" = 2
check "both packages are installed with apt" \
  grep -q '^sudo apt install ./build/default/razaz-izu_1.0.0_amd64.deb ./build/default/razaz-izu-pixbuf-loader_1.0.0_amd64.deb$' "$work/record"
check "the loaders cache is made, with its folder" \
  grep -q 'libpixbufloader-razaz-izu.so' "$work/home/.cache/razaz-izu-loaders.cache"
check "the user's MIME database knows Sun Raster files" \
  grep -q 'image/x-sun-raster' "$work/home/.local/share/mime/globs2"
check "the tests were asked for" grep -q '^ctest --preset default' "$work/record"

echo "$failed failed"
[ "$failed" -eq 0 ]
