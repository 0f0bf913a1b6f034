# Installation and packaging.
#
#   bin/rasconv                          the converter; finds the module relative to itself
#   lib/razaz_izu/librazaz_izu.so        the plug-in folder: the module and, beside it, the
#   lib/razaz_izu/libsysnative.so          stand-in memory services it needs
#   include/razaz_izu.h                  the one header a host compiles against
#   lib/cmake/razaz_izu/                 find_package(razaz_izu)
#   lib/pkgconfig/razaz_izu.pc           pkg-config razaz_izu
#   share/man/man1/rasconv.1.gz
#
# All of it is the install component `module` (the package razaz-izu, cmake/package.cmake); the
# gdk-pixbuf loader installs its own files as the component `pixbuf` (pixbuf/CMakeLists.txt).
# Hosts load the module with dlopen and never link it, so both the package config and the
# pkg-config file give the include path and the module's installed path, not a library to link.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME module)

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
  # The manual page compressed as Debian installs them, without a name or time in the
  # compressed file, so that two builds give the same bytes.
  set(RASCONV_MAN_GZ ${CMAKE_BINARY_DIR}/man/rasconv.1.gz)
  add_custom_command(OUTPUT ${RASCONV_MAN_GZ}
      COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/rasconv/rasconv.1 ${CMAKE_BINARY_DIR}/man/rasconv.1
      COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/man/rasconv.1
      DEPENDS ${CMAKE_SOURCE_DIR}/rasconv/rasconv.1
      COMMENT "Compressing rasconv's manual page" VERBATIM)
  add_custom_target(rasconv_man ALL DEPENDS ${RASCONV_MAN_GZ})
  install(FILES ${RASCONV_MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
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
