# Installation and packaging.
#
#   bin/rasconv                          the converter; finds the module relative to itself
#   lib/razaz_izu/librazaz_izu.so        the plug-in folder: the module and, beside it, the
#   lib/razaz_izu/libsysnative.so          stand-in memory services it needs
#   include/razaz_izu.h                  the one header a host compiles against
#   lib/cmake/razaz_izu/                 find_package(razaz_izu)
#   lib/pkgconfig/razaz_izu.pc           pkg-config razaz_izu
#   share/man/man1/rasconv.1
#
# Hosts load the module with dlopen and never link it, so both the package config and the
# pkg-config file give the include path and the module's installed path, not a library to link.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(RAZAZ_INSTALL_PLUGINDIR "lib/razaz_izu"
    CACHE STRING "Plug-in folder for the module and its memory services, relative to the prefix")
set(RAZAZ_INSTALL_CMAKEDIR "lib/cmake/razaz_izu")
set(RAZAZ_INSTALL_PKGCONFIGDIR "lib/pkgconfig")

install(TARGETS razaz_izu sysnative LIBRARY DESTINATION ${RAZAZ_INSTALL_PLUGINDIR})
install(FILES include/razaz_izu.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(TARGET rasconv)
  # rasconv looks for the module beside itself (the build tree), then in the plug-in folder
  # reached from its own folder by this relative path (an installation, wherever its prefix).
  file(RELATIVE_PATH RASCONV_PLUGIN_DIR "/${CMAKE_INSTALL_BINDIR}" "/${RAZAZ_INSTALL_PLUGINDIR}")
  target_compile_definitions(rasconv PRIVATE RASCONV_PLUGIN_DIR="${RASCONV_PLUGIN_DIR}")
  install(TARGETS rasconv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES tools/rasconv.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# CMake package: relocatable, the paths are found from the config file's own place.
configure_package_config_file(cmake/razaz_izuConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/razaz_izuConfig.cmake
    INSTALL_DESTINATION ${RAZAZ_INSTALL_CMAKEDIR}
    PATH_VARS CMAKE_INSTALL_INCLUDEDIR RAZAZ_INSTALL_PLUGINDIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/razaz_izuConfigVersion.cmake
    COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/razaz_izuConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/razaz_izuConfigVersion.cmake
        DESTINATION ${RAZAZ_INSTALL_CMAKEDIR})

# pkg-config file: written when installing, so that it names the prefix actually installed to
# (`cmake --install --prefix`, or /usr in a package).
set(RAZAZ_PC_IN ${CMAKE_CURRENT_SOURCE_DIR}/cmake/razaz_izu.pc.in)
set(RAZAZ_PC_OUT ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/razaz_izu.pc)
install(CODE "
  set(RAZAZ_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(RAZAZ_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(RAZAZ_PC_PLUGINDIR \"${RAZAZ_INSTALL_PLUGINDIR}\")
  set(RAZAZ_PC_VERSION \"${PROJECT_VERSION}\")
  configure_file(\"${RAZAZ_PC_IN}\" \"${RAZAZ_PC_OUT}\" @ONLY)")
install(FILES ${RAZAZ_PC_OUT} DESTINATION ${RAZAZ_INSTALL_PKGCONFIGDIR})

# ---- Debian package ------------------------------------------------------------------------
# One package for the machine this build is for: amd64 natively, arm64 from the cross build.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(RAZAZ_DEB_ARCH arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(RAZAZ_DEB_ARCH amd64)
else()
  set(RAZAZ_DEB_ARCH ${CMAKE_SYSTEM_PROCESSOR})
endif()

# Run-time dependencies, written out rather than taken from this machine's package database
# (which knows nothing of a cross target's libraries). The minimum C library is the one built
# against; libstdc++ and libgcc are rasconv's; zlib only when rasconv was built with PNG output.
find_file(RAZAZ_FEATURES_H features.h)
set(RAZAZ_DEB_DEPENDS libc6)
if(RAZAZ_FEATURES_H)
  file(STRINGS "${RAZAZ_FEATURES_H}" RAZAZ_GLIBC_LINES
       REGEX "^#define[ \t]+__GLIBC(_MINOR)?__[ \t]+[0-9]+")
  if(RAZAZ_GLIBC_LINES MATCHES "__GLIBC__[ \t]+([0-9]+).*__GLIBC_MINOR__[ \t]+([0-9]+)")
    set(RAZAZ_DEB_DEPENDS "libc6 (>= ${CMAKE_MATCH_1}.${CMAKE_MATCH_2})")
  endif()
endif()
if(TARGET rasconv)
  string(REGEX MATCH "^[0-9]+" RAZAZ_GCC_MAJOR "${CMAKE_CXX_COMPILER_VERSION}")
  string(APPEND RAZAZ_DEB_DEPENDS ", libgcc-s1 (>= 3.0), libstdc++6 (>= ${RAZAZ_GCC_MAJOR})")
  if(RASCONV_HAS_PNG)
    # rasconv writes PNG with zlib (the package's name is zlib1g on every Debian release).
    find_package(ZLIB REQUIRED)
    string(APPEND RAZAZ_DEB_DEPENDS ", zlib1g (>= 1:${ZLIB_VERSION_STRING})")
  endif()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME razaz-izu)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "razaz_izu developers <maintainers@razaz-izu.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Sun Raster format filter plug-in and the rasconv converter")
set(CPACK_PACKAGE_DESCRIPTION
    "A plug-in format filter that a host engine loads with dlopen to read Sun Raster images, \
plain or byte-run encoded, one scan line at a time, with the header a host compiles against, \
CMake and pkg-config files to find both, and rasconv, which converts Sun Raster images to PNG \
or netpbm through the filter.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# Install with DESTDIR, so that the files written at install time name /usr, not the staging
# folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${RAZAZ_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${RAZAZ_DEB_DEPENDS}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
