# Compiler flags shared by every target of the project.
add_library(zantrove_options INTERFACE)
target_compile_options(zantrove_options INTERFACE -Wall -Wextra $<$<BOOL:${ZANTROVE_WERROR}>:-Werror>)
target_include_directories(zantrove_options INTERFACE "${ZANTROVE_INCLUDE_ROOT}")
target_compile_definitions(zantrove_options INTERFACE BOOST_ASIO_NO_DEPRECATED)
if(ZANTROVE_SANITIZE)
  target_compile_options(zantrove_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                    -fno-sanitize-recover=undefined)
  target_link_options(zantrove_options INTERFACE -fsanitize=address,undefined)
endif()
# Sanitizer data and debug information make each test executable several hundred megabytes: compress the debug
# sections, pack the relative relocations and let the linker drop what a program never reaches.
target_compile_options(zantrove_options INTERFACE $<$<CONFIG:Debug>:-gz -ffunction-sections -fdata-sections>)
target_link_options(zantrove_options INTERFACE
                    $<$<CONFIG:Debug>:-gz -Wl,--gc-sections -Wl,-z,pack-relative-relocs>)

# zantrove_library(NAME DIR [DEPS ...]): a library made of every module (.cpp) below DIR.
# New modules need no edit here; platform sources for other operating systems (*_windows.cpp) are left out.
function(zantrove_library name dir)
  cmake_parse_arguments(ARG "" "" "PUBLIC;PRIVATE;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  list(FILTER sources EXCLUDE REGEX "_windows\\.cpp$")
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC zantrove_options ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  else()
    # A library whose first module has not landed yet.
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE zantrove_options ${ARG_PUBLIC})
  endif()
endfunction()
