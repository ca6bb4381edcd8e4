# Compositing beside a plain averaging loop, the cost of the progress window, opening a large JPEG
# beside libjpeg-turbo itself, the thumbnail of a 48 MP picture beside opening it, and building and showing
# the windows.
if(TARGET duomira_windows)
  add_executable(bench_app ${CMAKE_CURRENT_LIST_DIR}/app_bench.cpp)
  target_link_libraries(bench_app PRIVATE duomira_windows benchmark::benchmark JPEG::JPEG)
  duomira_warnings(bench_app)
endif()
