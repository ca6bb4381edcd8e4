// Compositing two 6000 x 4000 pictures beside a plain (a + b) >> 1 loop over the same bytes and beside a
// memcpy moving as many bytes, with one thread and with all of them; the same run through the window
// with its progress bar; opening a 24-megapixel JPEG beside decoding it with libjpeg-turbo directly;
// opening a 48-megapixel PNG and JPEG in the window beside the companion's conversion of the same file to BMP;
// building and showing the windows. The run ends with the thread count, the ratios of compositing and the
// ratios of opening.

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "app/Composite.h"
#include "app/ImageFiles.h"
#include "app/windows/Form1.h"
#include "app/windows/Form2.h"
#include "app/windows/ImageView.h"
#include "platform/Bitmap.h"
#include "platform/Jpeg.h"
#include "platform/Picture.h"
#include "platform/PixelMemory.h"
#include "platform/ThreadPool.h"
#include "platform_bench_timing.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// A picture with varied content (gradients and a pattern), so nothing is uniform.
std::unique_ptr<TBitmap> Picture(TPixelFormat format, int seed)
{
  auto bitmap = std::make_unique<TBitmap>(kWidth, kHeight, format);
  const int bytes = format == pf24bit ? 3 : 4;
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* row = bitmap->ScanLine(y);
    for (int x = 0; x < kWidth; ++x) {
      row[bytes * x] = std::uint8_t(x * 7 + seed);
      row[bytes * x + 1] = std::uint8_t(y * 3 + (x >> 4));
      row[bytes * x + 2] = std::uint8_t((x ^ y) + seed * 5);
      if (bytes == 4)
        row[4 * x + 3] = 255;
    }
  }
  return bitmap;
}

struct TSources {
  std::unique_ptr<TBitmap> First32 = Picture(pf32bit, 1);
  std::unique_ptr<TBitmap> Second32 = Picture(pf32bit, 2);
  std::unique_ptr<TBitmap> First24 = Picture(pf24bit, 1);
  std::unique_ptr<TBitmap> Second24 = Picture(pf24bit, 2);
};

TSources& Sources()
{
  static TSources sources;
  return sources;
}

// The plain loop over the bytes of two pictures of 32 or 24 bits a pixel (the argument).
void BM_PlainAverageLoop(benchmark::State& state)
{
  const TSources& sources = Sources();
  const bool bits24 = state.range(0) == 24;
  const TBitmapImage& a = *(bits24 ? sources.First24 : sources.First32)->GetImage();
  const TBitmapImage& b = *(bits24 ? sources.Second24 : sources.Second32)->GetImage();
  const std::size_t n = a.Stride * std::size_t(a.Height);
  std::vector<std::uint8_t> out(n);
  const std::uint8_t* pa = a.Row(0);
  const std::uint8_t* pb = b.Row(0);
  for (auto _ : state) {
    std::uint8_t* po = out.data();
    for (std::size_t i = 0; i < n; ++i)
      po[i] = std::uint8_t((pa[i] + pb[i]) >> 1);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(n));
}
BENCHMARK(BM_PlainAverageLoop)->ArgName("bits")->Arg(32)->Arg(24)->Unit(benchmark::kMillisecond);

// Compositing reads two sources and writes a new result: a memcpy of half the bytes it reads and
// writes moves as many bytes (each byte copied is read once and written once), between buffers made once.
std::size_t CompositeTraffic(const TBitmap& first, const TBitmap& second)
{
  return (first.GetImage()->Pixels.Size() + second.GetImage()->Pixels.Size() + std::size_t(kWidth) * kHeight * 4) / 2;
}

// fresh: the copy goes into new pixel memory each time, whose pages the system clears on first touch, as
// it does for the new result.
void BM_MemcpyLikeComposite(benchmark::State& state, bool sources24, bool fresh, const std::string& name)
{
  const TSources& s = Sources();
  const std::size_t bytes =
      sources24 ? CompositeTraffic(*s.First24, *s.Second24) : CompositeTraffic(*s.First32, *s.Second32);
  std::vector<std::uint8_t> from(bytes, 1), to(bytes, 2);
  for (auto _ : state) {
    BenchTiming::TWallLap lap(name);
    if (fresh) {
      TPixelBuffer buffer(bytes);
      std::memcpy(buffer.Data(), from.data(), bytes);
      benchmark::DoNotOptimize(buffer.Data());
    } else {
      std::memcpy(to.data(), from.data(), bytes);
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

// The new result bitmap included, as compositing makes one each time.
void BM_Composite(benchmark::State& state, bool sources24, int threads, const std::string& name)
{
  TThreadCountOverride count(threads);
  const TSources& s = Sources();
  const TBitmap& first = sources24 ? *s.First24 : *s.First32;
  const TBitmap& second = sources24 ? *s.Second24 : *s.Second32;
  for (auto _ : state) {
    BenchTiming::TWallLap lap(name);
    benchmark::DoNotOptimize(CompositeBitmaps(first, second));
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kWidth * kHeight * 4);
}

// The averaging alone: into a result bitmap made once, as the plain loop writes into its own buffer.
void BM_Composite32bitIntoExistingResult(benchmark::State& state)
{
  TBitmap result(kWidth, kHeight);
  for (auto _ : state)
    CompositeInto(result, *Sources().First32, *Sources().Second32, nullptr);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_Composite32bitIntoExistingResult)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole command through the shell: without a screen, then through the windows, where every row
// moves the progress bar and the windows get to repaint.
class TSilentHost : public TShellHost {
public:
  bool ExecuteOpenDialog(int, std::string&) override { return false; }
  bool ExecuteSaveDialog(std::string&, int&) override { return false; }
  void ShowMessage(const std::string&) override {}
  void ShowError(const std::string&) override {}
};

void LoadSources(TShell& shell)
{
  shell.Image1().Picture().Assign(Sources().First24.get());
  shell.Image2().Picture().Assign(Sources().Second24.get());
}

void BM_CompositeCommandWithoutWindow(benchmark::State& state)
{
  TSilentHost host;
  TShell shell(host);
  LoadSources(shell);
  for (auto _ : state)
    shell.CompositeImages();
}
BENCHMARK(BM_CompositeCommandWithoutWindow)->Unit(benchmark::kMillisecond);

void BM_CompositeCommandWithProgressWindow(benchmark::State& state, int threads, const std::string& name)
{
  TThreadCountOverride count(threads);
  TForm2 form2;
  TForm1 form1(form2);
  form1.show();
  QCoreApplication::processEvents();
  LoadSources(form1.Shell());
  for (auto _ : state) {
    BenchTiming::TWallLap lap(name);
    form1.Shell().CompositeImages();
  }
}

std::string Named(const char* what, int threads)
{
  return std::string(what) + "/threads:" + std::to_string(threads);
}

void RegisterThreaded()
{
  std::vector<int> counts{1};
  if (BenchTiming::RunThreads() > 1)
    counts.push_back(BenchTiming::RunThreads());
  for (bool sources24 : {true, false}) {
    const char* sources = sources24 ? "Composite24bitSources" : "Composite32bitSources";
    const std::string copy = std::string("MemcpyLike") + sources;
    benchmark::RegisterBenchmark(copy.c_str(), BM_MemcpyLikeComposite, sources24, false, copy)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((copy + "IntoNewPixelMemory").c_str(), BM_MemcpyLikeComposite, sources24, true,
                                 copy + "IntoNewPixelMemory")
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    for (int threads : counts)
      benchmark::RegisterBenchmark(Named(sources, threads).c_str(), BM_Composite, sources24, threads,
                                   Named(sources, threads))
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  }
  for (int threads : counts)
    benchmark::RegisterBenchmark(Named("CompositeCommandWithProgressWindow", threads).c_str(),
                                 BM_CompositeCommandWithProgressWindow, threads,
                                 Named("CompositeCommandWithProgressWindow", threads))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

void PrintRatios()
{
  using BenchTiming::Milliseconds;
  const int n = BenchTiming::RunThreads();
  BenchTiming::PrintThreadCount();
  std::printf("%-36s %10s %10s %8s %10s %10s %12s %11s\n", "", "1 thread", "all", "speedup", "memcpy", "all/memcpy",
              "memcpy new", "all/new mem");
  for (const char* sources : {"Composite24bitSources", "Composite32bitSources"}) {
    const double one = Milliseconds(Named(sources, 1)), all = Milliseconds(Named(sources, n));
    const double copy = Milliseconds(std::string("MemcpyLike") + sources);
    const double fresh = Milliseconds(std::string("MemcpyLike") + sources + "IntoNewPixelMemory");
    if (one > 0 && all > 0 && copy > 0 && fresh > 0)
      std::printf("%-36s %7.2f ms %7.2f ms %7.2fx %7.2f ms %10.2f %9.2f ms %11.2f\n", sources, one, all, one / all,
                  copy, all / copy, fresh, all / fresh);
  }
  const double one = Milliseconds(Named("CompositeCommandWithProgressWindow", 1));
  const double all = Milliseconds(Named("CompositeCommandWithProgressWindow", n));
  if (one > 0 && all > 0)
    std::printf("%-36s %7.2f ms %7.2f ms %7.2fx\n", "CompositeCommandWithProgressWindow", one, all, one / all);
}

// A 24-megapixel photograph-like JPEG written once at quality 90.
const std::string& JpegFile()
{
  static const std::string path = [] {
    std::string name =
        (std::filesystem::temp_directory_path() / ("duomira-bench-" + std::to_string(::getpid()) + ".jpg")).string();
    TJPEGImage jpeg;
    jpeg.Assign(Sources().First24.get());
    jpeg.SaveToFile(name);
    return name;
  }();
  return path;
}

void BM_OpenJpeg24MP(benchmark::State& state)
{
  JpegFile();  // written before the timing starts
  for (auto _ : state) {
    TOpenedImage image;
    if (OpenSourceImage(JpegFile(), image) != ooOpened)
      state.SkipWithError("open failed");
    benchmark::DoNotOptimize(image.Bitmap.get());
  }
}
BENCHMARK(BM_OpenJpeg24MP)->Unit(benchmark::kMillisecond);

void BM_LibjpegTurboDecode24MP(benchmark::State& state)
{
  JpegFile();
  for (auto _ : state) {
    std::FILE* file = std::fopen(JpegFile().c_str(), "rb");
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    const std::size_t stride = std::size_t(cinfo.output_width) * 3;
    std::vector<std::uint8_t> pixels(stride * cinfo.output_height);
    // Up to 16 rows a call, so the library writes straight into the picture.
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW rows[16];
      const JDIMENSION count = std::min<JDIMENSION>(16, cinfo.output_height - cinfo.output_scanline);
      for (JDIMENSION i = 0; i < count; ++i)
        rows[i] = pixels.data() + stride * (cinfo.output_scanline + i);
      jpeg_read_scanlines(&cinfo, rows, count);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
    benchmark::DoNotOptimize(pixels.data());
  }
}
BENCHMARK(BM_LibjpegTurboDecode24MP)->Unit(benchmark::kMillisecond);

// Opening a 48-megapixel PNG and JPEG in the window, from the open dialog's answer to the thumbnail on the
// screen, beside the companion's `convert` of the same file to BMP, run in this process through the same
// shell functions the companion calls (open the source, write the result as BMP).
constexpr int kLargeWidth = 8000;
constexpr int kLargeHeight = 6000;

struct TLargeFiles {
  std::filesystem::path Folder =
      std::filesystem::temp_directory_path() / ("duomira-bench-large-" + std::to_string(::getpid()));
  std::string Png = (Folder / "large.png").string();
  std::string Jpeg = (Folder / "large.jpg").string();
  std::string Bmp = (Folder / "converted.bmp").string();

  TLargeFiles()
  {
    std::filesystem::create_directories(Folder);
    TBitmap bitmap(kLargeWidth, kLargeHeight, pf24bit);
    for (int y = 0; y < kLargeHeight; ++y) {
      std::uint8_t* row = bitmap.ScanLine(y);
      for (int x = 0; x < kLargeWidth; ++x) {
        row[3 * x] = std::uint8_t(x / 31 + y / 17);
        row[3 * x + 1] = std::uint8_t(y / 23);
        row[3 * x + 2] = std::uint8_t((x / 40) ^ (y / 40));
      }
    }
    TPicture picture;
    picture.Assign(&bitmap);
    WriteResult(picture, SaveEntryForName(Png), Png);
    WriteResult(picture, SaveEntryForName(Jpeg), Jpeg);
  }
  ~TLargeFiles()
  {
    std::error_code ec;
    std::filesystem::remove_all(Folder, ec);
  }
};

TLargeFiles& LargeFiles()
{
  static TLargeFiles files;
  return files;
}

// Answers every open dialog with one file, as a person who picked it.
class TAnsweringDialogs : public TDialogs {
public:
  QString File;
  TDialogAnswer Execute(QFileDialog&) override { return {true, File, {}}; }
  void Message(QWidget*, const QString&, QMessageBox::Icon) override {}
};

void BM_WindowOpen(benchmark::State& state, const std::string& file, const std::string& name)
{
  TForm2 form2;
  TForm1 form1(form2);
  auto dialogs = std::make_unique<TAnsweringDialogs>();
  dialogs->File = QString::fromStdString(file);
  form1.SetDialogs(std::move(dialogs));
  form1.show();
  QCoreApplication::processEvents();
  for (auto _ : state) {
    BenchTiming::TWallLap lap(name);
    form1.Button1Click();
    form1.Image4->repaint();  // the thumbnail on the screen
  }
  if (form1.Edit1->text().isEmpty())
    state.SkipWithError("open failed");
}

void BM_CompanionConvertToBmp(benchmark::State& state, const std::string& file, const std::string& name)
{
  for (auto _ : state) {
    BenchTiming::TWallLap lap(name);
    TOpenedImage image;
    if (OpenSourceImage(file, image) != ooOpened) {
      state.SkipWithError("open failed");
      break;
    }
    TPicture picture;
    picture.Assign(image.Bitmap.get());
    image.Bitmap.reset();
    WriteResult(picture, SaveEntryForName(LargeFiles().Bmp), LargeFiles().Bmp);
  }
}

// The thumbnail of the opened 48-megapixel JPEG, as opening makes it now (area averages straight from the
// picture's rows, on every core) and as the window made it before (a whole 32-bit copy of the picture,
// smooth-scaled by Qt), beside opening the file itself.
void BM_Thumbnail48MP(benchmark::State& state, bool wholeCopy, const std::string& name)
{
  TOpenedImage opened;
  if (OpenSourceImage(LargeFiles().Jpeg, opened) != ooOpened) {
    state.SkipWithError("open failed");
    return;
  }
  for (auto _ : state) {
    BenchTiming::TWallLap lap(name);
    QImage thumbnail;
    if (wholeCopy)
      thumbnail = StretchedImage(ImageRGB32(*opened.Bitmap->GetImage()), QSize(129, 129));
    else
      thumbnail = Thumbnail(*opened.Bitmap, QSize(129, 129));
    benchmark::DoNotOptimize(thumbnail.constBits());
  }
}

void BM_OpenLargeJpeg(benchmark::State& state, const std::string& name)
{
  for (auto _ : state) {
    BenchTiming::TWallLap lap(name);
    TOpenedImage opened;
    if (OpenSourceImage(LargeFiles().Jpeg, opened) != ooOpened)
      state.SkipWithError("open failed");
    benchmark::DoNotOptimize(opened.Bitmap.get());
  }
}

void RegisterLargeOpens()
{
  benchmark::RegisterBenchmark("Open48MPJpeg", [](benchmark::State& state) { BM_OpenLargeJpeg(state, "Open48MPJpeg"); })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3)
      ->UseRealTime();
  for (bool wholeCopy : {false, true}) {
    const std::string name = wholeCopy ? "Thumbnail48MPFromWholeCopy" : "Thumbnail48MP";
    benchmark::RegisterBenchmark(name.c_str(),
                                 [=](benchmark::State& state) { BM_Thumbnail48MP(state, wholeCopy, name); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5)
        ->UseRealTime();
  }
  for (const char* kind : {"PNG", "JPEG"}) {
    const std::string window = std::string("WindowOpen48MP") + kind;
    const std::string companion = std::string("CompanionConvert48MP") + kind + "ToBmp";
    auto file = [kind] { return std::string(kind) == "PNG" ? LargeFiles().Png : LargeFiles().Jpeg; };
    // A few runs each: the fastest counts (the machine is shared).
    benchmark::RegisterBenchmark(window.c_str(), [=](benchmark::State& state) { BM_WindowOpen(state, file(), window); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(4)
        ->UseRealTime();
    benchmark::RegisterBenchmark(companion.c_str(),
                                 [=](benchmark::State& state) { BM_CompanionConvertToBmp(state, file(), companion); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(4)
        ->UseRealTime();
  }
}

void PrintOpenRatios()
{
  using BenchTiming::Milliseconds;
  std::printf("%-36s %10s %10s %14s\n", "", "window", "companion", "window/comp.");
  for (const char* kind : {"PNG", "JPEG"}) {
    const double window = Milliseconds(std::string("WindowOpen48MP") + kind);
    const double companion = Milliseconds(std::string("CompanionConvert48MP") + kind + "ToBmp");
    if (window > 0 && companion > 0)
      std::printf("%-36s %7.0f ms %7.0f ms %14.2f\n", (std::string("Open 48 MP ") + kind).c_str(), window, companion,
                  window / companion);
  }
  const double open = Milliseconds("Open48MPJpeg");
  const double now = Milliseconds("Thumbnail48MP");
  const double before = Milliseconds("Thumbnail48MPFromWholeCopy");
  if (open > 0 && now > 0 && before > 0)
    std::printf("%-36s %7.1f ms (%4.1f %% of opening); from a whole copy %7.1f ms (%4.1f %%)\n",
                "Thumbnail of the 48 MP JPEG", now, 100 * now / open, before, 100 * before / open);
}

// Building the two windows and showing the main one until it has painted.
void BM_BuildAndShowWindows(benchmark::State& state)
{
  for (auto _ : state) {
    TForm2 form2;
    TForm1 form1(form2);
    form1.show();
    QCoreApplication::processEvents();
    benchmark::DoNotOptimize(form1.grab());
  }
}
BENCHMARK(BM_BuildAndShowWindows)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  SetUpApplication();
  BenchTiming::RunThreads();
  RegisterThreaded();
  RegisterLargeOpens();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintRatios();
  PrintOpenRatios();
  std::error_code ec;
  std::filesystem::remove(JpegFile(), ec);
  return 0;
}
