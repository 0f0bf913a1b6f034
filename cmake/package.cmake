# The Debian packages of this build, for the machine it is for: amd64 natively, arm64 from the
# cross build. Included after every install rule is known, the loader's included.
#
#   razaz-izu                  the module, its memory services, the header, the CMake and
#                              pkg-config files, rasconv and its manual page (install
#                              component `module`)
#   razaz-izu-pixbuf-loader    the gdk-pixbuf loader, its MIME types and thumbnailer entry
#                              (component `pixbuf`, when the loader is built)
#   razaz-izu-qt5-image-plugin the Qt 5 and Qt 6 image plug-ins, each in its Qt's imageformats
#   razaz-izu-qt6-image-plugin folder (components `qt5` and `qt6`, when that Qt is there)
#
# Each holds usr/share/doc/<package>/copyright and changelog.gz. Nothing else needs a
# maintainer script: Debian's gdk-pixbuf rebuilds its loaders.cache, and shared-mime-info its
# database, from their own triggers on the folders the loader's files go into.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(RAZAZ_DEB_ARCH arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(RAZAZ_DEB_ARCH amd64)
else()
  set(RAZAZ_DEB_ARCH ${CMAKE_SYSTEM_PROCESSOR})
endif()

set(RAZAZ_DEB_NAME razaz-izu)
set(RAZAZ_DEB_LOADER_NAME razaz-izu-pixbuf-loader)
set(RAZAZ_DEB_VERSION ${PROJECT_VERSION})

# ---- What every package holds beside its own files -------------------------------------------
# The copyright as it stands, the changelog compressed without a name or time in it, so that
# two builds give the same bytes.
set(RAZAZ_DEB_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${RAZAZ_DEB_CHANGELOG}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/packaging/changelog
            ${CMAKE_BINARY_DIR}/packaging/changelog
    COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/packaging/changelog
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
    COMMENT "Compressing the Debian changelog" VERBATIM)
add_custom_target(razaz_deb_changelog ALL DEPENDS ${RAZAZ_DEB_CHANGELOG})

function(razaz_package_docs package component)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${RAZAZ_DEB_CHANGELOG}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endfunction()
razaz_package_docs(${RAZAZ_DEB_NAME} module)
if(TARGET pixbufloader_razaz_izu)
  razaz_package_docs(${RAZAZ_DEB_LOADER_NAME} pixbuf)
endif()
foreach(major 5 6)
  if(TARGET qt${major}_razaz_izu)
    razaz_package_docs(razaz-izu-qt${major}-image-plugin qt${major})
  endif()
endforeach()

# ---- Run-time dependencies -------------------------------------------------------------------
# Written out rather than taken from this machine's package database, which would name the
# cross C library's package for a cross build. The minimum C library is the one built against;
# libstdc++ and libgcc are rasconv's and the loader's; zlib only when rasconv was built with PNG
# output; gdk-pixbuf and GLib at least the versions the loader was built against.
find_file(RAZAZ_FEATURES_H features.h)
set(RAZAZ_DEB_LIBC libc6)
if(RAZAZ_FEATURES_H)
  file(STRINGS "${RAZAZ_FEATURES_H}" RAZAZ_GLIBC_LINES
       REGEX "^#define[ \t]+__GLIBC(_MINOR)?__[ \t]+[0-9]+")
  if(RAZAZ_GLIBC_LINES MATCHES "__GLIBC__[ \t]+([0-9]+).*__GLIBC_MINOR__[ \t]+([0-9]+)")
    set(RAZAZ_DEB_LIBC "libc6 (>= ${CMAKE_MATCH_1}.${CMAKE_MATCH_2})")
  endif()
endif()
string(REGEX MATCH "^[0-9]+" RAZAZ_GCC_MAJOR "${CMAKE_CXX_COMPILER_VERSION}")
set(RAZAZ_DEB_CXX "libgcc-s1 (>= 3.0), libstdc++6 (>= ${RAZAZ_GCC_MAJOR})")

set(RAZAZ_DEB_DEPENDS ${RAZAZ_DEB_LIBC})
if(TARGET rasconv)
  string(APPEND RAZAZ_DEB_DEPENDS ", ${RAZAZ_DEB_CXX}")
  if(RASCONV_HAS_PNG)
    # rasconv writes PNG with zlib (the package's name is zlib1g on every Debian release).
    find_package(ZLIB REQUIRED)
    string(APPEND RAZAZ_DEB_DEPENDS ", zlib1g (>= 1:${ZLIB_VERSION_STRING})")
  endif()
  if(RASCONV_HAS_LIBDEFLATE)
    # and compresses most PNG strips with libdeflate, where the build found it.
    file(STRINGS "${LIBDEFLATE_INCLUDE_DIR}/libdeflate.h" RAZAZ_LIBDEFLATE_LINE
         REGEX "^#define[ \t]+LIBDEFLATE_VERSION_STRING")
    string(REGEX MATCH "[0-9]+\\.[0-9]+" RAZAZ_LIBDEFLATE_VERSION "${RAZAZ_LIBDEFLATE_LINE}")
    string(APPEND RAZAZ_DEB_DEPENDS ", libdeflate0 (>= ${RAZAZ_LIBDEFLATE_VERSION})")
  endif()
endif()

if(TARGET pixbufloader_razaz_izu)
  # The loader drives the module of the same release, found in the plug-in folder.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(RAZAZ_DEB_GDK REQUIRED QUIET gdk-pixbuf-2.0 gobject-2.0)
  set(RAZAZ_DEB_LOADER_DEPENDS
      "${RAZAZ_DEB_NAME} (= ${RAZAZ_DEB_VERSION}), ${RAZAZ_DEB_LIBC}, ${RAZAZ_DEB_CXX}, \
libgdk-pixbuf-2.0-0 (>= ${RAZAZ_DEB_GDK_gdk-pixbuf-2.0_VERSION}), \
libglib2.0-0 (>= ${RAZAZ_DEB_GDK_gobject-2.0_VERSION})")
endif()

# The Qt plug-ins drive the module of the same release; they use Qt's public interface only,
# so any Qt of the major and at least the minor version built against serves (the GUI library
# of either Debian build, desktop OpenGL or GLES).
set(RAZAZ_DEB_QT5_DEPENDS
    "${RAZAZ_DEB_NAME} (= ${RAZAZ_DEB_VERSION}), ${RAZAZ_DEB_LIBC}, ${RAZAZ_DEB_CXX}, \
libqt5core5a (>= ${RAZAZ_QT5_VERSION}), \
libqt5gui5 (>= ${RAZAZ_QT5_VERSION}) | libqt5gui5-gles (>= ${RAZAZ_QT5_VERSION})")
set(RAZAZ_DEB_QT6_DEPENDS
    "${RAZAZ_DEB_NAME} (= ${RAZAZ_DEB_VERSION}), ${RAZAZ_DEB_LIBC}, ${RAZAZ_DEB_CXX}, \
libqt6core6 (>= ${RAZAZ_QT6_VERSION}), libqt6gui6 (>= ${RAZAZ_QT6_VERSION})")

# ---- CPack -------------------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGE_NAME ${RAZAZ_DEB_NAME})
set(CPACK_PACKAGE_VERSION ${RAZAZ_DEB_VERSION})
set(CPACK_PACKAGE_CONTACT "razaz_izu developers <maintainers@razaz-izu.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# Install with DESTDIR, so that the files written at install time name /usr, not the staging
# folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${RAZAZ_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_SOURCE ${RAZAZ_DEB_NAME})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_SOURCE_GENERATOR "")

# The descriptions' lines are kept within 80 columns, as Debian asks.
set(CPACK_DEBIAN_MODULE_PACKAGE_NAME ${RAZAZ_DEB_NAME})
set(CPACK_DEBIAN_MODULE_PACKAGE_DEPENDS "${RAZAZ_DEB_DEPENDS}")
set(CPACK_COMPONENT_MODULE_DESCRIPTION
    "Sun Raster format filter plug-in and the rasconv converter
A plug-in format filter that a host engine loads with dlopen to read Sun
Raster images, plain or byte-run encoded, one scan line at a time, with the
header a host compiles against, CMake and pkg-config files to find both, and
rasconv, which converts Sun Raster images to PNG or netpbm through the
filter.")

set(CPACK_DEBIAN_PIXBUF_PACKAGE_NAME ${RAZAZ_DEB_LOADER_NAME})
set(CPACK_DEBIAN_PIXBUF_PACKAGE_DEPENDS "${RAZAZ_DEB_LOADER_DEPENDS}")
set(CPACK_COMPONENT_PIXBUF_DESCRIPTION
    "gdk-pixbuf loader for Sun Raster images
A gdk-pixbuf loader module that reads Sun Raster images through the
razaz_izu filter plug-in, row by row as the data arrives, so that GTK
programs, image viewers and file-manager thumbnailers open .ras and .sun
files. It registers the MIME types image/x-cmu-raster and image/x-sun-raster
and a thumbnailer entry.")

foreach(major 5 6)
  set(CPACK_DEBIAN_QT${major}_PACKAGE_NAME razaz-izu-qt${major}-image-plugin)
  set(CPACK_DEBIAN_QT${major}_PACKAGE_DEPENDS "${RAZAZ_DEB_QT${major}_DEPENDS}")
  set(CPACK_COMPONENT_QT${major}_DESCRIPTION
      "Qt ${major} image plug-in for Sun Raster images
A Qt ${major} image format plug-in that reads Sun Raster images through the
razaz_izu filter plug-in, from files and from pipes, so that Qt and KDE
programs, image viewers and thumbnailers open .ras and .sun files, plain or
byte-run encoded, of every depth the filter delivers. It declares the MIME
types image/x-sun-raster and image/x-cmu-raster.")
endforeach()

include(CPack)
