# The Windows build's libraries: static, from the prefix scripts/build-windows-deps
# fills (found through the toolchain file's CMAKE_FIND_ROOT_PATH), so that
# quenvale.exe needs nothing beside it.
macro(quenvale_require_windows found what)
  if(NOT ${found})
    message(FATAL_ERROR "${what} for Windows not found: run scripts/build-windows-deps and pass "
                        "its last line as -DQUENVALE_WINDOWS_DEPS_PREFIX=... "
                        "with -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake")
  endif()
endmacro()

# What find_package and find_library found is cached with its full path: a
# build folder configured before against another prefix beside this one (an
# older recipe, other Debian versions) would go on linking those libraries.
# Forget whatever was found there.
get_filename_component(quenvale_deps_root "${QUENVALE_WINDOWS_DEPS_PREFIX}" DIRECTORY)
if(NOT quenvale_deps_root STREQUAL "/")
  get_cmake_property(quenvale_cached CACHE_VARIABLES)
  foreach(quenvale_name IN LISTS quenvale_cached)
    get_property(quenvale_type CACHE ${quenvale_name} PROPERTY TYPE)
    get_property(quenvale_value CACHE ${quenvale_name} PROPERTY VALUE)
    string(FIND "${quenvale_value}" "${quenvale_deps_root}/" quenvale_in_root)
    string(FIND "${quenvale_value}" "${QUENVALE_WINDOWS_DEPS_PREFIX}/" quenvale_in_prefix)
    if(quenvale_type MATCHES "^(FILE)?PATH$" AND quenvale_in_root EQUAL 0 AND
       NOT quenvale_in_prefix EQUAL 0 AND NOT quenvale_name STREQUAL "QUENVALE_WINDOWS_DEPS_PREFIX")
      unset(${quenvale_name} CACHE)
    endif()
  endforeach()
endif()

# libgcc, libstdc++ and winpthread linked in: only system DLLs are imported.
add_link_options(-static)

set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL 3)
quenvale_require_windows(OPENSSL_FOUND "OpenSSL 3")
# What the static libcrypto calls: the system's random numbers and event log,
# the dialog of a fatal error. It is built without sockets.
target_link_libraries(OpenSSL::Crypto INTERFACE advapi32 user32)
# It comes with the program: its compiled-in configuration is not the user's.
set(QUENVALE_BUNDLED_OPENSSL ON)

# The static ICU libraries carry an "s" prefix that FindICU does not know.
find_library(ICU_UC_LIBRARY_RELEASE NAMES sicuuc)
find_library(ICU_DATA_LIBRARY_RELEASE NAMES sicudt)
find_package(ICU COMPONENTS uc data QUIET)
quenvale_require_windows(ICU_FOUND "ICU")
target_compile_definitions(ICU::uc INTERFACE U_STATIC_IMPLEMENTATION)
target_link_libraries(ICU::uc INTERFACE ICU::data)

# {fmt} and nlohmann-json are headers from the host's packages, reached through
# a folder of links so the rest of /usr/include stays off the include path.
set(quenvale_host_headers ${QUENVALE_WINDOWS_DEPS_PREFIX}/host-include)
find_path(QUENVALE_HOST_HEADERS fmt/format.h
          PATHS ${quenvale_host_headers} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_path(QUENVALE_HOST_HEADERS_JSON nlohmann/json.hpp
          PATHS ${quenvale_host_headers} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
quenvale_require_windows(QUENVALE_HOST_HEADERS "{fmt}")
quenvale_require_windows(QUENVALE_HOST_HEADERS_JSON "nlohmann-json")

add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE ${QUENVALE_HOST_HEADERS})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${QUENVALE_HOST_HEADERS_JSON})
