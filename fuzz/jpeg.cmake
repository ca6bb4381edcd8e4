# The JPEG reader: replayed over the small JPEG fixtures (made by make_jpeg_fixtures.cpp) and the BMP
# suite (non-JPEG input must be refused cleanly).
duomira_fuzz_target(jpeg ${CMAKE_CURRENT_SOURCE_DIR}/jpeg_fuzz.cpp ${DUOMIRA_TESTDATA}/bmpsuite duomira_platform)
add_executable(make_jpeg_fixtures ${CMAKE_CURRENT_SOURCE_DIR}/make_jpeg_fixtures.cpp)
target_link_libraries(make_jpeg_fixtures PRIVATE JPEG::JPEG)
duomira_warnings(make_jpeg_fixtures)
