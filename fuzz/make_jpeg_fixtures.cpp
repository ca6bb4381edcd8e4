// Writes the small JPEG files in fixtures/jpeg/ that seed the JPEG fuzz target:
//   make_jpeg_fixtures <folder>
// One file per coding feature the decoder must handle: baseline colour, greyscale, progressive,
// CMYK (Adobe), 4:2:0 subsampling at odd sizes, restart markers and arithmetic coding.
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

// Generates a set of small JPEG files with libjpeg, each described by one row of a table in main.
// Write turns a row into compressor settings, fills the picture with a computed pattern and saves
// it under the row's name in the given folder, which must already exist. Nothing is random, so the
// pixels are the same on each run.
struct TFixture {
  const char* Name;
  int Width;
  int Height;
  int Components;
  J_COLOR_SPACE Space;
  bool Progressive;
  bool Arithmetic;
  int Restart;
  bool Subsample;
};

void Write(const std::string& folder, const TFixture& fixture)
{
  const std::string path = folder + "/" + fixture.Name;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  // A file that cannot be opened is reported and skipped; main goes on with the next one.
  if (!file) {
    std::perror(path.c_str());
    return;
  }
  jpeg_compress_struct info;
  jpeg_error_mgr err;
  // The error manager must be set before jpeg_create_compress, which may already report through
  // it. The standard one prints a message and exits the program on a fatal error.
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = JDIMENSION(fixture.Width);
  info.image_height = JDIMENSION(fixture.Height);
  info.input_components = fixture.Components;
  info.in_color_space = fixture.Space;
  // Derives its settings from in_color_space, so that field comes first and the fixture's own
  // choices come after, or they would be overwritten.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 75, TRUE);
  if (fixture.Progressive)
    jpeg_simple_progression(&info);
  info.arith_code = fixture.Arithmetic ? TRUE : FALSE;
  info.restart_interval = static_cast<unsigned>(fixture.Restart);
  // For colour the defaults give the first component 2 x 2 sampling, which halves the other two in
  // both directions; 1 x 1 keeps all three at full size.
  if (!fixture.Subsample && fixture.Components == 3) {
    info.comp_info[0].h_samp_factor = 1;
    info.comp_info[0].v_samp_factor = 1;
  }
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(std::size_t(fixture.Width * fixture.Components));
  while (info.next_scanline < info.image_height) {
    const int y = int(info.next_scanline);
    // The sum wraps at 256: x = 7 in row 0 gives 259 & 255 = 3 for the first component.
    for (int x = 0; x < fixture.Width; ++x)
      for (int c = 0; c < fixture.Components; ++c)
        row[std::size_t(x * fixture.Components + c)] = JSAMPLE((x * 37 + y * 11 + c * 85) & 255);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // libjpeg does not close the file given to jpeg_stdio_dest, and jpeg_finish_compress still
  // writes to it, so it is closed last.
  std::fclose(file);
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_jpeg_fixtures FOLDER\n");
    return 2;
  }
  // With subsampling a coding unit is 16 x 16 pixels. The 32 x 16 restart picture thus has two
  // units, and an interval of 1 puts a marker between them; the 17 x 13 one leaves a single real
  // column in its second unit.
  const TFixture fixtures[] = {
      {"baseline.jpg", 16, 16, 3, JCS_RGB, false, false, 0, false},
      {"grey.jpg", 9, 7, 1, JCS_GRAYSCALE, false, false, 0, false},
      {"progressive.jpg", 24, 16, 3, JCS_RGB, true, false, 0, true},
      {"cmyk.jpg", 8, 8, 4, JCS_CMYK, false, false, 0, false},
      {"subsampled-odd.jpg", 17, 13, 3, JCS_RGB, false, false, 0, true},
      {"restart.jpg", 32, 16, 3, JCS_RGB, false, false, 1, true},
      {"arithmetic.jpg", 16, 8, 3, JCS_RGB, false, true, 0, true},
      {"progressive-grey.jpg", 16, 16, 1, JCS_GRAYSCALE, true, false, 0, false},
  };
  for (const TFixture& fixture : fixtures)
    Write(argv[1], fixture);
  return 0;
}
