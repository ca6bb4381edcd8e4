#pragma once
// TForm1: the main window. It lays out the components, binds each command to its handler and shows
// what the shell keeps; the logic itself is TShell's.

#include <QIcon>
#include <QMainWindow>
#include <QPushButton>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "app/EffectCommands.h"
#include "app/Shell.h"
#include "app/windows/Dialogs.h"

class QAction;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QScrollArea;
class TForm2;
class TImageView;

// The four command buttons: push buttons that a screen reader knows with their key at all times.
class TCommandButton : public QPushButton {
  Q_OBJECT
public:
  using QPushButton::QPushButton;
};

class TForm1 : public QMainWindow, public TShellHost {
  Q_OBJECT
public:
  // form2 is the progress window (not owned).
  explicit TForm1(TForm2& form2);
  ~TForm1() override;

  TShell& Shell() { return FShell; }
  // Replaces how dialogs and message boxes run (tests answer them from a queue).
  void SetDialogs(std::unique_ptr<TDialogs> dialogs) { FDialogs = std::move(dialogs); }

  // Components, under their own names.
  QWidget* ClientArea = nullptr;
  QGroupBox* GroupBox1 = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;
  QPushButton* Button3 = nullptr;
  QPushButton* Button4 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QLineEdit* Edit2 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  TImageView* Image4 = nullptr;
  TImageView* Image5 = nullptr;
  QScrollArea* ScrollBox1 = nullptr;
  TImageView* TurboImage1 = nullptr;
  QFileDialog* OpenDialog1 = nullptr;
  QFileDialog* OpenDialog2 = nullptr;
  QFileDialog* SaveDialog1 = nullptr;
  QMenu* file1 = nullptr;
  QAction* Open1 = nullptr;
  QAction* Open2 = nullptr;
  QAction* N2 = nullptr;
  QAction* Save1 = nullptr;
  QAction* N1 = nullptr;
  QAction* Exit1 = nullptr;
  QMenu* N3 = nullptr;
  QAction* velmo1 = nullptr;
  QAction* N4 = nullptr;
  // The effect items, one per row of the effect table and in its order; each also under its own name.
  QAction* EffectItems[std::size(kEffectCommands)] = {};
  QAction*& mozaiku1 = EffectItems[EffectIndex("mozaiku1")];
  QAction*& mozaiku2 = EffectItems[EffectIndex("mozaiku2")];
  QAction*& sepia1 = EffectItems[EffectIndex("sepia1")];
  QAction*& monokuro1 = EffectItems[EffectIndex("monokuro1")];
  QAction*& bokasi1 = EffectItems[EffectIndex("bokasi1")];
  QAction*& hanten1 = EffectItems[EffectIndex("hanten1")];
  QAction*& negative1 = EffectItems[EffectIndex("negative1")];
  // ImageList1: index 0 the open folder, index 1 the same folder in grey.
  QIcon ImageList1[2];

  // Command handlers.
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void Open1Click() { Button1Click(); }
  void Open2Click() { Button2Click(); }
  void Save1Click() { Button3Click(); }
  void velmo1Click() { Button4Click(); }
  // What every effect item does: its effect on the result view. Each item is bound to its own handler below.
  void EffectClick(const TEffectCommand& effect);
  using THandler = void (TForm1::*)();
  static THandler EffectHandler(std::string_view itemName);
  void mozaiku1Click() { EffectClick(kEffectCommands[EffectIndex("mozaiku1")]); }
  void mozaiku2Click() { EffectClick(kEffectCommands[EffectIndex("mozaiku2")]); }
  void sepia1Click() { EffectClick(kEffectCommands[EffectIndex("sepia1")]); }
  void monokuro1Click() { EffectClick(kEffectCommands[EffectIndex("monokuro1")]); }
  void bokasi1Click() { EffectClick(kEffectCommands[EffectIndex("bokasi1")]); }
  void hanten1Click() { EffectClick(kEffectCommands[EffectIndex("hanten1")]); }
  void negative1Click() { EffectClick(kEffectCommands[EffectIndex("negative1")]); }
  void Exit1Click();
  // A list of dropped files: the first local file counts.
  void DropFiles(const QList<QUrl>& urls);

  // TShellHost
  bool ExecuteOpenDialog(int slot, std::string& fileName) override;
  bool ExecuteSaveDialog(std::string& fileName, int& filterIndex) override;
  void ShowMessage(const std::string& text) override;
  void ShowError(const std::string& text) override;
  void ProgressShow() override;
  void ProgressStart(int maximum) override;
  void ProgressRow(int position) override;
  void ProgressHide() override;
  void CommandsChanged() override;
  void SlotChanged(int slot) override;
  void WorkStarted() override;
  void WorkEnded() override;
  void RunWork(const std::function<void()>& work) override;

protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;

private:
  void FormCreate();
  // Puts the window, frame included, inside the screen's available area.
  void PlaceOnScreen();
  void CreateComponents();
  void CreateMenu();
  void CreateDialogs();
  // Runs a file dialog; drops are refused while it runs and closes.
  TDialogAnswer RunDialog(QFileDialog& dialog);
  // Runs a command through the shell's one error wrapper.
  void Run(const std::function<void()>& command);

  // Shows the progress the work has reported so far.
  void ShowProgress();

  TForm2& FForm2;  // not owned
  TShell FShell{*this};
  std::unique_ptr<TDialogs> FDialogs;
  bool FPlacedWithFrame = false;          // placed again once the window manager's frame was known
  bool FDialogRunning = false;            // a file dialog is up or just closing: drops wait for the command
  int FWorkDepth = 0;                     // commands' work started and not ended
  bool FWorkRunning = false;              // RunWork's thread is running
  bool FCloseAfterWork = false;           // the window was asked to close while work ran
  std::atomic<int> FProgressPosition{0};  // the rows the work has reported, from its thread
};

// Sets up the application as the program starts it: its title, the Japanese translation of Qt's own
// texts and the substitute of the designed font.
void SetUpApplication();
// The least client area before it scrolls: the group box, and a strip of the result area with its scroll bar.
extern const QSize kMinimumClient;
// Where a window of this outer size stands in an available area: centred on each axis where it fits, at the
// area's start on an axis where it does not, so its title bar and menus are always on the screen.
QPoint PlaceInside(const QSize& outer, const QRect& area);
// The two 16 x 16 images of ImageList1, drawn here, and the program's own icon, drawn from its SVG.
QIcon FolderIcon(bool grey);
QIcon ProgramIcon();
