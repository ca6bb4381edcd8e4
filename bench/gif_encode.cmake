# GIF saving: the program's save path of a true-colour picture, the web reduction alone, and LZW encoding
# of a 256-colour frame beside giflib encoding the same indices (giflib is used here only).
find_library(GIF_LIBRARY gif REQUIRED)
find_path(GIF_INCLUDE_DIR gif_lib.h REQUIRED)
add_executable(bench_gif_encode ${CMAKE_CURRENT_LIST_DIR}/gif_encode_bench.cpp)
target_include_directories(bench_gif_encode PRIVATE ${GIF_INCLUDE_DIR})
target_link_libraries(bench_gif_encode PRIVATE duomira_gif ${GIF_LIBRARY} benchmark::benchmark)
duomira_warnings(bench_gif_encode)
