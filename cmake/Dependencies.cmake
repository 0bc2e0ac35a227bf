# Every dependency comes from a Debian package; say which one when it is missing.
macro(quenvale_require found what package)
  if(NOT ${found})
    message(FATAL_ERROR "${what} not found: install the Debian package ${package} "
                        "(sudo apt-get install ${package})")
  endif()
endmacro()

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsDependencies.cmake)
elseif(QUENVALE_PORTABLE)
  include(${CMAKE_CURRENT_LIST_DIR}/PortableDependencies.cmake)
else()
  find_package(OpenSSL 3)
  quenvale_require(OPENSSL_FOUND "OpenSSL 3" libssl-dev)

  find_package(ICU COMPONENTS uc QUIET)
  quenvale_require(ICU_FOUND "ICU" libicu-dev)

  find_package(fmt CONFIG QUIET)
  quenvale_require(fmt_FOUND "{fmt}" libfmt-dev)

  find_package(nlohmann_json 3 CONFIG QUIET)
  quenvale_require(nlohmann_json_FOUND "nlohmann-json" nlohmann-json3-dev)
endif()

# The batch starts threads of its own.
find_package(Threads REQUIRED)

# BLAKE3: the official C sources that Debian ships inside librust-blake3-dev,
# compiled here. Besides its public interface, the engine calls the inner
# functions that its blake3_impl.h declares (hashing/blake3_tree.cpp), which an
# installed library neither declares nor always exports.
file(GLOB QUENVALE_BLAKE3_DIRS LIST_DIRECTORIES true
     /usr/share/cargo/registry/blake3-*/c)
list(SORT QUENVALE_BLAKE3_DIRS COMPARE NATURAL ORDER DESCENDING)
list(GET QUENVALE_BLAKE3_DIRS 0 QUENVALE_BLAKE3_DIR)
if(NOT QUENVALE_BLAKE3_DIR OR NOT EXISTS "${QUENVALE_BLAKE3_DIR}/blake3_impl.h")
  message(FATAL_ERROR "BLAKE3 C sources not found: install the Debian package "
                      "librust-blake3-dev (sudo apt-get install librust-blake3-dev)")
endif()
message(STATUS "BLAKE3 C sources: ${QUENVALE_BLAKE3_DIR}")
set(b3 ${QUENVALE_BLAKE3_DIR})
# The same assembly in each system's calling convention.
if(WIN32)
  set(b3_abi windows_gnu)
else()
  set(b3_abi unix)
endif()
set(b3_assembly
  ${b3}/blake3_sse2_x86-64_${b3_abi}.S ${b3}/blake3_sse41_x86-64_${b3_abi}.S
  ${b3}/blake3_avx2_x86-64_${b3_abi}.S ${b3}/blake3_avx512_x86-64_${b3_abi}.S)
add_library(quenvale_blake3 STATIC
  ${b3}/blake3.c ${b3}/blake3_dispatch.c ${b3}/blake3_portable.c ${b3_assembly})
target_include_directories(quenvale_blake3 SYSTEM PUBLIC ${b3})
# Third-party code: keep its build quiet and optimised even in debug builds.
target_compile_options(quenvale_blake3 PRIVATE -w -O3)
# The sanitizers gain nothing inside hand-written assembly.
set_source_files_properties(${b3_assembly} PROPERTIES COMPILE_OPTIONS "-fno-sanitize=all")
