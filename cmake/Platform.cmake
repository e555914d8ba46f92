# Platform code is chosen by one rule. A platform-dependent "thing" is a portable header
# platform/<thing>.h beside one source file per platform: platform/<thing>_linux.cpp,
# platform/<thing>_windows.cpp for a port, and platform/<thing>_unimplemented.cpp, which
# compiles everywhere and fails cleanly at run time. A port therefore adds files, never
# conditions.
string(TOLOWER "${CMAKE_SYSTEM_NAME}" GD_PLATFORM)

# gd_platform_sources(<target> [FOLDER <dir>] <thing>...)
# Adds each thing's source for this platform, or its unimplemented source when this
# platform has none, to <target>. FOLDER is the platform folder relative to the calling
# directory ("platform" unless given). The unimplemented sources are gathered so that they
# are compiled and tested on every platform, not only where they are used.
function(gd_platform_sources target)
  cmake_parse_arguments(ARG "" "FOLDER" "" ${ARGN})
  if(NOT ARG_FOLDER)
    set(ARG_FOLDER platform)
  endif()
  set(folder ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_FOLDER})
  foreach(thing IN LISTS ARG_UNPARSED_ARGUMENTS)
    set(unimplemented ${folder}/${thing}_unimplemented.cpp)
    if(NOT EXISTS ${unimplemented})
      message(FATAL_ERROR "${thing}: ${unimplemented} is missing; every platform thing has one")
    endif()
    set_property(GLOBAL APPEND PROPERTY GD_UNIMPLEMENTED_SOURCES ${unimplemented})
    if(EXISTS ${folder}/${thing}_${GD_PLATFORM}.cpp)
      target_sources(${target} PRIVATE ${folder}/${thing}_${GD_PLATFORM}.cpp)
    else()
      target_sources(${target} PRIVATE ${unimplemented})
    endif()
  endforeach()
endfunction()
