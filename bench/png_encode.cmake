# PNG encoding beside libpng at its default settings (libpng is used here only).
find_package(PNG REQUIRED)
add_executable(bench_png_encode ${CMAKE_CURRENT_LIST_DIR}/png_encode_bench.cpp)
target_link_libraries(bench_png_encode PRIVATE duomira_png PNG::PNG benchmark::benchmark)
duomira_warnings(bench_png_encode)
