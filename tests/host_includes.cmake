# Hosts reach the module only through its public header: no source of a host in this tree
# (rasconv, the example, the dlopen test host, the benchmarks, the fuzz target, the install
# tests' host, the header check) nor of the host kit they share includes one of the module's
# own headers under filter/ or raster/. The module's unit tests may, and are not looked at; nor
# are the recording host and its test fixture in the test kit, which look inside the instance
# for those tests.
#   cmake -DROOT=<source dir> -P host_includes.cmake
set(host_sources
    rasconv/*.cpp rasconv/*.h rashost/*.cpp rashost/*.h
    examples/*.c examples/*.h examples/*.cpp
    bench/*.cpp bench/*.h
    fuzz/*.cpp fuzz/*.h
    host/kit/*.cpp host/kit/*.h tests/kit/*.cpp tests/kit/*.h
    pixbuf/*.cpp pixbuf/*.h
    tests/dlopen_host.cpp tests/header/*.c tests/header/*.cpp tests/install/*.c)
list(TRANSFORM host_sources PREPEND "${ROOT}/")
file(GLOB files LIST_DIRECTORIES false ${host_sources})
list(REMOVE_ITEM files ${ROOT}/tests/kit/recording_host.h ${ROOT}/tests/kit/recording_host.cpp
     ${ROOT}/tests/kit/host_fixture.h)

set(internal "^[ \t]*#[ \t]*include[ \t]*[<\"]([^\">]*/)?(filter|raster)/")
set(found 0)
foreach(file IN LISTS files)
  file(STRINGS "${file}" lines REGEX "${internal}")
  file(RELATIVE_PATH name "${ROOT}" "${file}")
  foreach(line IN LISTS lines)
    message("${name}: ${line}")
    math(EXPR found "${found} + 1")
  endforeach()
endforeach()

list(LENGTH files checked)
if(checked LESS 20)
  message(FATAL_ERROR "only ${checked} host sources found under ${ROOT}")
endif()
if(found GREATER 0)
  message(FATAL_ERROR "${found} includes of the module's own headers in hosts")
endif()
message("${checked} host sources include only the public header and the kit")
