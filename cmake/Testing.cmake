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
