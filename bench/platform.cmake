# The platform codecs and conversions: BMP beside a plain copy of the same bytes, JPEG beside
# libjpeg-turbo called directly, pixel format conversions per megapixel.
add_executable(bench_platform ${CMAKE_CURRENT_LIST_DIR}/platform_bench.cpp)
target_link_libraries(bench_platform PRIVATE duomira_platform JPEG::JPEG benchmark::benchmark)
duomira_warnings(bench_platform)
