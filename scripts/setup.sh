#!/usr/bin/env bash
# Installs what the build and the tests need beyond a fresh machine: the peer Sun Raster tools
# the tests compare against, the aarch64 cross toolchain and emulator, pkg-config for the
# install tests, benchmark tools (optipng and zopflipng: the PNG size references; pngcheck), the
# zlib and libdeflate headers rasconv writes PNG with, and gdk-pixbuf with its own test programs, thumbnailer and MIME database for
# the gdk-pixbuf loader, and lintian for the packages.
# The aarch64 cross build takes Debian's own arm64 packages, installed beside the amd64 ones
# (multiarch): the C and C++ run-time libraries the emulator runs programs with, zlib and
# libdeflate for rasconv's PNG output and gdk-pixbuf for the loader. gdk-pixbuf's test programs and
# command-line tools cannot be installed for arm64 beside their amd64 packages (same paths, not
# multiarch), so their arm64 packages are unpacked into a folder of their own,
# /opt/gdk-pixbuf-arm64 ($arm64_programs), from where the aarch64 tests run them under the
# emulator.
# Packages already present are left alone; nothing is installed when all are there.
set -euo pipefail

packages=(netpbm ffmpeg imagemagick g++-aarch64-linux-gnu qemu-user hyperfine time pkgconf
          python3-pil graphicsmagick zlib1g-dev libdeflate-dev optipng zopfli pngcheck
          libgdk-pixbuf-2.0-dev libgdk-pixbuf2.0-bin gdk-pixbuf-tests shared-mime-info lintian
          libc6:arm64 libstdc++6:arm64 zlib1g-dev:arm64 libdeflate-dev:arm64
          libgdk-pixbuf-2.0-dev:arm64 pkgconf:arm64)
# A desktop viewer over the gdk-pixbuf loader, on a virtual X server, and the screenshot tool.
packages+=(xvfb x11-apps eog)
# The Qt image plug-ins: Qt 5 and Qt 6 for the build and for arm64 (multiarch), KDE's image
# plug-ins (kimg_ras, the other Sun Raster plug-in of the precedence test) and Gwenview, a KDE
# viewer over Qt's image plug-ins.
packages+=(qtbase5-dev qt6-base-dev qtbase5-dev:arm64 qt6-base-dev:arm64
           kimageformat-plugins gwenview)
arm64_programs=/opt/gdk-pixbuf-arm64
arm64_program_packages=(gdk-pixbuf-tests libgdk-pixbuf2.0-bin)

as_root() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: $1; run as root to install them" >&2
    exit 1
  fi
}
export DEBIAN_FRONTEND=noninteractive

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -ne 0 ]; then
  as_root "missing packages (${missing[*]})"
  dpkg --print-foreign-architectures | grep -qx arm64 || dpkg --add-architecture arm64
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The arm64 programs, of the very version of the arm64 gdk-pixbuf installed.
version=$(dpkg-query -W -f='${Version}' libgdk-pixbuf-2.0-0:arm64)
if [ "$(cat "$arm64_programs/VERSION" 2>/dev/null)" != "$version" ]; then
  as_root "the arm64 ${arm64_program_packages[*]} are not in $arm64_programs"
  download=$(mktemp -d)
  trap 'rm -rf "$download"' EXIT
  chown _apt "$download" 2>/dev/null || true
  (cd "$download" && apt-get download -qq "${arm64_program_packages[@]/%/:arm64=$version}")
  rm -rf "$arm64_programs"
  for deb in "$download"/*.deb; do dpkg-deb -x "$deb" "$arm64_programs"; done
  echo "$version" >"$arm64_programs/VERSION"
fi
