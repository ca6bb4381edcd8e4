#include "cli/TerminalProgress.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ostream>
#include <vector>

namespace {

constexpr const char* kEllipsis = "…";
constexpr char kClearLine[] = "\r\x1b[K";

// A bar is on its line: read by the signal handler, so a lock-free atomic.
std::atomic<bool> gLineShown{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The code point that starts at text[at] and the number of bytes it takes; a byte that starts no valid
// sequence counts as one character of its own.
char32_t NextCodePoint(const std::string& text, std::size_t at, std::size_t& length)
{
  const auto byte = [&](std::size_t i) { return std::uint8_t(text[i]); };
  const std::uint8_t lead = byte(at);
  length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (at + length > text.size()) {
    length = 1;
    return lead;
  }
  char32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      length = 1;
      return lead;
    }
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  return code;
}

int CodePointWidth(char32_t c)
{
  const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
                    (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
                    (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
                    (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}

}  // namespace

int DisplayWidth(const std::string& text)
{
  int width = 0;
  for (std::size_t at = 0, length = 0; at < text.size(); at += length)
    width += CodePointWidth(NextCodePoint(text, at, length));
  return width;
}

std::string FitFromTheEnd(const std::string& text, int width)
{
  if (DisplayWidth(text) <= width)
    return text;
  if (width <= 0)
    return {};
  // Where each character starts and how wide it is, then keep the last ones that fit beside the ellipsis.
  std::vector<std::pair<std::size_t, int>> characters;
  for (std::size_t at = 0, length = 0; at < text.size(); at += length)
    characters.emplace_back(at, CodePointWidth(NextCodePoint(text, at, length)));
  int used = 1;  // the ellipsis
  std::size_t from = text.size();
  for (auto it = characters.rbegin(); it != characters.rend() && used + it->second <= width; ++it) {
    used += it->second;
    from = it->first;
  }
  return kEllipsis + text.substr(from);
}

std::string FitFromTheStart(const std::string& text, int width)
{
  if (DisplayWidth(text) <= width)
    return text;
  if (width <= 0)
    return {};
  int used = 1;  // the ellipsis
  std::size_t end = 0;
  for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
    const int w = CodePointWidth(NextCodePoint(text, at, length));
    if (used + w > width)
      break;
    used += w;
    end = at + length;
  }
  return text.substr(0, end) + kEllipsis;
}

std::string Printable(std::string_view text)
{
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string whole(text);
  std::string printable;
  printable.reserve(text.size());
  for (std::size_t at = 0, length = 0; at < whole.size(); at += length) {
    const char32_t c = NextCodePoint(whole, at, length);
    // A lone byte of 0x80 or more is no valid UTF-8 (NextCodePoint gives it back as itself): a terminal
    // could take it as an 8-bit control.
    const bool invalid = length == 1 && c >= 0x80;
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || invalid) {
      for (std::size_t i = 0; i < length; ++i) {
        const auto byte = std::uint8_t(whole[at + i]);
        printable += "\\x";
        printable += kHex[byte >> 4];
        printable += kHex[byte & 15];
      }
    } else {
      printable.append(whole, at, length);
    }
  }
  return printable;
}

std::string GroupedDigits(std::int64_t count)
{
  std::string digits = std::to_string(count < 0 ? -count : count);
  for (std::size_t at = digits.size(); at > 3; at -= 3)
    digits.insert(at - 3, 1, ' ');
  return (count < 0 ? "-" : "") + digits;
}

TTerminalProgress::TTerminalProgress(std::ostream& err, bool enabled, int columns)
    : FErr(err), FEnabled(enabled), FColumns(columns)
{
}

TTerminalProgress::~TTerminalProgress()
{
  Clear();
}

void TTerminalProgress::Begin(const std::string& step, const std::string& subject, int lane)
{
  const std::lock_guard lock(FLock);
  TLane& state = FLanes[std::clamp(lane, 0, kLanes - 1)];
  state = TLane{step, Printable(subject), {}, 0, {}};
  FShownLane = int(&state - FLanes);
  Draw(state);
}

void TTerminalProgress::Move(int percent, const std::string& detail, int lane)
{
  const std::lock_guard lock(FLock);
  Show(std::clamp(lane, 0, kLanes - 1), percent, detail);
}

void TTerminalProgress::Show(int lane, int percent, const std::string& detail)
{
  TLane& state = FLanes[lane];
  percent = std::clamp(percent, 0, 100);
  if (FShown && FShownLane == lane && percent == state.Percent && detail == state.Detail)
    return;
  state.Percent = percent;
  state.Detail = detail;
  FShownLane = lane;
  Draw(state);
}

void TTerminalProgress::OnEvent(int lane, TProgressStage stage, int percent, const std::string& detail)
{
  const std::lock_guard lock(FLock);
  std::vector<TStage>& stages = FLanes[lane].Stages;
  switch (stage) {
  case psStarting:
    stages.push_back({0, detail});
    Show(lane, 0, detail);
    return;
  case psRunning:
    if (stages.empty()) {
      Show(lane, percent, detail);
      return;
    }
    stages.back().Percent = std::clamp(percent, 0, 100);
    // A run that names nothing keeps its stage's words.
    if (!detail.empty())
      stages.back().Detail = detail;
    Show(lane, stages.back().Percent, stages.back().Detail);
    return;
  case psEnding:
    if (percent != 0)
      Show(lane, 100, detail.empty() && !stages.empty() ? stages.back().Detail : detail);
    if (!stages.empty())
      stages.pop_back();
    if (!stages.empty())
      Show(lane, stages.back().Percent, stages.back().Detail);
    return;
  }
}

void TTerminalProgress::Clear()
{
  const std::lock_guard lock(FLock);
  if (FShown) {
    FErr << kClearLine << std::flush;
    gLineShown.store(false);
  }
  FShown = false;
}

TProgressEvent TTerminalProgress::Events(int lane)
{
  lane = std::clamp(lane, 0, kLanes - 1);
  return [this, lane](TObject*, TProgressStage stage, std::uint8_t percent, bool, const TRect&,
                      const std::string& msg) { OnEvent(lane, stage, percent, msg); };
}

void TTerminalProgress::Draw(const TLane& state)
{
  if (!FEnabled)
    return;
  // step subject [bar] NNN% detail, one column short of the terminal's width so the cursor never wraps. The
  // detail goes first when room is short, then the front of the subject; a terminal too narrow for the rest
  // shows no bar.
  const int room = FColumns - 1;
  const int barWidth = std::clamp(room / 3, 10, 40);
  const int fixed = DisplayWidth(state.Step) + barWidth + 8;  // step, " [" bar "] " and "NNN%"
  if (fixed > room)
    return;
  const int subjectWidth = state.Subject.empty() ? 0 : 1 + DisplayWidth(state.Subject);
  std::string detail = Printable(state.Detail);
  if (!detail.empty() && fixed + subjectWidth + 1 + DisplayWidth(detail) > room)
    detail.clear();
  std::string line = "\r" + state.Step;
  if (!state.Subject.empty())
    line.append(" ").append(
        FitFromTheEnd(state.Subject, room - fixed - 1 - (detail.empty() ? 0 : 1 + DisplayWidth(detail))));
  const int filled = state.Percent * barWidth / 100;
  std::string percent = std::to_string(state.Percent) + "%";
  percent.insert(0, 4 - percent.size(), ' ');
  line.append(" [").append(std::size_t(filled), '#').append(std::size_t(barWidth - filled), '.').append("] ");
  line.append(percent).append(detail.empty() ? "" : " ").append(detail).append("\x1b[K");
  // Marked as shown before it is written: a signal that arrives while it is written still erases it.
  gLineShown.store(true);
  FErr << line << std::flush;
  FShown = true;
}

void EraseProgressLineOnSignal() noexcept
{
  if (gLineShown.load()) {
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kClearLine, sizeof kClearLine - 1);
  }
}
