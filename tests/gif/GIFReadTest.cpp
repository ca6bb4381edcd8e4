// The parser and the LZW decoder on hand-built streams: every tolerated fault with its warning, every
// fatal one with its error, and the decoder's edge cases compared index by index.

#include <functional>

#include <gtest/gtest.h>

#include "GIFTestBytes.h"
#include "gif/GIFImage.h"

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
  int Frames;                          // expected frame count (ignored when an error is expected)
  std::vector<std::string> Warnings;  // in order
  const char* Error;                   // exact text of the exception, or nullptr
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
    cases.push_back({"ZeroByteAfterControlExtension", b.Bytes, 2, {"Invalid extension introducer"}, nullptr,
                     [](TLoadedGIF& g) {
                       TGIFSubImage* first = g.Image.GetImages().GetImage(0);
                       TGIFSubImage* second = g.Image.GetImages().GetImage(1);
                       EXPECT_TRUE(first->GetEmpty());
                       EXPECT_NE(first->GetGraphicControlExtension(), nullptr);
                       EXPECT_TRUE(first->GetTransparent());
                       EXPECT_EQ(second->GetGraphicControlExtension(), nullptr);
                       EXPECT_FALSE(second->GetTransparent());
                       EXPECT_EQ(g.Pixels(1), (std::vector<std::uint8_t>{1, 2}));
                     }});
  }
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
  cases.push_back({"LoopWithBufferSize", loopGIF({0x05, 0x02, 1, 0, 0, 0, 0x03, 0x01, 7, 0}), 1, {}, nullptr,
                   [](TLoadedGIF& g) {
                     auto* loop = dynamic_cast<TGIFAppExtNSLoop*>(
                         g.Image.GetImages().GetImage(0)->GetExtensions().GetExtension(0));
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
    cases.push_back({"ApplicationBlockSizeFive", b.Bytes, 0, {}, "Unsupported Application Extension block size",
                     nullptr});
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
    TwoPixelFrame(b).Raw({0x99});
    TwoPixelFrame(b).Trailer();
    cases.push_back({"UnknownBlockTypeStopsReading", b.Bytes, 1, {"Unknown GIF block type", "Invalid Image trailer"},
                     nullptr, nullptr});
  }
  {
    TGIFBytes b;
    b.Header(100, 50, kFourColours).Descriptor(0, 0, 0, 0).Codes(2, CodesOf(3, {4, 1, 5})).Trailer();
    cases.push_back({"ZeroByZeroDescriptorTakesScreen", b.Bytes, 1, {"Image exceeds Logical Screen size"}, nullptr,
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
  cases.push_back({"ShortScreenDescriptor", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1}, 0, {}, "Premature end of data",
                   nullptr});
  {
    TGIFBytes b;
    b.Text("GIF89a").Word(2).Word(1).Raw({0x81, 0, 0}).Raw({1, 2, 3});  // 4 entries announced, 1 present
    cases.push_back({"ShortGlobalTable", b.Bytes, 0, {}, "Premature end of data", nullptr});
  }
  {
    TGIFBytes b;
    b.Header(2, 1, kFourColours).Raw({0x21, 0xF9, 0x04, 0x01});  // control extension cut short
    cases.push_back({"ShortControlExtension", b.Bytes, 1, {"Premature end of data"}, nullptr, [](TLoadedGIF& g) {
                       EXPECT_FALSE(g.Image.GetImages().GetImage(0)->GetTransparent());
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

TEST(GIFDecode, OneByOneLeavesTheStreamAfterTheTerminator)
{
  TGIFImage image;
  TGIFSubImage frame(&image);
  // Descriptor, codes clear 4, 0, end 5 in 3 bits = bytes 0x44 0x01, terminator, then a marker byte.
  TGIFBytes b;
  b.Descriptor(0, 0, 1, 1).Raw({0x02, 0x02, 0x44, 0x01, 0x00, 0xAA});
  TMemoryStream stream;
  stream.SetData(b.Bytes);
  stream.SetPosition(0);
  frame.LoadFromStream(stream);
  ASSERT_EQ(frame.GetDataSize(), 1);
  EXPECT_EQ(frame.GetData()[0], 0);
  EXPECT_EQ(stream.GetPosition(), std::int64_t(b.Bytes.size()) - 1);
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
