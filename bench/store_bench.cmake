# The result stores against the plain cost of writing both checksum files.
add_executable(store_bench ${CMAKE_CURRENT_LIST_DIR}/store_bench.cpp)
target_link_libraries(store_bench PRIVATE quenvale_core quenvale_warnings fmt::fmt)
