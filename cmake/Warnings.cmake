# Warning sets. Targets link gd_warnings; code that does not talk to GTK's C
# macros also links gd_strict_warnings.
add_library(gd_warnings INTERFACE)
target_compile_options(gd_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wformat=2 -Wimplicit-fallthrough
  $<$<COMPILE_LANGUAGE:CXX>:-Wsuggest-override -Wnon-virtual-dtor>)
if(GLIMMERDOCK_WERROR)
  target_compile_options(gd_warnings INTERFACE -Werror)
endif()

add_library(gd_strict_warnings INTERFACE)
target_link_libraries(gd_strict_warnings INTERFACE gd_warnings)
target_compile_options(gd_strict_warnings INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast>)
