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

# The stand-in rival plug-in of the precedence checks.
add_library(${target}_rival MODULE ${CMAKE_SOURCE_DIR}/tests/qt/rival_plugin.cpp)
target_link_libraries(${target}_rival PRIVATE ${qt}::Gui razaz_warnings)
set_target_properties(${target}_rival PROPERTIES AUTOMOC ON PREFIX "" OUTPUT_NAME rival_ras
                      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

# Which plug-in Qt uses when another claims the format too (precedence_test.sh): KDE's
# kimg_ras.so on Qt 5, the stand-in on Qt 6 (Debian 12 has no Qt 6 Sun Raster plug-in).
if(NOT CMAKE_CROSSCOMPILING AND NOT RAZAZ_SANITIZE)
  if(RAZAZ_QT_MAJOR EQUAL 5)
    find_file(RAZAZ_KIMG_RAS kimg_ras.so PATHS ${CMAKE_INSTALL_PREFIX}/../${qt_plugins}/imageformats
              /usr/${qt_plugins}/imageformats NO_DEFAULT_PATH)
    set(qt_rival ${RAZAZ_KIMG_RAS})
  else()
    set(qt_rival $<TARGET_FILE:${target}_rival>)
  endif()
  if(qt_rival)
    add_test(NAME qt${RAZAZ_QT_MAJOR}_plugin_used_before_other_raster_plugins
             COMMAND bash ${CMAKE_SOURCE_DIR}/tests/qt/precedence_test.sh ${RAZAZ_QT_MAJOR}
                     $<TARGET_FILE:${target}_test> $<TARGET_FILE:${target}> ${CMAKE_BINARY_DIR}/bin
                     ${qt_rival} ${CMAKE_CURRENT_BINARY_DIR}/precedence ${CMAKE_SOURCE_DIR})
    set_tests_properties(qt${RAZAZ_QT_MAJOR}_plugin_used_before_other_raster_plugins
                         PROPERTIES TIMEOUT 300)
  endif()
endif()

# The fuzz target's seeds (the gdk-pixbuf loader's corpus, laid out alike) and the inputs it
# found, replayed through the handler with the module linked in (Qt 6 only, as the target).
if(RAZAZ_QT_MAJOR EQUAL 6)
  add_executable(qt_fuzz_replay ${CMAKE_SOURCE_DIR}/fuzz/qt_fuzz.cpp
                 ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp ${CMAKE_SOURCE_DIR}/qt/raster_handler.cpp
                 ${CMAKE_SOURCE_DIR}/qt/device_input.cpp)
  target_include_directories(qt_fuzz_replay PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(qt_fuzz_replay PRIVATE ${qt}::Gui rashost razaz_izu razaz_kit_services
                        razaz_kit razaz_warnings)
  set_target_properties(qt_fuzz_replay PROPERTIES ENABLE_EXPORTS ON)
  add_test(NAME qt_fuzz_corpus_replay
           COMMAND qt_fuzz_replay ${CMAKE_SOURCE_DIR}/fuzz/pixbuf_corpus ${CMAKE_SOURCE_DIR}/fuzz/qt_corpus)
endif()
