#pragma once
// TTerminalProgress: the companion's progress bar, one line on standard error while that is a terminal:
//
//   open photo.gif [##############................]  45% Loading...
//
// Each step of a command begins with its label at 0 %; the codecs' progress events and the compositing rows
// move it. The line is drawn again only when what it shows changes, never grows wider than the terminal (a
// wrapped line could not be taken back), and is cleared before any message and at the end, so nothing of it
// stays behind. A bar that is off writes nothing at all. Two opens may run at once and report from two
// threads: every call takes the lock.

#include <iosfwd>
#include <mutex>
#include <string>

#include "platform/Graphic.h"

class TTerminalProgress {
public:
  // err: where the line goes; enabled: err is a terminal and the bar is wanted; columns: the terminal's width.
  TTerminalProgress(std::ostream& err, bool enabled, int columns);
  ~TTerminalProgress();
  TTerminalProgress(const TTerminalProgress&) = delete;
  TTerminalProgress& operator=(const TTerminalProgress&) = delete;

  // A new step at 0 %: its name ("open") and what it works on (a file name), which on a narrow terminal keeps
  // its end.
  void Begin(const std::string& step, const std::string& subject = {});
  // The step's progress (0 to 100) and, when not empty, what the codec says it is doing.
  void Move(int percent, const std::string& detail = {});
  // Takes the line off the terminal; the next Begin or Move draws it again.
  void Clear();
  // A handler for the graphic classes' progress events: a start sets 0 %, a run its percentage, an end 100 %
  // (an end at 0 %, which reports a failure, leaves the bar where it was).
  TProgressEvent Events();

private:
  void Draw();

  std::mutex FLock;
  std::ostream& FErr;
  bool FEnabled = false;
  int FColumns = 80;
  std::string FStep;
  std::string FSubject;
  std::string FDetail;
  int FPercent = 0;
  bool FShown = false;  // the line is on the terminal
};

// The number of terminal columns a UTF-8 text takes: two for the wide characters of East Asian scripts (kana,
// kanji, hangul, full-width forms), one for the others.
int DisplayWidth(const std::string& text);
// The end of a UTF-8 text that fits in width columns, with "…" in front when something was cut.
std::string FitFromTheEnd(const std::string& text, int width);
