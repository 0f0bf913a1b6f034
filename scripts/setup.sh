#!/usr/bin/env bash
# Installs what the build and the tests need beyond a fresh machine: the peer Sun Raster tools
# the tests compare against, the aarch64 cross toolchain and emulator, pkg-config for the
# install tests, benchmark tools, and the zlib headers rasconv writes PNG with.
# Packages already present are left alone; nothing is installed when all are there.
set -euo pipefail

packages=(netpbm ffmpeg imagemagick g++-aarch64-linux-gnu qemu-user hyperfine time pkgconf
          python3-pil graphicsmagick zlib1g-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages (${missing[*]}); run as root to install them" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
