# The effects of the image view on a 6000 x 4000 24-bit picture, each beside a plain reference loop.
if(TARGET duomira_effects)
  add_executable(bench_effects ${CMAKE_CURRENT_LIST_DIR}/effects_bench.cpp)
  target_link_libraries(bench_effects PRIVATE duomira_effects benchmark::benchmark)
  duomira_warnings(bench_effects)
endif()
