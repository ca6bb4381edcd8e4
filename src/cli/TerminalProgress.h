#pragma once
// TTerminalProgress: the companion's progress bar, one line on standard error while that is a terminal:
//
//   open photo.gif [##############................]  45% Loading...
//
// Each step of a command begins with its label at 0 %; the codecs' progress events and the compositing rows
// move it, and every percentage they report is shown. A codec's stages may nest (a GIF load that renders): the
// bar follows the innermost, and when that ends it shows the outer one again where it stood. The line is drawn
// again only when what it shows changes, never grows wider than the terminal (a wrapped line could not be taken
// back), and is cleared before any message and at the end, so nothing of it stays behind. A bar that is off writes
// nothing at all. Names and the codecs' words are shown escaped (Printable): nothing of a file name acts on the
// terminal.
//
// Two opens may run at once and report from two threads: each works in a lane of its own (its label, its
// stages, its percentage), and the line shows the lane that reported last, so a label never shows another
// step's percentage. Every call takes the lock.

#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Graphic.h"

class TTerminalProgress {
public:
  // Lanes for steps that run at once.
  static constexpr int kLanes = 2;

  // err: where the line goes; enabled: err is a terminal and the bar is wanted; columns: the terminal's width.
  TTerminalProgress(std::ostream& err, bool enabled, int columns);
  ~TTerminalProgress();
  TTerminalProgress(const TTerminalProgress&) = delete;
  TTerminalProgress& operator=(const TTerminalProgress&) = delete;

  // A new step at 0 % in a lane: its name ("open") and what it works on (a file name), which on a narrow
  // terminal keeps its end.
  void Begin(const std::string& step, const std::string& subject = {}, int lane = 0);
  // The lane's progress (0 to 100) and, when not empty, what the codec says it is doing.
  void Move(int percent, const std::string& detail = {}, int lane = 0);
  // Takes the line off the terminal; the next Begin or Move draws it again.
  void Clear();
  // A handler for the graphic classes' progress events of a lane: a start opens a stage at 0 %, a run sets
  // its percentage, an end shows 100 % and returns to the stage around it (an end at 0 %, which reports a
  // failure, returns without showing 100 %). Any order of events is taken: a run or an end without a start
  // works on the step itself.
  TProgressEvent Events(int lane = 0);

private:
  // A codec's stage inside the step: where it stands and what it says.
  struct TStage {
    int Percent = 0;
    std::string Detail;
  };
  // What one lane shows.
  struct TLane {
    std::string Step;
    std::string Subject;
    std::string Detail;
    int Percent = 0;
    std::vector<TStage> Stages;  // open stages, innermost last
  };

  void Draw(const TLane& lane);
  void Show(int lane, int percent, const std::string& detail);
  void OnEvent(int lane, TProgressStage stage, int percent, const std::string& detail);

  std::mutex FLock;
  std::ostream& FErr;
  bool FEnabled = false;
  int FColumns = 80;
  TLane FLanes[kLanes];
  int FShownLane = 0;   // the lane the line shows
  bool FShown = false;  // the line is on the terminal
};

// Ends the companion on a signal without leaving a bar behind: when a bar is on its line, takes it off with
// one write(2) of a fixed sequence to standard error. Safe in a signal handler (a lock-free flag, no lock).
void EraseProgressLineOnSignal() noexcept;

// The number of terminal columns a UTF-8 text takes: two for the wide characters of East Asian scripts (kana,
// kanji, hangul, full-width forms), one for the others.
int DisplayWidth(const std::string& text);
// The end of a UTF-8 text that fits in width columns, with "…" in front when something was cut.
std::string FitFromTheEnd(const std::string& text, int width);
// The start of a UTF-8 text that fits in width columns, with "…" at its end when something was cut.
std::string FitFromTheStart(const std::string& text, int width);
// A text read from a file made safe to print on a terminal: control characters (C0, DEL, C1) and bytes that
// are no valid UTF-8 become visible escapes ("\x1b"), so nothing in it can act as a control sequence.
std::string Printable(std::string_view text);
// A count with its thousands set apart by spaces: "99 990".
std::string GroupedDigits(std::int64_t count);
