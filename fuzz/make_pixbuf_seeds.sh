#!/usr/bin/env bash
# Rewrites fuzz/pixbuf_corpus, the seeds of the loader's fuzz target: every file
# make_pixbuf_images writes and examples/sunset.ras, each behind a 4-byte piece seed whose first
# byte cycles through the four ranges of piece sizes.
#   bash fuzz/make_pixbuf_seeds.sh build/default/bin/make_pixbuf_images
set -euo pipefail
cd "$(dirname "$0")/.."
make_images=$(realpath "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$make_images" "$tmp"
rm -rf fuzz/pixbuf_corpus
mkdir -p fuzz/pixbuf_corpus
i=0
for f in "$tmp"/reftest/* "$tmp"/fail/* examples/sunset.ras; do
  name=$(basename "$f")
  printf "\\x$(printf %02x $((i % 4)))\\x$(printf %02x $((i * 37 % 256)))\\x15\\x06" \
    >"fuzz/pixbuf_corpus/$name"
  cat "$f" >>"fuzz/pixbuf_corpus/$name"
  i=$((i + 1))
done
echo "$i seeds in fuzz/pixbuf_corpus"
