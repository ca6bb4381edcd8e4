// The parser and the LZW decoder on hand-built streams: every tolerated fault with its warning, every
// fatal one with its error, and the decoder's edge cases compared index by index.

#include <filesystem>
#include <functional>
#include <random>

#include <unistd.h>

#include <gtest/gtest.h>

#include "GIFTestBytes.h"
#include "gif/GIFEncode.h"
#include "gif/GIFImage.h"
#include "gif/GIFReader.h"

namespace {

using TCodes = std::vector<std::pair<int, int>>;

// Four colours: black, red, green, blue.
const std::vector<std::uint32_t> kFourColours = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};

// A 2 × 1 frame with indices 1, 2 (minimum code size 2: clear 4, end 5, 3-bit codes).
TGIFBytes& TwoPixelFrame(TGIFBytes& b, int left = 0, int top = 0)
{
  return b.Descriptor(left, top, 2, 1).Codes(2, CodesOf(3, {4, 1, 2, 5}));
}

std::vector<std::uint8_t> Valid()
{
  TGIFBytes b;
  b.Header(2, 1, kFourColours);
  TwoPixelFrame(b).Trailer();
  return b.Bytes;
}

struct TParseCase {
  const char* Name;
  std::vector<std::uint8_t> Bytes;
  int Frames;                         // expected frame count (ignored when an error is expected)
  std::vector<std::string> Warnings;  // in order
  const char* Error;                  // exact text of the exception, or nullptr
  std::function<void(TLoadedGIF&)> Check;
};

const std::string kUnderRun = "Decoder bit buffer under-run";

std::vector<TParseCase> ParseCases()
{
  std::vector<TParseCase> cases;
  auto withJunk = [](int n) {
    std::vector<std::uint8_t> bytes(std::size_t(n), 0xAB);
    const std::vector<std::uint8_t> gif = Valid();
    bytes.insert(bytes.end(), gif.begin(), gif.end());
    return bytes;
  };
  cases.push_back({"FourJunkBytesBeforeSignature", withJunk(4), 1, {}, nullptr, nullptr});
  cases.push_back({"ThreeJunkBytesFail", withJunk(3), 0, {}, "Invalid GIF signature", nullptr});
  cases.push_back({"FiveJunkBytesFail", withJunk(5), 0, {}, "Invalid GIF signature", nullptr});
  {
    TGIFBytes b;
    b.Header(2, 1, kFourColours, "gif12x");  // lower-case signature, unknown version text
    TwoPixelFrame(b).Trailer();
    cases.push_back({"LowerCaseSignatureAnyVersion", b.Bytes, 1, {}, nullptr, nullptr});
  }
  {
    TGIFBytes b;
    b.Header(2, 1, kFourColours);
    TwoPixelFrame(b);  // the file ends right after the block terminator
    cases.push_back({"NoTrailer", b.Bytes, 1, {}, nullptr, [](TLoadedGIF& g) {
                       EXPECT_EQ(g.Pixels(0), (std::vector<std::uint8_t>{1, 2}));
                     }});
  }
  {
    TGIFBytes b;
    b.Header(2, 1, kFourColours);
    TwoPixelFrame(b).Raw({0, 0});  // two zero bytes between blocks
    b.Comment("hi").Trailer();
    // The trailing comment forms a frame of its own with no image.
    cases.push_back({"ZeroBytesAndTrailingComment", b.Bytes, 2, {}, nullptr, [](TLoadedGIF& g) {
                       TGIFSubImage* f = g.Image.GetImages().GetImage(1);
                       EXPECT_EQ(f->GetWidth(), 0);
                       EXPECT_EQ(f->GetHeight(), 0);
                       EXPECT_TRUE(f->GetEmpty());
                       ASSERT_EQ(f->GetExtensions().GetCount(), 1);
                       auto* c = dynamic_cast<TGIFCommentExtension*>(f->GetExtensions().GetExtension(0));
                       ASSERT_NE(c, nullptr);
                       EXPECT_EQ(c->Text(), (std::vector<std::string>{"hi"}));
                     }});
  }
  {
    TGIFBytes b;
    b.Header(2, 1, kFourColours).Control(0x01, 2).Raw({0x00});  // a zero byte after the control extension
    TwoPixelFrame(b).Trailer();
    // Padding between blocks: skipped without a word, the control extension stays with its image.
    cases.push_back({"ZeroByteAfterControlExtension", b.Bytes, 1, {}, nullptr, [](TLoadedGIF& g) {
                       TGIFSubImage* frame = g.Image.GetImages().GetImage(0);
                       EXPECT_NE(frame->GetGraphicControlExtension(), nullptr);
                       EXPECT_TRUE(frame->GetTransparent());
                       EXPECT_EQ(g.Pixels(0), (std::vector<std::uint8_t>{1, 2}));
                     }});
  }
  // A stray byte after a control extension, or in front of the first frame: the descriptor after it is read
  // as the frame's own (not from the stray byte on, which would make a 1068 x 256 picture of the descriptor's
  // bytes, or a file with no image).
  auto strayGIF = [](bool afterControl) {
    TGIFBytes b;
    b.Header(4, 1, kFourColours);
    if (afterControl)
      b.Control(0x00, 0);
    // Codes clear 4, 1, 2, 3 in 3 bits; the table reaches 8 entries, so 0 and the end code 5 take 4 bits.
    b.Raw({0x55}).Descriptor(0, 0, 4, 1).Codes(2, {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {0, 4}, {5, 4}}).Trailer();
    return b.Bytes;
  };
  auto fourPixels = [](TLoadedGIF& g) {
    EXPECT_EQ(g.Image.GetWidth(), 4);
    EXPECT_EQ(g.Image.GetHeight(), 1);
    EXPECT_EQ(g.Pixels(0), (std::vector<std::uint8_t>{1, 2, 3, 0}));
  };
  cases.push_back(
      {"StrayByteAfterControlExtension", strayGIF(true), 1, {"Unknown GIF block type"}, nullptr, fourPixels});
  cases.push_back({"StrayByteBeforeFirstFrame", strayGIF(false), 1, {"Unknown GIF block type"}, nullptr, fourPixels});
  auto loopGIF = [](std::initializer_list<int> subBlocks) {
    TGIFBytes b;
    b.Header(2, 1, kFourColours).Raw({0x21, 0xFF, 0x0B}).Text("NETSCAPE2.0").Raw(subBlocks).Raw({0});
    TwoPixelFrame(b).Trailer();
    return b.Bytes;
  };
  auto loops = [](int expected) {
    return [expected](TLoadedGIF& g) {
      auto* loop = dynamic_cast<TGIFAppExtNSLoop*>(g.Image.GetImages().GetImage(0)->GetExtensions().GetExtension(0));
      ASSERT_NE(loop, nullptr);
      EXPECT_EQ(loop->GetLoops(), expected);
    };
  };
  cases.push_back({"LoopCountZero", loopGIF({0x03, 0x01, 0x00, 0x00}), 1, {}, nullptr, loops(0)});
  cases.push_back({"LoopIdNineIsIdOne", loopGIF({0x03, 0x09, 0x05, 0x01}), 1, {}, nullptr, loops(0x105)});
  cases.push_back(
      {"LoopWithBufferSize", loopGIF({0x05, 0x02, 1, 0, 0, 0, 0x03, 0x01, 7, 0}), 1, {}, nullptr, [](TLoadedGIF& g) {
         auto* loop = dynamic_cast<TGIFAppExtNSLoop*>(g.Image.GetImages().GetImage(0)->GetExtensions().GetExtension(0));
         ASSERT_NE(loop, nullptr);
         EXPECT_EQ(loop->GetBufferSize(), 1u);
         EXPECT_EQ(loop->GetLoops(), 7);
       }});
  cases.push_back({"LoopSubBlockTooShort", loopGIF({0x02, 0x01, 0x00}), 0, {}, "Invalid GIF data", nullptr});
  {
    // Block size 10: ten identifier bytes; the length byte of the first sub-block doubles as the last
    // authentication byte and is read again as a length.
    TGIFBytes b;
    b.Header(2, 1, kFourColours).Raw({0x21, 0xFF, 0x0A}).Text("ABCDEFGHIJ").Raw({0x02, 0x55, 0x66, 0x00});
    TwoPixelFrame(b).Trailer();
    cases.push_back({"ApplicationBlockSizeTen", b.Bytes, 1, {}, nullptr, [](TLoadedGIF& g) {
                       auto* app = dynamic_cast<TGIFUnknownAppExtension*>(
                           g.Image.GetImages().GetImage(0)->GetExtensions().GetExtension(0));
                       ASSERT_NE(app, nullptr);
                       EXPECT_EQ(app->GetIdentifier(), "ABCDEFGH");
                       EXPECT_EQ(app->GetAuthentication(), std::string("IJ\x02"));
                       ASSERT_EQ(app->Blocks().size(), 1u);
                       EXPECT_EQ(app->Blocks()[0]->GetSize(), 2);
                       EXPECT_EQ(app->Blocks()[0]->GetData()[1], 0x66);
                     }});
  }
  {
    // Block size 12 (above 11): kept like an unregistered application extension with its data.
    TGIFBytes b;
    b.Header(2, 1, kFourColours).Raw({0x21, 0xFF, 0x0C}).Text("NETSCAPE2.0X").Raw({0x01, 0x77, 0x00});
    TwoPixelFrame(b).Trailer();
    cases.push_back({"ApplicationBlockSizeTwelve", b.Bytes, 1, {}, nullptr, [](TLoadedGIF& g) {
                       auto* app = dynamic_cast<TGIFUnknownAppExtension*>(
                           g.Image.GetImages().GetImage(0)->GetExtensions().GetExtension(0));
                       ASSERT_NE(app, nullptr);
                       ASSERT_EQ(app->Blocks().size(), 1u);
                       EXPECT_EQ(app->Blocks()[0]->GetData()[0], 0x77);
                     }});
  }
  {
    TGIFBytes b;
    b.Header(2, 1, kFourColours).Raw({0x21, 0xFF, 0x05}).Text("ABCDE").Raw({0x00});
    TwoPixelFrame(b).Trailer();
    cases.push_back(
        {"ApplicationBlockSizeFive", b.Bytes, 0, {}, "Unsupported Application Extension block size", nullptr});
  }
  {
    TGIFBytes b;
    b.Header(2, 1, kFourColours).Raw({0x21, 0x77, 0x00});
    TwoPixelFrame(b).Trailer();
    cases.push_back({"UnknownExtensionLabel", b.Bytes, 0, {}, "Unknown extension type", nullptr});
  }
  {
    TGIFBytes b;
    b.Header(2, 1, kFourColours);
    TwoPixelFrame(b).Raw({0x99, 0x98});
    TwoPixelFrame(b).Trailer();
    // Bytes that begin no block are skipped, with one warning for the run.
    cases.push_back(
        {"StrayBytesBetweenFramesAreSkipped", b.Bytes, 2, {"Unknown GIF block type"}, nullptr, [](TLoadedGIF& g) {
           EXPECT_EQ(g.Pixels(1), (std::vector<std::uint8_t>{1, 2}));
         }});
  }
  {
    TGIFBytes b;
    b.Header(100, 50, kFourColours).Descriptor(0, 0, 0, 0).Codes(2, CodesOf(3, {4, 1, 5})).Trailer();
    cases.push_back({"ZeroByZeroDescriptorTakesScreen",
                     b.Bytes,
                     1,
                     {"Image exceeds Logical Screen size"},
                     nullptr,
                     [](TLoadedGIF& g) {
                       TGIFSubImage* f = g.Image.GetImages().GetImage(0);
                       EXPECT_EQ(f->GetWidth(), 100);
                       EXPECT_EQ(f->GetHeight(), 50);
                       EXPECT_EQ(f->GetDataSize(), 5000);
                     }});
  }
  {
    TGIFBytes b;
    b.Header(100, 50, kFourColours);
    TwoPixelFrame(b, 99, 49);  // reaches one pixel past the right edge
    b.Descriptor(90, 0, 20, 1).Codes(2, CodesOf(3, {4, 1, 5})).Trailer();
    cases.push_back({"FramesOutsideTheScreenEnlargeIt", b.Bytes, 2, {}, nullptr, [](TLoadedGIF& g) {
                       EXPECT_EQ(g.Image.GetWidth(), 110);
                       EXPECT_EQ(g.Image.GetHeight(), 50);
                     }});
  }
  cases.push_back({"ShortHeader", {'G', 'I', 'F', '8', '9'}, 0, {}, "Premature end of data", nullptr});
  cases.push_back(
      {"ShortScreenDescriptor", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1}, 0, {}, "Premature end of data", nullptr});
  {
    TGIFBytes b;
    b.Text("GIF89a").Word(2).Word(1).Raw({0x81, 0, 0}).Raw({1, 2, 3});  // 4 entries announced, 1 present
    cases.push_back({"ShortGlobalTable", b.Bytes, 0, {}, "Premature end of data", nullptr});
  }
  {
    // A control extension cut short, and no image after it: nothing to show (the warning and the kept bytes
    // of the short extension are checked on a frame of their own below).
    TGIFBytes b;
    b.Header(2, 1, kFourColours).Raw({0x21, 0xF9, 0x04, 0x01});
    cases.push_back({"ShortControlExtensionAndNoImage", b.Bytes, 0, {}, "GIF contains no image", nullptr});
  }
  {
    // Header, colour table and trailer: a file with no image is refused when it is opened.
    TGIFBytes b;
    b.Header(2, 1, kFourColours).Trailer();
    cases.push_back({"NoImageBlock", b.Bytes, 0, {}, "GIF contains no image", nullptr});
  }
  {
    TGIFBytes b;
    b.Header(2, 1, kFourColours).Comment("only a comment").Trailer();
    cases.push_back({"OnlyExtensions", b.Bytes, 0, {}, "GIF contains no image", nullptr});
  }
  {
    // More image data than pixels: the first frame's two pixels come in a sub-block of 2 bytes (codes clear 4,
    // 1, 2 in 3 bits are 0x8C 0x00), followed by a sub-block of 0x2C bytes of further codes. Its length byte
    // is not an image separator: the second frame begins after the first frame's terminator.
    TGIFBytes b;
    b.Header(2, 1, kFourColours).Descriptor(0, 0, 2, 1).Raw({2, 2, 0x8C, 0x00, 0x2C});
    b.Append(std::vector<std::uint8_t>(0x2C, 0xFF)).Raw({0});
    b.Descriptor(0, 0, 2, 1).Codes(2, CodesOf(3, {4, 2, 1, 5})).Trailer();
    cases.push_back({"ExtraCodesAfterTheLastPixel", b.Bytes, 2, {}, nullptr, [](TLoadedGIF& g) {
                       EXPECT_EQ(g.Pixels(0), (std::vector<std::uint8_t>{1, 2}));
                       EXPECT_EQ(g.Pixels(1), (std::vector<std::uint8_t>{2, 1}));
                     }});
  }
  {
    TGIFBytes b;
    b.Header(2, 1, kFourColours).Raw({0x21, 0xFE, 0x05, 'a', 'b'});
    cases.push_back({"ShortComment", b.Bytes, 0, {}, "Premature end of data", nullptr});
  }
  {
    // A sub-block that claims more bytes than the stream holds: cut, and the pixels it had are kept.
    TGIFBytes b;
    // Codes clear 4, 1, 2 in 3 bits are the bytes 0x8C 0x00; the block claims 32 bytes.
    b.Header(3, 1, kFourColours).Descriptor(0, 0, 3, 1).Raw({2, 0x20, 0x8C, 0x00});
    cases.push_back({"SubBlockLongerThanStream", b.Bytes, 1, {"Premature end of data"}, nullptr, nullptr});
  }
  {
    // The data ends after two of four pixels: the rest keeps the pre-fill, here the transparent index 3.
    // Four 4-bit codes (clear 8, clear 8, 1, 2) fill two bytes exactly; the under-run is met twice, by the
    // last pixel request and by the one extra request after decoding stops.
    TGIFBytes b;
    b.Header(4, 1, kFourColours).Control(0x01, 3).Descriptor(0, 0, 4, 1).Codes(3, CodesOf(4, {8, 8, 1, 2}));
    cases.push_back({"TransparentPrefill", b.Bytes, 1, {kUnderRun, kUnderRun}, nullptr, [](TLoadedGIF& g) {
                       EXPECT_EQ(g.Pixels(0), (std::vector<std::uint8_t>{1, 2, 3, 3}));
                     }});
  }
  {
    // Interlaced 1 × 9, transparent index 3: the data holds the rows 0, 8, 4 and 2 (six 4-bit codes: clear 8,
    // clear 8, 1, 2, 1, 2 fill three bytes); the rows the data does not reach hold the transparent index.
    TGIFBytes b;
    b.Header(1, 9, kFourColours).Control(0x01, 3).Descriptor(0, 0, 1, 9, 0x40);
    b.Codes(3, CodesOf(4, {8, 8, 1, 2, 1, 2}));
    cases.push_back({"TransparentPrefillInterlaced", b.Bytes, 1, {kUnderRun, kUnderRun}, nullptr, [](TLoadedGIF& g) {
                       EXPECT_EQ(g.Pixels(0), (std::vector<std::uint8_t>{1, 3, 2, 3, 1, 3, 3, 3, 2}));
                     }});
  }
  {
    TGIFBytes b;
    b.Header(4, 1, kFourColours).Descriptor(0, 0, 4, 1).Codes(3, CodesOf(4, {8, 8, 1, 2}));
    cases.push_back({"OpaquePrefill", b.Bytes, 1, {kUnderRun, kUnderRun}, nullptr, [](TLoadedGIF& g) {
                       EXPECT_EQ(g.Pixels(0), (std::vector<std::uint8_t>{1, 2, 0, 0}));
                     }});
  }
  {
    TGIFBytes b;
    b.Header(4, 1, kFourColours).Descriptor(0, 0, 4, 1);  // no minimum code size byte at all
    cases.push_back({"NoImageData", b.Bytes, 1, {}, nullptr, [](TLoadedGIF& g) {
                       EXPECT_EQ(g.Pixels(0), (std::vector<std::uint8_t>{0, 0, 0, 0}));
                     }});
  }
  {
    // An early end code: decoding stops, and nothing after the data is taken for image data.
    TGIFBytes b;
    b.Header(4, 1, kFourColours).Descriptor(0, 0, 4, 1).Codes(2, CodesOf(3, {4, 1, 5}));
    b.Comment("after").Trailer();
    cases.push_back({"EarlyEndCode", b.Bytes, 2, {}, nullptr, [](TLoadedGIF& g) {
                       EXPECT_EQ(g.Pixels(0), (std::vector<std::uint8_t>{1, 0, 0, 0}));
                     }});
  }
  {
    // 9-bit codes (minimum code size 8): clear, 1, 259 (beyond the table), 0, then 259 whose entry now
    // names itself as its prefix.
    TGIFBytes b;
    b.Header(20, 1, kFourColours).Descriptor(0, 0, 20, 1).Codes(8, CodesOf(9, {256, 1, 259, 0, 259, 257})).Trailer();
    cases.push_back({"SelfReferencingEntry", b.Bytes, 0, {}, "Circular decoder table entry", nullptr});
  }
  {
    // Entries 259 and 260 end up naming each other as prefixes: a loop through two entries.
    TGIFBytes b;
    b.Header(20, 1, kFourColours).Descriptor(0, 0, 20, 1).Codes(8, CodesOf(9, {256, 1, 260, 259, 260, 260, 257}));
    b.Trailer();
    cases.push_back({"LoopThroughTwoEntries", b.Bytes, 0, {}, "Circular decoder table entry", nullptr});
  }
  {
    // No table at all: loads, but cannot be rendered.
    TGIFBytes b;
    b.Header(2, 1);
    TwoPixelFrame(b).Trailer();
    cases.push_back({"NoColourTable", b.Bytes, 1, {}, nullptr, [](TLoadedGIF& g) {
                       TBitmap bitmap;
                       try {
                         bitmap.Assign(&g.Image);
                         ADD_FAILURE() << "assignment succeeded";
                       } catch (const GIFException& e) {
                         EXPECT_STREQ(e.what(), "No global or local color table defined");
                       }
                       // A second try fails the same way: no half-built picture was kept.
                       EXPECT_THROW(bitmap.Assign(&g.Image), GIFException);
                     }});
  }
  return cases;
}

TEST(GIFParse, HandBuiltStreams)
{
  for (TParseCase& c : ParseCases()) {
    SCOPED_TRACE(c.Name);
    TLoadedGIF gif;
    TMemoryStream stream;
    stream.SetData(c.Bytes);
    stream.SetPosition(0);
    if (c.Error != nullptr) {
      try {
        gif.Image.LoadFromStream(stream);
        ADD_FAILURE() << "no error";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), c.Error);
      }
      // The stream is set back to where the load began.
      EXPECT_EQ(stream.GetPosition(), 0);
      continue;
    }
    ASSERT_NO_THROW(gif.Image.LoadFromStream(stream));
    EXPECT_EQ(gif.Image.GetImages().GetCount(), c.Frames);
    EXPECT_EQ(gif.Warnings, c.Warnings);
    if (c.Check)
      c.Check(gif);
  }
}

// A stream that does not lend its bytes, as a file does not; it may also say it is shorter than it is, as a
// file does that grows while it is read.
class TUnheldStream : public TMemoryStream {
public:
  explicit TUnheldStream(bool understated) : FUnderstated(understated) {}
  std::int64_t GetSize() override
  {
    const std::int64_t size = TMemoryStream::GetSize();
    return FUnderstated ? size / 2 + 1 : size;
  }
  std::span<const std::uint8_t> HeldBytes() override { return {}; }

private:
  bool FUnderstated;
};

TEST(GIFParse, StreamsThatDoNotHoldTheirBytesGiveTheSamePicture)
{
  for (TParseCase& c : ParseCases()) {
    if (c.Error != nullptr)
      continue;
    SCOPED_TRACE(c.Name);
    TLoadedGIF held;
    held.Load(c.Bytes);
    for (const bool understated : {false, true}) {
      SCOPED_TRACE(understated ? "size understated" : "size known");
      TLoadedGIF gif;
      TUnheldStream stream(understated);
      stream.SetData(c.Bytes);
      stream.SetPosition(0);
      ASSERT_NO_THROW(gif.Image.LoadFromStream(stream));
      ASSERT_EQ(gif.Image.GetImages().GetCount(), held.Image.GetImages().GetCount());
      EXPECT_EQ(gif.Warnings, held.Warnings);
      for (int i = 0; i < gif.Image.GetImages().GetCount(); ++i)
        EXPECT_EQ(gif.Pixels(i), held.Pixels(i)) << "frame " << i;
    }
  }
}

// Decodes one frame of the given size and interlace flag from codes; returns its indices.
std::vector<std::uint8_t> DecodeFrame(int width, int height, bool interlaced, int minCodeSize, const TCodes& codes,
                                      std::vector<std::string>* warnings = nullptr)
{
  TGIFBytes b;
  b.Header(width, height, kFourColours).Descriptor(0, 0, width, height, interlaced ? 0x40 : 0);
  b.Codes(minCodeSize, codes).Trailer();
  TLoadedGIF gif;
  gif.Load(b.Bytes);
  if (warnings != nullptr)
    *warnings = gif.Warnings;
  return gif.Pixels(0);
}

TEST(GIFDecode, OneByOneLeavesTheNextFrameIntact)
{
  // Codes clear 4, 0, end 5 in 3 bits = bytes 0x44 0x01, terminator: the next frame is read from the byte
  // after the terminator.
  TGIFBytes b;
  b.Header(1, 1, kFourColours).Descriptor(0, 0, 1, 1).Raw({0x02, 0x02, 0x44, 0x01, 0x00});
  b.Descriptor(0, 0, 2, 1).Codes(2, CodesOf(3, {4, 1, 2, 5})).Trailer();
  TLoadedGIF gif;
  gif.Load(b.Bytes);
  ASSERT_EQ(gif.Image.GetImages().GetCount(), 2);
  EXPECT_EQ(gif.Pixels(0), (std::vector<std::uint8_t>{0}));
  EXPECT_EQ(gif.Pixels(1), (std::vector<std::uint8_t>{1, 2}));
  EXPECT_TRUE(gif.Warnings.empty());
}

TEST(GIFDecode, ShortControlExtensionWarnsAndKeepsItsBytes)
{
  // A file cut off inside its last control extension, after its packed fields: the frames before it are
  // kept, the cut extension forms a frame of its own with the bytes it has, and its transparency bit is not
  // applied.
  TGIFBytes b;
  b.Header(2, 1, kFourColours);
  TwoPixelFrame(b).Raw({0x21, 0xF9, 0x04, 0x01});
  TLoadedGIF gif;
  gif.Load(b.Bytes);
  EXPECT_EQ(gif.Warnings, (std::vector<std::string>{"Premature end of data"}));
  ASSERT_EQ(gif.Image.GetImages().GetCount(), 2);
  EXPECT_EQ(gif.Pixels(0), (std::vector<std::uint8_t>{1, 2}));
  const TGIFSubImage& frame = *gif.Image.GetImages().GetImage(1);
  ASSERT_NE(frame.GetGraphicControlExtension(), nullptr);
  EXPECT_EQ(frame.GetGraphicControlExtension()->ControlRecord().PackedFields, 0x01);
  EXPECT_FALSE(frame.GetTransparent());
}

// Our encoder's image data for pixels of the given depth: the minimum code size and the data bytes without
// their sub-block framing.
std::pair<int, std::vector<std::uint8_t>> EncodedData(int bits, int width, int height,
                                                      const std::vector<std::uint8_t>& pixels)
{
  TMemoryStream out;
  TLZWEncoder encoder;
  encoder.EncodeImage(out, bits, width, height, false, pixels.data(), 1 << bits);
  const std::vector<std::uint8_t>& bytes = out.Data();
  std::vector<std::uint8_t> data;
  for (std::size_t at = 1; at < bytes.size() && bytes[at] != 0; at += 1 + bytes[at])
    data.insert(data.end(), bytes.begin() + std::ptrdiff_t(at + 1), bytes.begin() + std::ptrdiff_t(at + 1 + bytes[at]));
  return {bytes[0], data};
}

// Colours 0 .. n - 1 as distinct greys.
std::vector<std::uint32_t> Greys(int n)
{
  std::vector<std::uint32_t> colours;
  for (int i = 0; i < n; ++i)
    colours.push_back(std::uint32_t(i * 0x010101 * (255 / std::max(n - 1, 1))));
  return colours;
}

TEST(GIFDecode, ShortSubBlocksGiveTheSameIndices)
{
  // The same codes in sub-blocks of 1, 2, 3 and 255 bytes (all valid): a code may stretch over three
  // sub-blocks, and the decoder must gather them. Pixels made of runs and noise give literal and string codes,
  // growing code widths, and at 8 bits a full table and clear codes.
  struct TCase {
    int Bits;
    int Width;
    int Height;
  };
  for (const TCase& c : {TCase{2, 40, 30}, TCase{4, 50, 40}, TCase{8, 100, 60}}) {
    std::mt19937 random(std::uint32_t(c.Bits));
    std::vector<std::uint8_t> pixels(std::size_t(c.Width * c.Height));
    for (std::size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = i % 3 == 2 ? pixels[i - 1] : std::uint8_t(random() % (1u << c.Bits));
    const auto [minCodeSize, data] = EncodedData(c.Bits, c.Width, c.Height, pixels);
    ASSERT_EQ(minCodeSize, c.Bits);
    for (int subBlock : {1, 2, 3, 255}) {
      SCOPED_TRACE(testing::Message() << "minimum code size " << c.Bits << ", sub-blocks of " << subBlock);
      TGIFBytes b;
      b.Header(c.Width, c.Height, Greys(1 << c.Bits)).Descriptor(0, 0, c.Width, c.Height);
      b.Raw({minCodeSize}).SubBlocks(data, subBlock).Raw({0}).Trailer();
      TLoadedGIF gif;
      gif.Load(b.Bytes);
      EXPECT_EQ(gif.Pixels(0), pixels);
      EXPECT_TRUE(gif.Warnings.empty());
    }
  }
  // Hand-packed codes with the test helper, 3 and 4 bits wide: 6 = 1 2 and 9 = 0 1 are strings.
  const TCodes codes = CodesOf(3, {4, 1, 2, 3}) + CodesOf(4, {0, 6, 9, 3, 2, 1, 0, 5});
  const std::vector<std::uint8_t> expected{1, 2, 3, 0, 1, 2, 0, 1, 3, 2, 1, 0};
  for (int subBlock : {1, 2, 3, 255}) {
    TGIFBytes b;
    b.Header(12, 1, kFourColours).Descriptor(0, 0, 12, 1).Codes(2, codes, true, subBlock).Trailer();
    TLoadedGIF gif;
    gif.Load(b.Bytes);
    EXPECT_EQ(gif.Pixels(0), expected) << "sub-blocks of " << subBlock;
  }
}

TEST(GIFDecode, InterlacedRowOrder)
{
  // One column; the n-th index in the data is n (minimum code size 4: clear 16, end 17, 5-bit codes).
  EXPECT_EQ(DecodeFrame(1, 1, true, 4, CodesOf(5, {16, 0, 17})), (std::vector<std::uint8_t>{0}));
  EXPECT_EQ(DecodeFrame(1, 2, true, 4, CodesOf(5, {16, 0, 1, 17})), (std::vector<std::uint8_t>{0, 1}));
  // Rows in data order: 0, 8, 4, 2, 6, 1, 3, 5, 7.
  EXPECT_EQ(DecodeFrame(1, 9, true, 4, CodesOf(5, {16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 17})),
            (std::vector<std::uint8_t>{0, 5, 3, 6, 2, 7, 4, 8, 1}));
}

TEST(GIFDecode, CodeTableCases)
{
  // Code 6 is FreeCode itself: the previous string plus its own first index (1 → 1 1).
  EXPECT_EQ(DecodeFrame(3, 1, false, 2, CodesOf(3, {4, 1, 6, 5})), (std::vector<std::uint8_t>{1, 1, 1}));
  // Minimum code size 9 in the file is taken as 8.
  EXPECT_EQ(DecodeFrame(2, 1, false, 9, CodesOf(9, {256, 1, 2, 257})), (std::vector<std::uint8_t>{1, 2}));
  // The end code right after a clear is taken as a pixel (its low 8 bits: 1) and decoding goes on.
  EXPECT_EQ(DecodeFrame(2, 1, false, 8, CodesOf(9, {256, 257, 5, 257})), (std::vector<std::uint8_t>{1, 5}));
  // Codes above the next free slot are decoded as if they were that slot.
  EXPECT_EQ(DecodeFrame(3, 1, false, 2, CodesOf(3, {4, 2, 7, 5})), (std::vector<std::uint8_t>{2, 2, 2}));
  // Minimum code size 1: clear 2, end 3; 2-bit codes until entry 4 exists, then 3 bits (4 = 1 0).
  EXPECT_EQ(DecodeFrame(4, 1, false, 1, TCodes{{2, 2}, {1, 2}, {0, 2}, {4, 3}, {3, 3}}),
            (std::vector<std::uint8_t>{1, 0, 1, 0}));
}

TEST(GIFDecode, FullTableWithoutClearKeepsTwelveBits)
{
  // Literal k mod 256 for k = 0 .. 3838 after one clear (minimum code size 8). Widths by hand: codes 0-254
  // are 9 bits (the table reaches 512 after code 254), 255-766 10 bits, 767-1790 11 bits, then 12 bits.
  // Code 3838 adds entry 4095 = (253, 254) and fills the table.
  TCodes codes{{256, 9}};
  std::vector<std::uint8_t> expected;
  for (int k = 0; k <= 3838; ++k) {
    const int width = k <= 254 ? 9 : k <= 766 ? 10 : k <= 1790 ? 11 : 12;
    codes.emplace_back(k % 256, width);
    expected.push_back(std::uint8_t(k % 256));
  }
  // Entry 4095, a literal, entry 4095 again (no entry was added in between), end.
  for (int c : {4095, 17, 4095, 257})
    codes.emplace_back(c, 12);
  for (int v : {253, 254, 17, 253, 254})
    expected.push_back(std::uint8_t(v));
  std::vector<std::string> warnings;
  EXPECT_EQ(DecodeFrame(int(expected.size()), 1, false, 8, codes, &warnings), expected);
  EXPECT_TRUE(warnings.empty());
}

TEST(GIFDecode, FrameBeyondThePictureLimitIsRefused)
{
  // 20000 × 20000 indices exceed the platform's picture limit: refused before any pixel memory exists.
  TGIFBytes b;
  b.Header(2, 1, kFourColours).Descriptor(0, 0, 20000, 20000).Codes(2, CodesOf(3, {4, 1, 5})).Trailer();
  TLoadedGIF gif;
  try {
    gif.Load(b.Bytes);
    FAIL() << "loaded";
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(e.Message(), PlatformText::SImageTooLarge);
  }
}

// 16384 × 16384 frames (each at the platform's picture limit), then one frame of 16383 × 16384 when lessOne, then
// small 1 × 1 frames; each frame with one pixel of data (codes clear 4, 1, end 5).
std::vector<std::uint8_t> LargeFrames(int count, bool lessOne, int small)
{
  TGIFBytes b;
  b.Header(16384, 16384, kFourColours);
  for (int i = 0; i < count; ++i)
    b.Descriptor(0, 0, 16384, 16384).Codes(2, CodesOf(3, {4, 1, 5}));
  if (lessOne)
    b.Descriptor(0, 0, 16383, 16384).Codes(2, CodesOf(3, {4, 1, 5}));
  for (int i = 0; i < small; ++i)
    b.Descriptor(0, 0, 1, 1).Codes(2, CodesOf(3, {4, 1, 5}));
  return b.Trailer().Bytes;
}

TEST(GIFParse, FramesOfOneFileShareOneMemoryLimit)
{
  // Three frames (768 MiB of indices) load; four (1 GiB of indices and their frames' objects) are refused
  // before the last frame is allocated, and none of the frames read is kept. A frame's objects count as its
  // pixels do: 1 GiB less one row of 16384 indices leaves room for a few tiny frames but not for 60, though
  // their pixels alone would fit. Fresh pixel memory that decoding does not reach is never touched, so these
  // cost address space only.
  struct TCase {
    int Large;
    bool LessOne;
    int Small;
    bool Loads;
  };
  for (const TCase& c : {TCase{3, false, 0, true}, TCase{3, true, 4, true}, TCase{3, true, 60, false},
                         TCase{4, false, 0, false}, TCase{20, false, 0, false}}) {
    SCOPED_TRACE(testing::Message() << c.Large << " large frames" << (c.LessOne ? " and one a row smaller, " : ", ")
                                    << c.Small << " small");
    TLoadedGIF gif;
    const int frames = c.Large + (c.LessOne ? 1 : 0) + c.Small;
    if (c.Loads) {
      // Loaded twice into the same image: each load counts its own frames.
      gif.Load(LargeFrames(c.Large, c.LessOne, c.Small));
      gif.Load(LargeFrames(c.Large, c.LessOne, c.Small));
      ASSERT_EQ(gif.Image.GetImages().GetCount(), frames);
      EXPECT_EQ(gif.Image.GetImages().GetImage(frames - 1)->GetData()[0], 1);
      continue;
    }
    try {
      gif.Load(LargeFrames(c.Large, c.LessOne, c.Small));
      ADD_FAILURE() << "loaded";
    } catch (const EInvalidGraphic& e) {
      EXPECT_EQ(e.Message(), PlatformText::SImageTooLarge);
    }
    EXPECT_EQ(gif.Image.GetImages().GetCount(), 0);
  }
}

TEST(GIFParse, FilesBeyondTheLimitAreRefusedBeforeAnyFrameIsBuilt)
{
  // A file whose frames together pass the limit is refused from its blocks alone: no frame is read (no
  // progress step, no warning of a stray byte before the frames), so refusing it costs the walk only.
  std::vector<std::uint8_t> tiny;
  {
    // 70,000 frames of 128 × 128 declared with one pixel of data each: a 1.3 MB file for 1.07 GiB of frames.
    TGIFBytes b;
    b.Header(128, 128, kFourColours).Raw({0x07});
    for (int i = 0; i < 70000; ++i)
      b.Descriptor(0, 0, 128, 128).Codes(2, CodesOf(3, {4, 1, 5}));
    tiny = b.Trailer().Bytes;
  }
  struct TCase {
    const char* Name;
    std::vector<std::uint8_t> Bytes;
  };
  std::vector<TCase> cases;
  cases.push_back({"twenty frames of 16384 x 16384 in a file of a few hundred bytes", LargeFrames(20, false, 0)});
  cases.push_back({"70,000 frames of 128 x 128", std::move(tiny)});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TLoadedGIF gif;
    int steps = 0;
    gif.Image.OnProgress = [&steps](TObject*, TProgressStage stage, std::uint8_t, bool, const TRect&,
                                    const std::string&) { steps += stage == psRunning ? 1 : 0; };
    try {
      gif.Load(c.Bytes);
      ADD_FAILURE() << "loaded";
    } catch (const EInvalidGraphic& e) {
      EXPECT_EQ(e.Message(), PlatformText::SImageTooLarge);
    }
    EXPECT_EQ(steps, 0);
    EXPECT_TRUE(gif.Warnings.empty());
    EXPECT_EQ(gif.Image.GetImages().GetCount(), 0);
  }
}

TEST(GIFParse, AFaultBeforeTheLimitIsReportedAsBefore)
{
  // The limit is checked ahead of the load, but a file that fails earlier in its blocks fails as it did: with
  // its own error, after the warnings and frames that come before it.
  TGIFBytes b;
  b.Header(16384, 16384, kFourColours).Raw({0x07});
  b.Descriptor(0, 0, 1, 1).Codes(2, CodesOf(3, {4, 1, 5}));
  b.Raw({0x21, 0x77, 0x00});  // a label no class reads
  for (int i = 0; i < 4; ++i)
    b.Descriptor(0, 0, 16384, 16384).Codes(2, CodesOf(3, {4, 1, 5}));
  TLoadedGIF gif;
  int steps = 0;
  gif.Image.OnProgress = [&steps](TObject*, TProgressStage stage, std::uint8_t, bool, const TRect&,
                                  const std::string&) { steps += stage == psRunning ? 1 : 0; };
  try {
    gif.Load(b.Trailer().Bytes);
    ADD_FAILURE() << "loaded";
  } catch (const GIFException& e) {
    EXPECT_EQ(e.Message(), GIFText::sUnknownExtension);
  }
  EXPECT_EQ(gif.Warnings, (std::vector<std::string>{GIFText::sBadBlock}));
  EXPECT_EQ(steps, 1);
}

// The blocks after the header as one walk gives them to its visitor: B begin frame, E extension, I image,
// F end frame, s stray bytes inside a frame, S stray bytes between frames (once per run of non-zero bytes).
class TRecordingVisitor {
public:
  explicit TRecordingVisitor(TGIFByteReader& reader) : FReader(reader) {}
  std::string Events;
  void BeginFrame() { Events += 'B'; }
  void EndFrame() { Events += 'F'; }
  void Extension()
  {
    Events += 'E';
    FReader.Skip(2);
    FReader.SkipSubBlocks();
  }
  void Image()
  {
    Events += 'I';
    FReader.Skip(10);
    FReader.Skip(1);
    FReader.SkipSubBlocks();
  }
  void StrayBytes(bool inFrame) { Events += inFrame ? 's' : 'S'; }

private:
  TGIFByteReader& FReader;
};

TEST(GIFBlockWalk, FramesFromBlocks)
{
  const std::vector<std::uint8_t> image = {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 1, 0x44, 0};
  const std::vector<std::uint8_t> comment = {0x21, 0xFE, 1, 'x', 0};
  auto join = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> all;
    for (const auto& p : parts)
      all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  struct TCase {
    const char* Name;
    std::vector<std::uint8_t> Bytes;
    const char* Events;
    std::size_t Left;  // bytes left unread at the end
  };
  const TCase cases[] = {
      {"nothing", {}, "", 0},
      {"an image", image, "BIF", 0},
      {"extensions belong to the image after them", join({comment, comment, image}), "BEEIF", 0},
      {"extensions before the trailer form a frame", join({image, comment, {0x3B}}), "BIFBEF", 1},
      {"extensions at the end of the data form a frame", join({comment}), "BEF", 0},
      {"the trailer stops the walk unread", join({{0x3B}, image}), "", 15},
      {"zero bytes between blocks are silent", join({{0, 0}, image, {0, 0}, image}), "BIFBIF", 0},
      {"a run of stray bytes is told once", join({{7, 8, 9}, image}), "SBIF", 0},
      {"a zero byte ends a run", join({{7, 0, 8}, image}), "SSBIF", 0},
      {"stray bytes inside a frame", join({comment, {7, 8, 0, 9}, image}), "BEssIF", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TGIFByteReader reader(c.Bytes);
    TRecordingVisitor visitor(reader);
    WalkFrames(reader, visitor);
    EXPECT_EQ(visitor.Events, c.Events);
    EXPECT_EQ(reader.Remaining(), c.Left);
  }
}

TEST(GIFParse, ARealAnimationOpensWithItsFirstFrame)
{
  // 200 frames of 1920 × 1080 with real image data (the same 16-colour picture, made by our encoder, in
  // every frame): 415 million indices together, within the limit for one file.
  constexpr int kWidth = 1920;
  constexpr int kHeight = 1080;
  constexpr int kFrames = 200;
  std::vector<std::uint8_t> pixels(std::size_t(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      pixels[std::size_t(y) * kWidth + std::size_t(x)] = std::uint8_t((x / 480 + 3 * (y / 40)) % 16);
  const auto [minCodeSize, data] = EncodedData(4, kWidth, kHeight, pixels);
  TGIFBytes b;
  b.Header(kWidth, kHeight, Greys(16));
  for (int i = 0; i < kFrames; ++i) {
    b.Control(0x04, 0, 4).Descriptor(0, 0, kWidth, kHeight);
    b.Raw({minCodeSize}).SubBlocks(data, 255).Raw({0});
  }
  b.Trailer();
  TLoadedGIF gif;
  gif.Load(b.Bytes);
  ASSERT_EQ(gif.Image.GetImages().GetCount(), kFrames);
  EXPECT_EQ(gif.Pixels(0), pixels);
  EXPECT_EQ(gif.Pixels(kFrames - 1), pixels);
  EXPECT_TRUE(gif.Warnings.empty());
  TBitmap bitmap;
  bitmap.Assign(&gif.Image);
  ASSERT_EQ(bitmap.GetWidth(), kWidth);
  ASSERT_EQ(bitmap.GetHeight(), kHeight);
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{1000, 500}, std::pair{kWidth - 1, kHeight - 1}}) {
    const TColor grey = TColor(pixels[std::size_t(y) * kWidth + std::size_t(x)] * 17 * 0x010101);
    EXPECT_EQ(bitmap.Canvas().GetPixel(x, y), grey) << x << ", " << y;
  }
}

TEST(GIFParse, ManyExtensionsLoadInOnePass)
{
  // 200,000 empty comment extensions (600 KB) in front of a 1 × 1 image: each is read once and kept in
  // file order, and the list is built and freed in time linear in its length.
  constexpr int kComments = 200000;
  TGIFBytes b;
  b.Header(1, 1, kFourColours);
  for (int i = 0; i < kComments; ++i)
    b.Raw({0x21, 0xFE, 0x00});
  b.Comment("last").Descriptor(0, 0, 1, 1).Codes(2, CodesOf(3, {4, 1, 5})).Trailer();
  TLoadedGIF gif;
  gif.Load(b.Bytes);
  ASSERT_EQ(gif.Image.GetImages().GetCount(), 1);
  const TGIFExtensionList& extensions = gif.Image.GetImages().GetImage(0)->GetExtensions();
  ASSERT_EQ(extensions.GetCount(), kComments + 1);
  EXPECT_TRUE(static_cast<TGIFCommentExtension*>(extensions.GetExtension(0))->Text().empty());
  EXPECT_EQ(static_cast<TGIFCommentExtension*>(extensions.GetExtension(kComments))->Text(),
            (std::vector<std::string>{"last"}));
  EXPECT_EQ(gif.Pixels(0), (std::vector<std::uint8_t>{1}));
  gif.Image.Clear();
  EXPECT_EQ(gif.Image.GetImages().GetCount(), 0);

  // From a file, read through a buffer: the parser's steps back cross the buffer's edges many times.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("duomira-comments-" + std::to_string(::getpid()) + ".gif");
  TMemoryStream file;
  file.SetData(b.Bytes);
  file.SaveToFile(path.string());
  TLoadedGIF fromFile;
  fromFile.Image.LoadFromFile(path.string());
  std::filesystem::remove(path);
  ASSERT_EQ(fromFile.Image.GetImages().GetCount(), 1);
  EXPECT_EQ(fromFile.Image.GetImages().GetImage(0)->GetExtensions().GetCount(), kComments + 1);
  EXPECT_EQ(fromFile.Pixels(0), (std::vector<std::uint8_t>{1}));
  EXPECT_TRUE(fromFile.Warnings.empty());
}

// A comment class registered after the built-in one.
class TMyComment : public TGIFCommentExtension {
public:
  using TGIFCommentExtension::TGIFCommentExtension;
  static const TGIFExtensionClassInfo ClassInfo;
  TGIFExtensionClass GetClass() const override { return &ClassInfo; }
};
const TGIFExtensionClassInfo TMyComment::ClassInfo{
    "TMyComment", [](TGIFSubImage* s) -> std::unique_ptr<TGIFExtension> { return std::make_unique<TMyComment>(s); },
    &TGIFExtension::DefaultFindSubExtension};

TEST(GIFParse, LaterRegistrationOfALabelWins)
{
  TGIFBytes b;
  b.Header(2, 1, kFourColours).Comment("x");
  TwoPixelFrame(b).Trailer();
  const std::size_t before = ExtensionRegistry().size();
  TGIFExtension::RegisterExtension(0xFE, &TMyComment::ClassInfo);
  TLoadedGIF gif;
  gif.Load(b.Bytes);
  ExtensionRegistry().resize(before);
  EXPECT_NE(dynamic_cast<TMyComment*>(gif.Image.GetImages().GetImage(0)->GetExtensions().GetExtension(0)), nullptr);
}

}  // namespace

// The block walker describes without decoding: it fails where a load, or the first frame's picture, fails
// for the file's structure, and where both succeed it sees the same frames and screen. Damage inside image data
// goes unnoticed.
TEST(GIFDescribe, FailsAndSucceedsAsALoadDoes)
{
  for (TParseCase& c : ParseCases()) {
    SCOPED_TRACE(c.Name);
    if (c.Error != nullptr && c.Error == std::string(GIFText::sDecodeCircular))
      continue;
    if (c.Error != nullptr) {
      try {
        DescribeGIF(c.Bytes);
        ADD_FAILURE() << "no error";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), c.Error);
      }
      continue;
    }
    TLoadedGIF gif;
    gif.Load(c.Bytes);
    std::string pictureError;
    try {
      TBitmap bitmap;
      bitmap.Assign(&gif.Image);
    } catch (const Exception& e) {
      pictureError = e.Message();
    }
    if (!pictureError.empty()) {
      try {
        DescribeGIF(c.Bytes);
        ADD_FAILURE() << "no error";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), pictureError);
      }
      continue;
    }
    const TGIFFileSummary summary = DescribeGIF(c.Bytes);
    EXPECT_EQ(summary.Frames, gif.Image.GetImages().GetCount());
    EXPECT_EQ(summary.ScreenWidth, gif.Image.GetWidth());
    EXPECT_EQ(summary.ScreenHeight, gif.Image.GetHeight());
    EXPECT_EQ(summary.Version89a, gif.Image.GetVersion() == gv89a);
  }
}

TEST(GIFDescribe, HugeDeclaredFramesAndRunsOfFramesAreSummarised)
{
  // Three 16384 × 16384 frames of one pixel of data each, then a 1 × 1 frame at (5, 0), then 1000 frames of
  // 1 × 1 at (0, 0) with a comment each: nothing is decoded, alike frames form one run.
  TGIFBytes b;
  b.Header(16384, 16384, kFourColours);
  for (int i = 0; i < 3; ++i)
    b.Descriptor(0, 0, 16384, 16384).Codes(2, CodesOf(3, {4, 1, 5}));
  b.Descriptor(5, 0, 1, 1, 0x80).Table(kFourColours, 2).Codes(2, CodesOf(3, {4, 1, 5}));
  for (int i = 0; i < 1000; ++i)
    b.Comment("c").Descriptor(0, 0, 1, 1).Codes(2, CodesOf(3, {4, 1, 5}));
  const TGIFFileSummary summary = DescribeGIF(b.Trailer().Bytes);
  EXPECT_EQ(summary.Frames, 1004);
  EXPECT_EQ(summary.ScreenWidth, 16384);
  EXPECT_EQ(summary.Format, pf8bit);
  EXPECT_EQ(summary.PaletteCount, 256);
  ASSERT_EQ(summary.FrameRuns.size(), 3u);
  const TGIFFileSummary::TFrameRun& large = summary.FrameRuns[0];
  EXPECT_EQ(large.First, 0);
  EXPECT_EQ(large.Count, 3);
  EXPECT_EQ(large.Width, 16384);
  EXPECT_EQ(summary.FrameRuns[1].Left, 5);
  EXPECT_EQ(summary.FrameRuns[1].LocalColors, 2);
  const TGIFFileSummary::TFrameRun& small = summary.FrameRuns[2];
  EXPECT_EQ(small.First, 4);
  EXPECT_EQ(small.Count, 1000);
  ASSERT_EQ(small.Extensions.size(), 1u);
  EXPECT_EQ(small.Extensions[0].Label, bsCommentExtension);
  EXPECT_EQ(small.Extensions[0].Count, 1);

  // Four such frames are beyond what a load may hold, described or loaded.
  TGIFBytes four;
  four.Header(16384, 16384, kFourColours);
  for (int i = 0; i < 4; ++i)
    four.Descriptor(0, 0, 16384, 16384).Codes(2, CodesOf(3, {4, 1, 5}));
  EXPECT_THROW(DescribeGIF(four.Trailer().Bytes), EInvalidGraphic);
}
