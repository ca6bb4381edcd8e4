# GIF decoding beside giflib's DGifSlurp of the same file (giflib is a benchmark dependency only).
find_library(GIF_LIBRARY gif)
find_path(GIF_INCLUDE_DIR gif_lib.h)
if(GIF_LIBRARY AND GIF_INCLUDE_DIR)
  add_executable(bench_gif_decode ${CMAKE_CURRENT_SOURCE_DIR}/gif_decode_bench.cpp)
  target_include_directories(bench_gif_decode PRIVATE ${GIF_INCLUDE_DIR})
  target_link_libraries(bench_gif_decode PRIVATE duomira_gif ${GIF_LIBRARY} benchmark::benchmark)
  duomira_warnings(bench_gif_decode)
endif()
