# Safe saving beside a direct write of the same bytes (open, truncate, write, fsync): replacing by rename,
# writing through a file with two names, and a folder path of about 4,000 bytes.
add_executable(bench_save ${CMAKE_CURRENT_LIST_DIR}/save_bench.cpp)
target_link_libraries(bench_save PRIVATE duomira_platform benchmark::benchmark)
duomira_warnings(bench_save)
