# The portable Linux program (the tarball's): everything but the C library is
# linked in, so that it starts on any x86-64 Linux with a recent enough glibc.
# libcrypto.a and libicuuc.a come from libssl-dev and libicu-dev; ICU's stub
# data library from the prefix that scripts/build-linux-deps fills.
set(QUENVALE_LINUX_DEPS_PREFIX "" CACHE PATH "Prefix of the portable build's libraries")
if(NOT EXISTS "${QUENVALE_LINUX_DEPS_PREFIX}/lib/libicudata.a")
  message(FATAL_ERROR "QUENVALE_PORTABLE needs ICU's static stub data library: run "
                      "scripts/build-linux-deps and pass its last line as "
                      "-DQUENVALE_LINUX_DEPS_PREFIX=...")
endif()

add_link_options(-static-libstdc++ -static-libgcc)
find_package(Threads REQUIRED)

set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL 3)
quenvale_require(OPENSSL_FOUND "OpenSSL 3" libssl-dev)
# This libcrypto travels with the program: the configuration and modules of
# whatever OpenSSL the user's system has are not its own.
set(QUENVALE_BUNDLED_OPENSSL ON)

# The stub data library: the program uses only what libicuuc.a holds itself
# (case mapping, character properties, UTF-8 conversion).
find_library(ICU_UC_LIBRARY_RELEASE NAMES libicuuc.a)
find_library(ICU_DATA_LIBRARY_RELEASE NAMES libicudata.a
             PATHS ${QUENVALE_LINUX_DEPS_PREFIX}/lib NO_DEFAULT_PATH)
find_package(ICU COMPONENTS uc data QUIET)
quenvale_require(ICU_FOUND "ICU" libicu-dev)
target_link_libraries(ICU::uc INTERFACE ICU::data ${CMAKE_DL_LIBS} Threads::Threads)

# {fmt} compiled into the program: Debian ships no static library of it.
find_path(QUENVALE_FMT_INCLUDE fmt/format-inl.h)
quenvale_require(QUENVALE_FMT_INCLUDE "{fmt}" libfmt-dev)
add_library(fmt::fmt INTERFACE IMPORTED)
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)

find_package(nlohmann_json 3 CONFIG QUIET)
quenvale_require(nlohmann_json_FOUND "nlohmann-json" nlohmann-json3-dev)
