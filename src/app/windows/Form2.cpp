/*
 * Builds a fixed-size window with a 0 to 100 bar above a text, and tells Qt how to present it to
 * assistive tools. FBusy alone decides whether a close event goes through.
 */
#include "app/windows/Form2.h"

#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>

#include "app/AppTexts.h"

namespace {

// A screen reader knows the progress window as a dialog named by its text; the label inside says it too.
QAccessibleInterface* ProgressWindowAccessible(const QString& className, QObject* object)
{
  if (className == QLatin1String("TForm2") && object != nullptr && object->isWidgetType())
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Dialog);
  // Null makes Qt ask the next factory, so other widgets keep their own interfaces.
  return nullptr;
}

}  // namespace

TForm2::TForm2() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
  // The static initialiser runs once per process, so further windows do not register the factory
  // again.
  static const bool installed = [] {
    QAccessible::installFactory(ProgressWindowAccessible);
    return true;
  }();
  (void)installed;
  setObjectName("Form2");
  setFixedSize(561, 84);
  QFont font(QString::fromUtf8(AppText::SFontName));
  font.setPixelSize(12);
  setFont(font);
  setAutoFillBackground(true);

  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setGeometry(8, 8, 537, 25);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setAccessibleName(QString::fromUtf8(AppText::SPleaseWait));
  setAccessibleName(QString::fromUtf8(AppText::SPleaseWait));

  Label1 = new QLabel(QString::fromUtf8(AppText::SPleaseWait), this);
  Label1->setObjectName("Label1");
  QFont big = font;
  big.setPixelSize(24);
  Label1->setFont(big);
  Label1->setGeometry(168, 48, 193, 24);
  // Replaces the 193 by 24 size with one that fits the text; the position stays.
  Label1->adjustSize();
}

void TForm2::ShowCentred()
{
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen != nullptr) {
    const QRect area = screen->availableGeometry();
    // In a 1920 by 1080 area at 0, 0 the centre is 959, 539, so the corner goes to 679, 497.
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
  show();
}

void TForm2::keyPressEvent(QKeyEvent* event)
{
  // Alt+F4 is swallowed; every other key passes on.
  if (event->key() == Qt::Key_F4 && (event->modifiers() & Qt::AltModifier)) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TForm2::closeEvent(QCloseEvent* event)
{
  // An ignored close event leaves the window open; hide() sends none, so it works even while busy.
  if (FBusy)
    event->ignore();
  else
    QWidget::closeEvent(event);
}
