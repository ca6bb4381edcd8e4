#pragma once
// The main window's logic without a screen: the two source slots, opening, compositing, saving and
// which commands are available. The windows (and the tests) supply the dialogs, the message boxes and
// the progress display through TShellHost.

#include <functional>
#include <memory>
#include <string>

#include "effects/TurboImage.h"
#include "platform/Image.h"

class TBitmap;
struct TEffectCommand;

// What the shell asks of the screen. Dialogs and message boxes are here so that tests can answer them.
class TShellHost {
public:
  virtual ~TShellHost() = default;
  // Runs OpenDialog1 (slot 1) or OpenDialog2 (slot 2); false when the user cancels.
  virtual bool ExecuteOpenDialog(int slot, std::string& fileName) = 0;
  // Runs SaveDialog1; filterIndex is the chosen entry (1 to 4). False when the user cancels.
  virtual bool ExecuteSaveDialog(std::string& fileName, int& filterIndex) = 0;
  // A simple message box with an OK button.
  virtual void ShowMessage(const std::string& text) = 0;
  // The display of an error that escaped a command: its message, with an error icon.
  virtual void ShowError(const std::string& text) = 0;

  // Compositing: the progress window appears (maximum = rows), moves, and disappears. ProgressRow runs
  // as rows are done, on the thread that runs the work (see RunWork); the others on the caller's thread.
  virtual void ProgressShow() {}
  virtual void ProgressStart(int maximum) { (void)maximum; }
  virtual void ProgressRow(int position) { (void)position; }
  virtual void ProgressHide() {}
  // The enabled commands, the drop target or the window's own enabled state changed.
  virtual void CommandsChanged() {}
  // A slot's picture, name or size text changed.
  virtual void SlotChanged(int slot) { (void)slot; }
  // A command's work (opening, compositing, an effect, saving) starts and ends; the window shows a busy
  // cursor in between. Every start is followed by its end, also when the work fails; they may nest.
  virtual void WorkStarted() {}
  virtual void WorkEnded() {}
  // Runs the part of a command that neither asks nor shows anything (decoding, compositing, an effect,
  // writing a file) and returns when it has ended, rethrowing what it threw. The windows run it on a
  // thread of their own and meanwhile keep answering the window manager and repainting, taking no input.
  virtual void RunWork(const std::function<void()>& work) { work(); }
};

// Which commands are available. Exit1, file1 and N3 are always enabled and are not kept here.
struct TCommandStates {
  bool Button1 = true;
  bool Open1 = true;
  bool Button2 = false;
  bool Open2 = false;
  bool Button3 = false;
  bool Save1 = false;
  bool Button4 = false;
  bool velmo1 = false;
  // The seven effect items of the picture menu (one per row of the effect table) are enabled and disabled
  // together.
  bool EffectItems = false;
  int Open1ImageIndex = 0;
  int Open2ImageIndex = 1;
  bool AcceptFiles = true;  // the drop target
  bool FormEnabled = true;  // the main window itself
  friend bool operator==(const TCommandStates&, const TCommandStates&) = default;
};

// One source slot: the hidden full-size image, the thumbnail, the file name field and the size text.
struct TSourceSlot {
  TImage FullImage;      // Image1 / Image2
  TImage Thumbnail;      // Image4 / Image5
  std::string FileName;  // Edit1 / Edit2
  std::string SizeText;  // Label1 / Label2
  int Width = 0;         // FirstWidth / SecondWidth
  int Height = 0;        // FirstHeight / SecondHeight
};

class TShell {
public:
  explicit TShell(TShellHost& host);

  TSourceSlot& First() { return FFirst; }
  TSourceSlot& Second() { return FSecond; }
  TImage& Image1() { return FFirst.FullImage; }
  TImage& Image2() { return FSecond.FullImage; }
  TImage& Image4() { return FFirst.Thumbnail; }
  TImage& Image5() { return FSecond.Thumbnail; }
  TTurboImage& TurboImage1() { return FTurboImage1; }
  const TCommandStates& States() const { return FStates; }
  bool Compositing() const { return FCompositing; }

  // The commands of the main window; each handler of the window calls one of these through RunCommand.
  void OpenFirstCommand();   // Button1Click, Open1Click
  void OpenSecondCommand();  // Button2Click, Open2Click
  void LoadFirstImage(const std::string& fileName);
  void LoadSecondImage(const std::string& fileName);
  // A dropped file: the second slot once Button2 is available, else the first. Ignored while the drop
  // target is off.
  void DropFile(const std::string& fileName);
  void CompositeImages();
  void SaveResult();
  // Writes the result for a save-dialog entry; the entry's extension is appended when missing.
  void SaveResultAs(const std::string& fileName, int filterIndex);
  // Applies one effect of the picture menu to the result view.
  void ApplyEffect(const TEffectCommand& effect);

  // Runs one command: an error that escapes it is shown with its own message and the program goes on.
  // Returns false when an error was shown.
  bool RunCommand(const std::function<void()>& command);

private:
  void LoadImage(int slot, const std::string& fileName);
  void SetCommands(const TCommandStates& states);

  TShellHost& FHost;  // not owned
  TSourceSlot FFirst;
  TSourceSlot FSecond;
  TTurboImage FTurboImage1;
  TCommandStates FStates;
  bool FCompositing = false;
};
