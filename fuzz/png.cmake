# PNG decoder: TSyPNG::LoadFromStream on arbitrary bytes; replays the PngSuite and the crash fixtures.
duomira_fuzz_target(png ${CMAKE_CURRENT_SOURCE_DIR}/png_fuzz.cpp ${DUOMIRA_TESTDATA}/pngsuite/png duomira_png)
