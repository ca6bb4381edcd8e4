// Optimising the object tree of an animation: colour tables sorted by use, frames merged with the frame
// before them (unchanged pixels become transparent), transparent borders cropped, and extensions without
// effect removed. Saving never runs this; only WriteData does, when GIFImageOptimizeOnStream is set.

#include <algorithm>

#include "gif/GIFImage.h"
#include "gif/GIFProgress.h"

namespace {

// Rectangles that do not meet give a reversed one, such as Left 20 with Right 10, so the result
// needs an IsEmpty test before it is walked.
TRect Intersect(const TRect& a, const TRect& b)
{
  return TRect{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
               std::min(a.Bottom, b.Bottom)};
}

TDisposalMethod DisposalOf(const TGIFSubImage& frame)
{
  const TGIFGraphicControlExtension* gce = frame.GetGraphicControlExtension();
  return gce != nullptr ? gce->GetDisposal() : dmNone;
}

// The transparent index of a frame, or -1.
int TransparentIndexOf(const TGIFSubImage& frame)
{
  const TGIFGraphicControlExtension* gce = frame.GetGraphicControlExtension();
  // The frame's own flag, the control extension and the extension's flag must all agree. The -1
  // otherwise returned equals no pixel byte, so callers can compare without a special case.
  return frame.GetTransparent() && gce != nullptr && gce->GetTransparent() ? gce->GetTransparentColorIndex() : -1;
}

bool HasPixel(const TGIFSubImage& frame, int index)
{
  const std::uint8_t* p = frame.GetData();
  return p != nullptr && std::find(p, p + frame.GetDataSize(), std::uint8_t(index)) != p + frame.GetDataSize();
}

}  // namespace

// Shrinks the frame to the smallest box holding its opaque pixels. A frame without a transparent
// index is left alone; a wholly transparent one is cleared, extensions included, which Optimize
// recognises by GetEmpty.
void TGIFSubImage::Crop()
{
  const int transparent = TransparentIndexOf(*this);
  if (GetEmpty() || transparent < 0)
    return;
  const int width = GetWidth();
  const int height = GetHeight();
  const std::uint8_t* data = FData.Data();
  const auto opaqueAt = [&](int x, int y) {
    return data[std::size_t(y) * std::size_t(width) + std::size_t(x)] != transparent;
  };
  int top = 0;
  while (top < height && std::none_of(data + std::size_t(top) * width, data + std::size_t(top + 1) * width,
                                      [&](std::uint8_t v) { return v != transparent; }))
    ++top;
  if (top == height) {
    Clear();
    return;
  }
  int bottom = height - 1;
  // Needs no lower limit: row top is known to hold an opaque pixel, so the search ends there at
  // the latest. The column searches below end for the same reason.
  while (std::none_of(data + std::size_t(bottom) * width, data + std::size_t(bottom + 1) * width,
                      [&](std::uint8_t v) { return v != transparent; }))
    --bottom;
  const auto columnClear = [&](int x) {
    // Rows outside top to bottom are already known to be transparent.
    for (int y = top; y <= bottom; ++y)
      if (opaqueAt(x, y))
        return false;
    return true;
  };
  int left = 0;
  while (columnClear(left))
    ++left;
  int right = width - 1;
  while (columnClear(right))
    --right;
  if (left == 0 && top == 0 && right == width - 1 && bottom == height - 1)
    return;
  // Both edges are inclusive: left 2 and right 5 make 4 columns.
  const int newWidth = right - left + 1;
  const int newHeight = bottom - top + 1;
  TPixelBuffer cropped(std::size_t(newWidth) * std::size_t(newHeight));
  for (int y = 0; y < newHeight; ++y)
    std::copy_n(data + std::size_t(top + y) * width + std::size_t(left), newWidth,
                cropped.Data() + std::size_t(y) * std::size_t(newWidth));
  // data points into the old buffer, so this must follow the copying. The fields are set directly
  // because DoSetBounds would answer the new size by throwing the pixels away and allocating
  // zeroed ones.
  FData = std::move(cropped);
  FDataSize = newWidth * newHeight;
  // The origin moves by what was cut off, so the remaining pixels stay in place on the screen:
  // Left 10 with 3 clear columns becomes 13.
  FDescriptor.Left = std::uint16_t(FDescriptor.Left + left);
  FDescriptor.Top = std::uint16_t(FDescriptor.Top + top);
  FDescriptor.Width = std::uint16_t(newWidth);
  FDescriptor.Height = std::uint16_t(newHeight);
  FreeBitmap();
  FreeMask();
}

// Makes each pixel transparent that shows the same colour as the previous frame at the same screen
// position. Both frames need pixels and must overlap.
void TGIFSubImage::Merge(TGIFSubImage* previous)
{
  if (previous == nullptr || previous == this || GetEmpty() || previous->GetEmpty())
    return;
  const TDisposalMethod disposal = DisposalOf(*previous);
  // With these disposals the previous frame's pixels are gone before this frame is drawn, so a
  // transparent pixel would not show them.
  if (disposal == dmBackground || disposal == dmPrevious)
    return;
  const TRect area = Intersect(GetBoundsRect(), previous->GetBoundsRect());
  if (area.IsEmpty())
    return;

  int transparent = TransparentIndexOf(*this);
  const bool wasTransparent = transparent >= 0;
  const bool ownTable = FLocalColorMap->GetCount() > 0;
  TGIFColorMap& global = GetImage()->GetHeader().GetColorMap();
  if (!wasTransparent) {
    // A transparent index needs a free table slot.
    if (ownTable ? FLocalColorMap->GetCount() >= 256 : global.GetCount() == 0 || global.GetCount() >= 256)
      return;
  }
  TGIFColorMap& colours = GetActiveColorMap();
  const TGIFColorMap& previousColours = previous->GetActiveColorMap();
  const int previousTransparent = TransparentIndexOf(*previous);
  const int width = GetWidth();
  const int previousWidth = previous->GetWidth();
  for (int y = area.Top; y < area.Bottom; ++y) {
    for (int x = area.Left; x < area.Right; ++x) {
      // Screen coordinates are turned into an offset within each frame: for screen (12, 5) and a
      // frame at (10, 4) that is 8 wide, 1 × 8 + 2 = 10.
      std::uint8_t& v = FData.Data()[std::size_t(y - GetTop()) * width + std::size_t(x - GetLeft())];
      const int pv =
          previous->FData
              .Data()[std::size_t(y - previous->GetTop()) * previousWidth + std::size_t(x - previous->GetLeft())];
      // A transparent pixel in the previous frame shows something older, whose colour is not known
      // here, so nothing can be concluded from it.
      if (v == transparent || pv == previousTransparent)
        continue;
      if (v >= colours.GetCount() || pv >= previousColours.GetCount())
        continue;
      // Colours are compared, not indices, as the two frames may use different tables. Data() is
      // asked for anew at each pixel because the table may grow inside this loop.
      if (!(colours.Data()[v] == previousColours.Data()[pv]))
        continue;
      // The transparent index is settled at the first matching pixel, so a frame without matches
      // adds no colour to a table.
      if (transparent < 0) {
        if (ownTable) {
          transparent = FLocalColorMap->Add(clBlack);
        } else {
          // Frames on the global table share one transparent index where one exists.
          for (int i = 0; i < GetImage()->GetImages().GetCount() && transparent < 0; ++i) {
            const TGIFSubImage* other = GetImage()->GetImages().GetImage(i);
            // Frames with a local table are passed over, since their transparent index refers to
            // that table.
            if (other != this && other->GetColorMap().GetCount() == 0)
              transparent = TransparentIndexOf(*other);
          }
          if (transparent < 0)
            transparent = global.Add(clBlack);
        }
      }
      v = std::uint8_t(transparent);
    }
  }
  if (!wasTransparent && transparent >= 0) {
    // FGCE is not set here but used right after, so creating or adding the extension has to link
    // it to this frame.
    if (FGCE == nullptr) {
      auto gce = std::make_unique<TGIFGraphicControlExtension>(this);
      FExtensions->Add(std::move(gce));
    }
    FGCE->SetTransparent(true);
    FGCE->SetTransparentColorIndex(transparent);
  }
  FreeBitmap();
  FreeMask();
}

// Runs the chosen stages in a fixed order: tables, first cleanup, merging, cropping, second
// cleanup. Cropping profits from the transparent pixels that merging made, and the last cleanup
// judges extensions by the frames that are left.
void TGIFImage::Optimize(TGIFOptimizeOptions options, TColorReduction colorReduction, TDitherMode, int)
{
  if (GetEmpty())
    return;
  PaintStop();
  TGIFImageList& frames = *FImages;
  TGIFProgress progress(this, this, GIFText::sProgressOptimizing);
  const auto step = [&](int percent) { progress.Step(std::uint8_t(percent)); };
  if (options.Contains(ooColorMap)) {
    if (FHeader->GetColorMap().GetCount() > 0)
      FHeader->GetColorMap().Optimize();
    for (int i = 0; i < frames.GetCount(); ++i)
      if (frames.GetImage(i)->GetColorMap().GetCount() > 0)
        frames.GetImage(i)->GetColorMap().Optimize();
  }
  // The marks 20, 40, 60 and 80 are reported even for stages that were not chosen.
  step(20);
  if (options.Contains(ooCleanup)) {
    for (int i = 0; i < frames.GetCount(); ++i) {
      TGIFSubImage* frame = frames.GetImage(i);
      const int transparent = TransparentIndexOf(*frame);
      // A transparent index that no pixel uses has no effect, so its flag is dropped, which may
      // let the second cleanup remove the whole extension.
      if (transparent >= 0 && !HasPixel(*frame, transparent))
        frame->GetGraphicControlExtension()->SetTransparent(false);
    }
    for (int i = 0; i + 1 < frames.GetCount(); ++i) {
      TGIFSubImage* frame = frames.GetImage(i);
      TGIFSubImage* next = frames.GetImage(i + 1);
      const TDisposalMethod disposal = DisposalOf(*frame);
      if ((disposal == dmBackground || disposal == dmPrevious) && !next->GetTransparent() &&
          Intersect(frame->GetBoundsRect(), next->GetBoundsRect()) == next->GetBoundsRect())
        frame->GetGraphicControlExtension()->SetDisposal(dmNone);
    }
  }
  step(40);
  if (options.Contains(ooMerge)) {
    // Goes from the last frame back so that each is compared with a frame not yet merged. Of three
    // identical frames, going forward would make frame 1 transparent first, and frame 2 would then
    // find nothing to match.
    for (int i = frames.GetCount() - 1; i >= 1; --i) {
      int j = i - 1;
      // A frame disposed of with dmPrevious is undone before the next one is drawn, so the
      // comparison reaches back to the nearest frame that stays. If frame 0 has that disposal too,
      // Merge itself declines.
      while (j > 0 && DisposalOf(*frames.GetImage(j)) == dmPrevious)
        --j;
      frames.GetImage(i)->Merge(frames.GetImage(j));
    }
  }
  step(60);
  if (options.Contains(ooCrop)) {
    // Backwards, so that deleting a frame does not shift those still to be visited.
    for (int i = frames.GetCount() - 1; i >= 0; --i) {
      TGIFSubImage* frame = frames.GetImage(i);
      if (frame->GetEmpty() || !frame->GetTransparent())
        continue;
      const TGIFGraphicControlExtension* gce = frame->GetGraphicControlExtension();
      // Read before Crop, which destroys the control extension if it clears the frame.
      const int delay = gce != nullptr ? gce->GetDelay() : 0;
      frame->Crop();
      if (!frame->GetEmpty())
        continue;
      frames.Delete(i);
      if (i > 0) {
        TGIFSubImage* before = frames.GetImage(i - 1);
        if (before->GetTransparent() && before->GetGraphicControlExtension() != nullptr) {
          TGIFGraphicControlExtension* previousGce = before->GetGraphicControlExtension();
          previousGce->SetDelay(previousGce->GetDelay() + delay);
        }
      }
    }
  }
  step(80);
  if (options.Contains(ooCleanup)) {
    const bool single = frames.GetCount() == 1;
    for (int i = frames.GetCount() - 1; i >= 0; --i) {
      TGIFSubImage* frame = frames.GetImage(i);
      TGIFExtensionList& extensions = frame->GetExtensions();
      for (int e = extensions.GetCount() - 1; e >= 0; --e) {
        TGIFExtension* extension = extensions.GetExtension(e);
        bool drop = dynamic_cast<TGIFCommentExtension*>(extension) != nullptr ||
                    dynamic_cast<TGIFTextExtension*>(extension) != nullptr ||
                    dynamic_cast<TGIFUnknownAppExtension*>(extension) != nullptr;
        // The loop extension is kept on the first frame only, and only in an animation. Frame 0
        // comes last, so frames deleted on the way no longer count.
        if (dynamic_cast<TGIFAppExtNSLoop*>(extension) != nullptr)
          drop = !(i == 0 && frames.GetCount() > 1);
        if (auto* gce = dynamic_cast<TGIFGraphicControlExtension*>(extension)) {
          // A control extension stays if it has transparency or waits for user input, or if the
          // image has several frames and it sets a delay or a disposal from dmBackground on. A
          // lone frame has no successor for the last two to matter.
          drop = !gce->GetTransparent() && !gce->GetUserInput() && (single || gce->GetDelay() == 0) &&
                 (single || gce->GetDisposal() < dmBackground);
        }
        if (drop)
          extensions.Delete(e);
      }
      // An empty frame that still carries an extension, such as the loop on frame 0, is kept for
      // its sake.
      if (frame->GetEmpty() && extensions.GetCount() == 0)
        frames.Delete(i);
    }
  }
  if (options.Contains(ooReduceColors) && colorReduction == rmPalette && !options.Contains(ooCleanup))
    RaiseGIFError(GIFText::sInvalidReduction);
  // The image's bitmap was made from the frames as they were before.
  FreeBitmap();
  Changed(this);
  progress.Finish();
}
