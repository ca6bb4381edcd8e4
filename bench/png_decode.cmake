# PNG decoding beside libpng decoding the same files into the same layout (libpng is used here only).
find_package(PNG REQUIRED)
add_executable(bench_png_decode ${CMAKE_CURRENT_LIST_DIR}/png_decode_bench.cpp)
target_link_libraries(bench_png_decode PRIVATE duomira_png PNG::PNG benchmark::benchmark)
duomira_warnings(bench_png_decode)
