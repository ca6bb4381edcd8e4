# The GIF reader: TGIFImage::LoadFromStream and the assignment to a bitmap; replayed over the GIF test
# suite and the crash fixtures.
duomira_fuzz_target(gif ${CMAKE_CURRENT_SOURCE_DIR}/gif_fuzz.cpp ${DUOMIRA_TESTDATA}/gif-test-suite duomira_gif)
