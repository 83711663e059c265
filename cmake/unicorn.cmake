# The emulated core's engine, as the target vb_unicorn. Unicorn 2.1 or newer
# is wanted (2.0 takes every guest store to RAM down a slow path); in order:
#   1. the system's, found by pkg-config, when it is 2.1 or newer;
#   2. the one scripts/setup unpacks under VB_UNICORN_PREFIX (Debian 13's
#      packages on Debian 12), linked with an rpath to it;
#   3. an older system one, with a warning.
# VB_UNICORN_VERSION tells which version the build uses.
set(VB_UNICORN_PREFIX "${PROJECT_SOURCE_DIR}/build/unicorn" CACHE PATH
    "where scripts/setup unpacks Unicorn when the system's is older than 2.1")

find_package(PkgConfig REQUIRED)
pkg_check_modules(VB_SYSTEM_UNICORN QUIET IMPORTED_TARGET unicorn)

# Version from the header: the pkg-config file may not be there or may lie.
function(vb_unicorn_header_version header out)
  file(STRINGS "${header}" lines REGEX "^#define UC_API_(MAJOR|MINOR|PATCH) ")
  set(parts)
  foreach(part MAJOR MINOR PATCH)
    string(REGEX MATCH "UC_API_${part} ([0-9]+)" _ "${lines}")
    list(APPEND parts ${CMAKE_MATCH_1})
  endforeach()
  list(JOIN parts "." v)
  set(${out} "${v}" PARENT_SCOPE)
endfunction()

set(prefix_version "")
if(EXISTS "${VB_UNICORN_PREFIX}/usr/include/unicorn/unicorn.h")
  vb_unicorn_header_version("${VB_UNICORN_PREFIX}/usr/include/unicorn/unicorn.h" prefix_version)
endif()

add_library(vb_unicorn INTERFACE)
if(VB_SYSTEM_UNICORN_FOUND AND VB_SYSTEM_UNICORN_VERSION VERSION_GREATER_EQUAL 2.1)
  target_link_libraries(vb_unicorn INTERFACE PkgConfig::VB_SYSTEM_UNICORN)
  set(VB_UNICORN_VERSION ${VB_SYSTEM_UNICORN_VERSION} CACHE INTERNAL "")
  message(STATUS "Unicorn ${VB_UNICORN_VERSION} (system)")
elseif(prefix_version VERSION_GREATER_EQUAL 2.1)
  find_library(VB_UNICORN_LIBRARY NAMES libunicorn.so.2 unicorn
               PATHS "${VB_UNICORN_PREFIX}/usr/lib" PATH_SUFFIXES ${CMAKE_LIBRARY_ARCHITECTURE}
               NO_DEFAULT_PATH NO_CACHE REQUIRED)
  add_library(vb_unicorn_prefix SHARED IMPORTED)
  # The library's own soname is the same as 2.0's: the rpath makes the
  # loader take this one first.
  set_target_properties(vb_unicorn_prefix PROPERTIES
    IMPORTED_LOCATION "${VB_UNICORN_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${VB_UNICORN_PREFIX}/usr/include")
  target_link_libraries(vb_unicorn INTERFACE vb_unicorn_prefix)
  set(VB_UNICORN_VERSION ${prefix_version} CACHE INTERNAL "")
  message(STATUS "Unicorn ${VB_UNICORN_VERSION} (${VB_UNICORN_PREFIX})")
elseif(VB_SYSTEM_UNICORN_FOUND)
  target_link_libraries(vb_unicorn INTERFACE PkgConfig::VB_SYSTEM_UNICORN)
  set(VB_UNICORN_VERSION ${VB_SYSTEM_UNICORN_VERSION} CACHE INTERNAL "")
  message(WARNING "Unicorn ${VB_UNICORN_VERSION} is older than 2.1: the emulated core runs, but stores to RAM "
                  "are slow; scripts/setup fetches 2.1 into ${VB_UNICORN_PREFIX}")
else()
  message(FATAL_ERROR "no Unicorn: install libunicorn-dev, or run scripts/setup")
endif()
