# Compiler flags shared by every target of the project.
add_library(zantrove_options INTERFACE)
target_compile_options(zantrove_options INTERFACE -Wall -Wextra $<$<BOOL:${ZANTROVE_WERROR}>:-Werror>)
target_include_directories(zantrove_options INTERFACE "${ZANTROVE_INCLUDE_ROOT}")
target_compile_definitions(zantrove_options INTERFACE BOOST_ASIO_NO_DEPRECATED)
# GCC 12's optimiser reports overlapping copies inside std::string's own insert and replace (inlined from
# operator+) that cannot happen: a false positive of -Wrestrict that only its optimised builds show.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(zantrove_options INTERFACE $<$<CONFIG:Release>:-Wno-restrict>)
endif()
if(ZANTROVE_SANITIZE)
  target_compile_options(zantrove_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                    -fno-sanitize-recover=undefined)
  target_link_options(zantrove_options INTERFACE -fsanitize=address,undefined)
endif()
# Sanitizer data and debug information make each test executable several hundred megabytes: compress the debug
# sections, pack the relative relocations and let the linker drop what a program never reaches.
if(WIN32)
  # The Windows programs carry their C++ and thread runtimes, so that wine needs no DLL beside them.
  target_compile_definitions(zantrove_options INTERFACE _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
  target_link_options(zantrove_options INTERFACE -static)
else()
  target_compile_options(zantrove_options INTERFACE $<$<CONFIG:Debug>:-gz -ffunction-sections -fdata-sections>)
  target_link_options(zantrove_options INTERFACE
                      $<$<CONFIG:Debug>:-gz -Wl,--gc-sections -Wl,-z,pack-relative-relocs>)
endif()

# zantrove_library(NAME DIR [DEPS ...]): a library made of every module (.cpp) below DIR (or of those that match
# one of the ONLY patterns).
# New modules need no edit here; platform sources for the other operating system are left out (*_windows.cpp on
# Linux, *_linux.cpp and *_posix.cpp on Windows).
function(zantrove_library name dir)
  cmake_parse_arguments(ARG "" "" "PUBLIC;PRIVATE;EXCLUDE;ONLY" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_(linux|posix)\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_windows\\.cpp$")
  endif()
  if(ARG_ONLY)
    list(JOIN ARG_ONLY "|" only)
    list(FILTER sources INCLUDE REGEX "${only}")
  endif()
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
