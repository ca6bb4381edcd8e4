# PNG decoding beside libpng, stb_image and libspng decoding the same files (the references are used here only).
find_package(PNG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET spng)
find_library(STB_LIBRARY NAMES stb REQUIRED)
add_executable(bench_png_decode ${CMAKE_CURRENT_LIST_DIR}/png_decode_bench.cpp)
target_link_libraries(bench_png_decode PRIVATE duomira_png PNG::PNG PkgConfig::SPNG ${STB_LIBRARY} benchmark::benchmark)
duomira_warnings(bench_png_decode)
