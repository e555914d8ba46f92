# gd_add_gtest(<name> SOURCES ... LIBS ... [TIMEOUT seconds])
# One executable per module; each test case becomes its own CTest test with a timeout.
# Tests find their fixtures through GLIMMERDOCK_TEST_DATA and the built programs through
# GLIMMERDOCK_BUILD_DIR.
function(gd_add_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 30)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock gd_warnings)
  target_compile_definitions(${name} PRIVATE
    GLIMMERDOCK_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
    GLIMMERDOCK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    GLIMMERDOCK_BUILD_DIR="${CMAKE_BINARY_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()

set(GLIMMERDOCK_PIL_PYTHON /usr/bin/python3 CACHE FILEPATH "Python 3 with Debian's python3-pil")

# gd_test_images(<target> <set> <definition>)
# Draws the pictures of tests/support/test_images.py's <set> into images/ of the current build
# folder before <target> builds, and gives <target> that folder as the macro <definition>.
function(gd_test_images target set definition)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/images)
  set(script ${PROJECT_SOURCE_DIR}/tests/support/test_images.py)
  add_custom_command(
    OUTPUT ${dir}/stamp
    COMMAND ${GLIMMERDOCK_PIL_PYTHON} ${script} ${set} ${dir}
    DEPENDS ${script}
    COMMENT "Generating ${set} test pictures")
  add_custom_target(${target}_images DEPENDS ${dir}/stamp)
  add_dependencies(${target} ${target}_images)
  target_compile_definitions(${target} PRIVATE ${definition}="${dir}")
endfunction()
