#pragma once
// TForm2: the progress window of compositing. It is a top-level window of its own (not a child of the
// main window, which is disabled meanwhile), frameless and always on top, centred on the screen.

#include <QWidget>

class QLabel;
class QProgressBar;

class TForm2 : public QWidget {
  Q_OBJECT
public:
  TForm2();

  QLabel* Label1 = nullptr;
  QProgressBar* ProgressBar1 = nullptr;

  // Shows the window centred on the screen's available area.
  void ShowCentred();
  // While set, the window refuses to close (Alt+F4 included).
  void SetBusy(bool value) { FBusy = value; }

protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

private:
  bool FBusy = false;
};
