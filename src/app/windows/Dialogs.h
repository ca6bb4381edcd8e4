#pragma once
// TDialogs: runs the file dialogs and message boxes of the windows. The windows own the dialogs and
// read what was chosen; tests put a replacement here that answers from a queue without showing anything.

#include <QMessageBox>
#include <QSize>
#include <QString>

class QFileDialog;
class QWidget;

struct TDialogAnswer {
  bool Accepted = false;
  QString FileName;
  QString NameFilter;  // the chosen filter entry's text
};

class TDialogs {
public:
  virtual ~TDialogs() = default;
  virtual TDialogAnswer Execute(QFileDialog& dialog) = 0;
  // A simple box with an OK button, titled with the application title.
  virtual void Message(QWidget* parent, const QString& text, QMessageBox::Icon icon) = 0;
};

// Makes a file dialog Qt's own one, whatever the desktop offers (a desktop's dialog speaks the desktop's
// language), and has it speak Japanese like the rest of the interface: sizes, dates and the type of a folder in
// Japanese, every column wide enough for its texts, the list of places wide enough for their names.
void PrepareFileDialog(QFileDialog& dialog);

// The size of a file dialog where the screen has room for it.
inline constexpr QSize kFileDialogSize(860, 520);
// Makes a file dialog no larger than the available area of its window's screen, frame included.
void FitFileDialog(QFileDialog& dialog);

// Takes a dialog that has been answered off the screen with everything it opened (its name field's
// completion list). When work follows, the window under it is drawn again before that work starts.
void CloseDialog(QFileDialog& dialog, bool workFollows);

// The real dialogs: modal, on the screen.
class TScreenDialogs : public TDialogs {
public:
  TDialogAnswer Execute(QFileDialog& dialog) override;
  void Message(QWidget* parent, const QString& text, QMessageBox::Icon icon) override;
};
