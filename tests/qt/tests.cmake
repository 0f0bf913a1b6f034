# Tests of the Qt ${RAZAZ_QT_MAJOR} plug-in, included from qt/version/CMakeLists.txt: the
# reading through QImageReader (qt_plugin_test.sh over raster_test.cpp).
enable_testing()
add_executable(${target}_test ${CMAKE_SOURCE_DIR}/tests/qt/raster_test.cpp)
target_link_libraries(${target}_test PRIVATE ${qt}::Gui razaz_warnings)
target_compile_definitions(${target}_test PRIVATE QT_NO_KEYWORDS)
add_dependencies(${target}_test ${target})

if(TARGET rasconv)
  set(qt_emulator)
  if(CMAKE_CROSSCOMPILING)
    string(REPLACE ";" " " qt_emulator_line "${CMAKE_CROSSCOMPILING_EMULATOR}")
    set(qt_emulator --emulator "${qt_emulator_line}")
  endif()
  add_test(NAME qt${RAZAZ_QT_MAJOR}_reads_raster_files
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/qt/qt_plugin_test.sh ${qt_emulator}
                   $<TARGET_FILE:${target}_test> ${CMAKE_BINARY_DIR}/bin/qt${RAZAZ_QT_MAJOR}
                   $<TARGET_FILE:make_pixbuf_images> $<TARGET_FILE:rasconv>
                   ${CMAKE_CURRENT_BINARY_DIR}/work ${CMAKE_SOURCE_DIR})
  set_tests_properties(qt${RAZAZ_QT_MAJOR}_reads_raster_files PROPERTIES TIMEOUT 600
                       ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
