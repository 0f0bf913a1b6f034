# Cross build for 64-bit ARM Linux with Debian's cross toolchain; tests run under user-mode
# emulation.
#
# The target's other libraries (zlib for rasconv's PNG output, gdk-pixbuf for the loader) are
# Debian's own arm64 packages installed beside the amd64 ones (multiarch: `dpkg
# --add-architecture arm64`, scripts/setup.sh): libraries in /usr/lib/aarch64-linux-gnu, headers
# in /usr/include (shared with the build machine's, identical on every architecture) or
# /usr/include/aarch64-linux-gnu. So the search roots are the cross sysroot first, then the
# machine's own tree, where CMAKE_LIBRARY_ARCHITECTURE makes find_library look in the arm64
# folder before /usr/lib; pkg-config reads the arm64 .pc files only.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# At run time every arm64 library is Debian's multiarch one, the C library's dynamic loader
# (/lib/ld-linux-aarch64.so.1) included, as on an arm64 machine. The cross sysroot's C library
# serves for linking only: its loader would find libc6:arm64's C library in
# /lib/aarch64-linux-gnu first and mix two builds of it, which hangs threads.
# The emulated CPU signs and checks return addresses with its cheap implementation-defined
# algorithm instead of QARMA, which costs several times more per call: Debian's arm64 libraries
# and the module are built with pointer authentication.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64;-cpu;max,pauth-impdef=on;-L;/)
# pkg-config for the target (Debian's pkgconf:arm64 wrapper: the arm64 .pc files only), for
# everything the build asks pkg-config, the gdk-pixbuf loader's arm64 gdk-pixbuf included.
set(RAZAZ_TARGET_PKG_CONFIG aarch64-linux-gnu-pkg-config)
set(PKG_CONFIG_EXECUTABLE ${RAZAZ_TARGET_PKG_CONFIG} CACHE FILEPATH "pkg-config for the target")
# gdk-pixbuf's arm64 programs (its test programs, gdk-pixbuf-thumbnailer, ...), unpacked by
# scripts/setup.sh into a folder of their own: the folder their packages' files are under.
set(RAZAZ_GDK_PIXBUF_PROGRAMS_ROOT /opt/gdk-pixbuf-arm64)
