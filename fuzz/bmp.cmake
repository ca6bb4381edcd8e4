# The BMP reader: replayed over the BMP suite and the crash fixtures.
duomira_fuzz_target(bmp ${CMAKE_CURRENT_SOURCE_DIR}/bmp_fuzz.cpp ${DUOMIRA_TESTDATA}/bmpsuite duomira_platform)
