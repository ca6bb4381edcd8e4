// The windows under the offscreen platform: every component, the menus, the dialogs' settings, drops,
// the enabled commands through a whole use and the window's recovery after a compositing error.
// Dialogs and message boxes answer from a queue, so nothing blocks.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <deque>
#include <filesystem>
#include <fstream>

#include <utime.h>

#include "ShellFixture.h"
#include "app/AppTexts.h"
#include "app/ImageFiles.h"
#include "app/ImageFormats.h"
#include "app/windows/Form1.h"
#include "app/windows/Form2.h"
#include "app/windows/ImageView.h"
#include "platform/Exceptions.h"

namespace {

class TQtEnvironment : public ::testing::Environment {
public:
  void SetUp() override
  {
    static int argc = 1;
    static char name[] = "gui_tests";
    static char* argv[] = {name, nullptr};
    // Whatever Qt might keep in the user's configuration, the tests keep it in a folder of their own.
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(FConfig.Folder().string()));
    // A screen with room for the window at its designed size (the offscreen platform's own is 800 x 600).
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen") {
      const std::string screens = (FConfig.Folder() / "screens.json").string();
      std::ofstream(screens) << R"({"screens": [{"name": "large", "x": 0, "y": 0, "width": 1280, "height": 1024,)"
                             << R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
      qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString("offscreen:configfile=" + screens));
    }
    FApplication = std::make_unique<QApplication>(argc, argv);
    SetUpApplication();
  }
  void TearDown() override { FApplication.reset(); }

private:
  TTempFolder FConfig;
  std::unique_ptr<QApplication> FApplication;
};

[[maybe_unused]] ::testing::Environment* const kQt = ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

// The cursor the application shows over its windows now: Qt::ArrowCursor when none is set.
Qt::CursorShape CursorShown()
{
  const QCursor* cursor = QApplication::overrideCursor();
  return cursor == nullptr ? Qt::ArrowCursor : cursor->shape();
}

struct TShownMessage {
  QString Text;
  QMessageBox::Icon Icon;
  Qt::CursorShape Cursor = Qt::ArrowCursor;
};

class TQueuedDialogs : public TDialogs {
public:
  std::deque<TDialogAnswer> Answers;
  std::vector<QString> DialogsRun;
  std::vector<TShownMessage> Messages;

  TDialogAnswer Execute(QFileDialog& dialog) override
  {
    DialogsRun.push_back(dialog.objectName());
    if (Answers.empty())
      return {};
    TDialogAnswer answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
  void Message(QWidget*, const QString& text, QMessageBox::Icon icon) override
  {
    Messages.push_back({text, icon, CursorShown()});
  }
};

QString Q(const char* text)
{
  return QString::fromUtf8(text);
}
QString Q(const std::string& text)
{
  return QString::fromStdString(text);
}

class WindowTest : public ::testing::Test {
protected:
  WindowTest()
  {
    auto dialogs = std::make_unique<TQueuedDialogs>();
    Dialogs = dialogs.get();
    Form1.SetDialogs(std::move(dialogs));
    Form1.show();
  }

  void Open(QPushButton* button, const std::string& file)
  {
    Dialogs->Answers.push_back({true, Q(file), Q(OpenFilterName())});
    button->click();
  }

  void Drop(const QList<QUrl>& urls)
  {
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(400, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&Form1, &enter);
    if (!enter.isAccepted())
      return;
    QDropEvent drop(QPointF(400, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&Form1, &drop);
  }

  // The enabled state of every command, in a fixed order: Button1..4, Open1, Open2, Save1, velmo1,
  // the seven effects, Exit1.
  std::vector<bool> Enabled()
  {
    return {Form1.Button1->isEnabled(),  Form1.Button2->isEnabled(), Form1.Button3->isEnabled(),
            Form1.Button4->isEnabled(),  Form1.Open1->isEnabled(),   Form1.Open2->isEnabled(),
            Form1.Save1->isEnabled(),    Form1.velmo1->isEnabled(),  Form1.mozaiku1->isEnabled(),
            Form1.mozaiku2->isEnabled(), Form1.sepia1->isEnabled(),  Form1.monokuro1->isEnabled(),
            Form1.bokasi1->isEnabled(),  Form1.hanten1->isEnabled(), Form1.negative1->isEnabled(),
            Form1.Exit1->isEnabled()};
  }

  TForm2 Form2;
  TForm1 Form1{Form2};
  TQueuedDialogs* Dialogs = nullptr;  // owned by Form1
  TTempFolder Temp;
};

const std::vector<bool> kStart = {true,  false, false, false, true,  false, false, false,
                                  false, false, false, false, false, false, false, true};
const std::vector<bool> kFirstOpen = {true,  true,  false, false, true,  true,  false, false,
                                      false, false, false, false, false, false, false, true};
const std::vector<bool> kBothOpen = {true,  true,  false, true,  true,  true,  false, true,
                                     false, false, false, false, false, false, false, true};
const std::vector<bool> kCompositing = {false, false, false, false, false, false, false, false,
                                        false, false, false, false, false, false, false, true};
const std::vector<bool> kResult = std::vector<bool>(16, true);

}  // namespace

TEST_F(WindowTest, ComponentsHaveTheirNamesPlacesAndCaptions)
{
  EXPECT_EQ(Form1.objectName(), "Form1");
  EXPECT_EQ(Form1.windowTitle(), "Duomira");
  EXPECT_EQ(Form1.centralWidget()->size(), QSize(880, 665));
  EXPECT_EQ(Form1.font().family(), Q(AppText::SFontName));
  EXPECT_EQ(Form1.font().pixelSize(), 12);
  EXPECT_EQ(QFontInfo(Form1.font()).family(), "IPAPGothic");

  struct TCase {
    const char* Name;
    QRect Geometry;
    const char* Parent;
  };
  const TCase cases[] = {
      {"GroupBox1", QRect(8, 0, 857, 177), "ClientArea"},
      {"Button1", QRect(8, 8, 137, 33), "GroupBox1"},
      {"Button2", QRect(8, 48, 137, 33), "GroupBox1"},
      {"Button3", QRect(8, 88, 137, 33), "GroupBox1"},
      {"Button4", QRect(8, 128, 137, 33), "GroupBox1"},
      {"Edit1", QRect(152, 16, 417, 20), "GroupBox1"},
      {"Edit2", QRect(152, 48, 417, 20), "GroupBox1"},
      {"Label1", QRect(160, 80, 33, 21), "GroupBox1"},
      {"Label2", QRect(160, 112, 33, 21), "GroupBox1"},
      {"Image4", QRect(576, 16, 129, 129), "GroupBox1"},
      {"Image5", QRect(712, 16, 129, 129), "GroupBox1"},
      {"ScrollBox1", QRect(0, 184, 880, 481), "ClientArea"},
      {"TurboImage1", QRect(0, 0, 185, 65), "qt_scrollarea_viewport"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto* widget = Form1.findChild<QWidget*>(c.Name);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->geometry(), c.Geometry);
    EXPECT_EQ(widget->parentWidget()->objectName(), c.Parent);
  }
  EXPECT_EQ(Form1.GroupBox1->title(), "");
  EXPECT_EQ(Form1.Button1->text(), Q(AppText::SOpenFirst));
  EXPECT_EQ(Form1.Button2->text(), "2枚目を開く(&O)");
  EXPECT_EQ(Form1.Button3->text(), "保存(&S)");
  EXPECT_EQ(Form1.Button4->text(), "合成(&T)");
  EXPECT_EQ(Form1.Label1->text(), "");
  EXPECT_EQ(Form1.Label2->text(), "");
  EXPECT_EQ(Form1.Label1->font().pixelSize(), 21);
  EXPECT_EQ(Form1.Edit1->text(), "");
  EXPECT_TRUE(Form1.Edit1->isReadOnly());
  EXPECT_TRUE(Form1.Edit2->isReadOnly());
  EXPECT_EQ(Enabled(), kStart);
  EXPECT_TRUE(Form1.acceptDrops());

  // The window may be resized: the scroll box follows it.
  Form1.resize(1000, 800);
  QCoreApplication::processEvents();
  EXPECT_EQ(Form1.ScrollBox1->geometry(), QRect(0, 184, 1000, Form1.centralWidget()->height() - 184));
}

TEST_F(WindowTest, MenusHoldTheirItemsInOrder)
{
  const QList<QAction*> bar = Form1.menuBar()->actions();
  ASSERT_EQ(bar.size(), 2);
  EXPECT_EQ(bar[0]->text(), "ファイル(&F)");
  EXPECT_EQ(bar[1]->text(), "画像(&P)");
  struct TItem {
    const char* Name;
    const char* Caption;  // nullptr: a separator
  };
  const TItem fileItems[] = {{"Open1", "1枚目を開く(&O)"},
                             {"Open2", "2枚目を開く(&O)"},
                             {"N2", nullptr},
                             {"Save1", "保存(&S)"},
                             {"N1", nullptr},
                             {"Exit1", "終了(&E)"}};
  const TItem pictureItems[] = {
      {"velmo1", "合成(&T)"},        {"N4", nullptr},          {"mozaiku1", "モザイク1(&M)"},
      {"mozaiku2", "モザイク2(&M)"}, {"sepia1", "セピア(&S)"}, {"monokuro1", "モノクロ(&M)"},
      {"bokasi1", "ぼかす(&B)"},     {"hanten1", "反転(&H)"},  {"negative1", "ネガティブ反転(&N)"}};
  auto check = [](QMenu* menu, const auto& items) {
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), qsizetype(std::size(items)));
    for (std::size_t i = 0; i < std::size(items); ++i) {
      SCOPED_TRACE(items[i].Name);
      EXPECT_EQ(actions[qsizetype(i)]->objectName(), items[i].Name);
      EXPECT_EQ(actions[qsizetype(i)]->isSeparator(), items[i].Caption == nullptr);
      if (items[i].Caption != nullptr) {
        EXPECT_EQ(actions[qsizetype(i)]->text(), QString::fromUtf8(items[i].Caption));
      }
    }
  };
  check(Form1.file1, fileItems);
  check(Form1.N3, pictureItems);
  // Open1 shows the folder, Open2 its grey twin until a first image is open; no other item has an image.
  EXPECT_EQ(Form1.Open1->icon().cacheKey(), Form1.ImageList1[0].cacheKey());
  EXPECT_EQ(Form1.Open2->icon().cacheKey(), Form1.ImageList1[1].cacheKey());
  EXPECT_TRUE(Form1.Save1->icon().isNull());
  EXPECT_TRUE(Form1.velmo1->icon().isNull());
  const QImage folder = Form1.ImageList1[0].pixmap(16, 16).toImage();
  const QImage grey = Form1.ImageList1[1].pixmap(16, 16).toImage();
  EXPECT_EQ(folder.size(), QSize(16, 16));
  const QColor front = folder.pixelColor(8, 10), greyFront = grey.pixelColor(8, 10);
  EXPECT_GT(front.red(), front.blue() + 100);    // yellow
  EXPECT_EQ(greyFront.red(), greyFront.blue());  // grey
}

TEST_F(WindowTest, DialogsKeepTheirFiltersAndOptions)
{
  for (QFileDialog* dialog : {Form1.OpenDialog1, Form1.OpenDialog2}) {
    EXPECT_EQ(dialog->nameFilters(), QStringList{"画像ファイル (*.bmp *.jpg *.jpeg *.png *.gif)"});
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(dialog->defaultSuffix(), "");
  }
  EXPECT_NE(Form1.OpenDialog1, Form1.OpenDialog2);
  EXPECT_EQ(Form1.SaveDialog1->nameFilters(),
            (QStringList{"BMPファイル (*.bmp)", "JPEGファイル (*.jpg)", "PNGファイル (*.png)", "GIFファイル (*.gif)"}));
  EXPECT_EQ(Form1.SaveDialog1->selectedNameFilter(), "BMPファイル (*.bmp)");
  EXPECT_TRUE(Form1.SaveDialog1->testOption(QFileDialog::DontConfirmOverwrite));
  EXPECT_EQ(Form1.SaveDialog1->defaultSuffix(), "");
}

// The width a tree view's column needs for its texts (a protected member of the view).
struct TColumnWidths : QTreeView {
  using QTreeView::sizeHintForColumn;
};
constexpr int (QTreeView::*kWidthOfTexts)(int) const = &TColumnWidths::sizeHintForColumn;

// The tests run in whatever locale the process has (LANG=C on most builders): the dialogs still show sizes,
// dates and the type of a folder in Japanese, and every column is wide enough for its texts.
TEST_F(WindowTest, DialogsSpeakJapaneseInAnyLocaleWithRoomForTheirColumns)
{
  EXPECT_EQ(QLocale().language(), QLocale::Japanese);
  std::filesystem::create_directory(Temp.Path("サブフォルダ"));
  WriteText(Temp.Path("small.png"), std::string("\x89PNG\r\n\x1a\n") + std::string(492, 'x'));  // 500 bytes
  WriteText(Temp.Path("large.bin"), std::string(2000, 'x'));
  // All modified on 5 March 2024 at 14:07 local time.
  const utimbuf aMinute{QDateTime(QDate(2024, 3, 5), QTime(14, 7)).toSecsSinceEpoch(),
                        QDateTime(QDate(2024, 3, 5), QTime(14, 7)).toSecsSinceEpoch()};
  for (const char* name : {"small.png", "large.bin", "サブフォルダ"})
    ASSERT_EQ(::utime(Temp.Path(name).c_str(), &aMinute), 0);

  for (QFileDialog* dialog : {Form1.OpenDialog1, Form1.OpenDialog2, Form1.SaveDialog1}) {
    SCOPED_TRACE(dialog->objectName().toStdString());
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    auto* details = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(details, nullptr);
    dialog->setNameFilter(QStringLiteral("*"));
    dialog->setDirectory(Q(Temp.Folder().string()));
    dialog->show();
    // The file system model fills itself from a thread of its own.
    for (int i = 0; i < 500 && details->model()->rowCount(details->rootIndex()) < 3; ++i) {
      QCoreApplication::processEvents();
      QThread::msleep(10);
    }
    QCoreApplication::processEvents();
    ASSERT_EQ(details->model()->rowCount(details->rootIndex()), 3);
    auto row = [&](const char* name) {
      for (int r = 0; r < 3; ++r)
        if (details->model()->index(r, 0, details->rootIndex()).data().toString() == Q(name))
          return r;
      return -1;
    };
    auto text = [&](const char* name, int column) {
      return details->model()->index(row(name), column, details->rootIndex()).data().toString().toStdString();
    };
    struct TRow {
      const char* Name;
      const char* Size;
      const char* Type;
    };
    for (const TRow& r : {TRow{"サブフォルダ", "", "フォルダ"}, TRow{"small.png", "500 バイト", "PNG 画像"},
                          TRow{"large.bin", "1.95 KiB", nullptr}}) {
      SCOPED_TRACE(r.Name);
      ASSERT_GE(row(r.Name), 0);
      EXPECT_EQ(text(r.Name, 1), r.Size);
      if (r.Type != nullptr) {
        EXPECT_EQ(text(r.Name, 2), r.Type);
      }
      EXPECT_EQ(text(r.Name, 3), "2024/03/05 14:07");
    }
    for (int column = 0; column < 4; ++column)
      EXPECT_GE(details->header()->sectionSize(column), (details->*kWidthOfTexts)(column)) << "column " << column;
    // Sizes sort by their values, not by their texts ("1.95 KiB" would come before "500 バイト").
    details->sortByColumn(1, Qt::AscendingOrder);
    QCoreApplication::processEvents();
    EXPECT_LT(row("small.png"), row("large.bin"));
    details->sortByColumn(1, Qt::DescendingOrder);
    QCoreApplication::processEvents();
    EXPECT_GT(row("small.png"), row("large.bin"));
    dialog->hide();
  }
}

TEST_F(WindowTest, ProgressWindowIsItsOwnFramelessTopWindow)
{
  EXPECT_EQ(Form2.objectName(), "Form2");
  EXPECT_EQ(Form2.parentWidget(), nullptr);
  EXPECT_TRUE(Form2.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(Form2.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(Form2.windowType(), Qt::Tool);
  EXPECT_EQ(Form2.size(), QSize(561, 84));
  EXPECT_FALSE(Form2.isVisible());
  EXPECT_EQ(Form2.Label1->text(), "少々お待ちください");
  EXPECT_EQ(Form2.Label1->pos(), QPoint(168, 48));
  EXPECT_EQ(Form2.Label1->font().pixelSize(), 24);
  EXPECT_EQ(Form2.ProgressBar1->geometry(), QRect(8, 8, 537, 25));

  // Alt+F4 is swallowed, other keys pass; while busy the window refuses to close.
  QKeyEvent altF4(QEvent::KeyPress, Qt::Key_F4, Qt::AltModifier);
  QCoreApplication::sendEvent(&Form2, &altF4);
  EXPECT_TRUE(altF4.isAccepted());
  Form2.SetBusy(true);
  Form2.show();
  EXPECT_FALSE(Form2.close());
  Form2.SetBusy(false);
  EXPECT_TRUE(Form2.close());
}

TEST_F(WindowTest, DropsTakeTheFirstLocalFile)
{
  const std::string a = WriteBmp(Temp.Path("a.bmp"), 3, 2, RGB(1, 2, 3));
  const std::string b = WriteBmp(Temp.Path("b.bmp"), 5, 4, RGB(4, 5, 6));
  const std::string c = WriteBmp(Temp.Path("c.bmp"), 7, 6, RGB(7, 8, 9));
  // A comment line of a uri-list can arrive as a URL that is no file: it is skipped.
  Drop({QUrl(QStringLiteral("#comment")), QUrl::fromLocalFile(Q(a)), QUrl::fromLocalFile(Q(b))});
  EXPECT_EQ(Form1.Edit1->text(), Q(a));
  EXPECT_EQ(Form1.Label1->text(), "1枚目の画像 横=3 縦=2");
  EXPECT_EQ(Form1.Edit2->text(), "");
  Drop({QUrl::fromLocalFile(Q(c)), QUrl::fromLocalFile(Q(b))});
  EXPECT_EQ(Form1.Edit2->text(), Q(c));
  EXPECT_EQ(Form1.Label2->text(), "2枚目の画像 横=7 縦=6");
  EXPECT_GT(Form1.Label2->width(), 33);  // the label grows with its text
  // A folder does nothing and says nothing.
  Drop({QUrl::fromLocalFile(Q(Temp.Folder().string()))});
  EXPECT_EQ(Form1.Edit2->text(), Q(c));
  EXPECT_TRUE(Dialogs->Messages.empty());
  EXPECT_EQ(Enabled(), kBothOpen);
}

TEST_F(WindowTest, CommandsThroughAWholeUse)
{
  const std::string a = WriteBmp(Temp.Path("a.bmp"), 300, 200, RGB(200, 100, 50));
  const std::string b = WriteJpeg(Temp.Path("b.jpg"), 100, 400, RGB(0, 0, 0));
  Open(Form1.Button1, a);
  EXPECT_EQ(Enabled(), kFirstOpen);
  EXPECT_EQ(Form1.Open2->icon().cacheKey(), Form1.ImageList1[0].cacheKey());
  Form1.Open2->trigger();  // cancelled: nothing happens
  EXPECT_EQ(Enabled(), kFirstOpen);
  Open(Form1.Button2, b);
  EXPECT_EQ(Enabled(), kBothOpen);
  EXPECT_EQ(Dialogs->DialogsRun, (std::vector<QString>{"OpenDialog1", "OpenDialog2", "OpenDialog2"}));

  // While compositing runs: the progress window shows, the main window and its commands are off,
  // drops and closing are refused.
  bool checked = false;
  QTimer::singleShot(0, [&] {
    checked = true;
    EXPECT_TRUE(Form2.isVisible());
    EXPECT_FALSE(Form1.isEnabled());
    EXPECT_EQ(Enabled(), kCompositing);
    EXPECT_FALSE(Form1.acceptDrops());
    EXPECT_FALSE(Form1.close());
    EXPECT_FALSE(Form2.close());
    EXPECT_EQ(Form2.ProgressBar1->maximum(), 400);
  });
  Form1.Button4->click();
  EXPECT_TRUE(checked);
  EXPECT_FALSE(Form2.isVisible());
  EXPECT_TRUE(Form1.isEnabled());
  EXPECT_TRUE(Form1.acceptDrops());
  EXPECT_EQ(Enabled(), kResult);
  EXPECT_EQ(Form2.ProgressBar1->value(), 400);
  // The result view takes the result's size inside the scroll box and shows its pixels.
  EXPECT_EQ(Form1.TurboImage1->size(), QSize(300, 400));
  EXPECT_EQ(Form1.TurboImage1->Shown().pixel(0, 0), qRgb(100, 50, 25));
  EXPECT_EQ(Form1.TurboImage1->Shown().pixel(299, 399), qRgb(255, 255, 255));
  EXPECT_EQ(Form1.TurboImage1->Shown().pixel(150, 100), qRgb(227, 177, 152));  // first only

  Form1.negative1->trigger();
  EXPECT_EQ(Form1.TurboImage1->Shown().pixel(0, 0), qRgb(155, 205, 230));
  Dialogs->Answers.push_back({true, Q(Temp.Path("result")), "JPEGファイル (*.jpg)"});
  Form1.Save1->trigger();
  EXPECT_EQ(ReadText(Temp.Path("result.jpg")).substr(0, 2), "\xFF\xD8");
  Dialogs->Answers.push_back({true, Q(Temp.Path("result.bmp")), "BMPファイル (*.bmp)"});
  Form1.Button3->click();
  EXPECT_EQ(ReadText(Temp.Path("result.bmp")).substr(0, 2), "BM");
  EXPECT_EQ(Enabled(), kResult);

  // Re-opening keeps every command and the result.
  Open(Form1.Button1, b);
  EXPECT_EQ(Enabled(), kResult);
  EXPECT_EQ(Form1.Edit1->text(), Q(b));
  EXPECT_EQ(Form1.TurboImage1->Shown().pixel(0, 0), qRgb(155, 205, 230));
  EXPECT_TRUE(Dialogs->Messages.empty());

  Form1.Exit1->trigger();
  EXPECT_FALSE(Form1.isVisible());
}

TEST_F(WindowTest, BusyCursorDuringTheWorkAndTheNormalOneForMessagesAndAfter)
{
  std::vector<Qt::CursorShape> seen;
  QObject::connect(Form1.Edit1, &QLineEdit::textChanged, [&] { seen.push_back(CursorShown()); });
  QObject::connect(Form2.ProgressBar1, &QProgressBar::valueChanged, [&] { seen.push_back(CursorShown()); });
  const std::string a = WriteBmp(Temp.Path("a.bmp"), 30, 20, RGB(1, 2, 3));
  Open(Form1.Button1, a);
  Open(Form1.Button2, a);
  Form1.Button4->click();
  ASSERT_GE(seen.size(), 2u);
  for (Qt::CursorShape shape : seen)
    EXPECT_EQ(shape, Qt::WaitCursor);
  EXPECT_EQ(CursorShown(), Qt::ArrowCursor);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  Open(Form1.Button1, WriteText(Temp.Path("broken.png"), "no picture"));
  Dialogs->Answers.push_back({true, Q(Temp.Path("no/such/folder/out")), "BMPファイル (*.bmp)"});
  Form1.Button3->click();
  ASSERT_EQ(Dialogs->Messages.size(), 2u);
  EXPECT_EQ(Dialogs->Messages[0].Cursor, Qt::ArrowCursor);
  EXPECT_EQ(Dialogs->Messages[1].Icon, QMessageBox::Critical);
  EXPECT_EQ(Dialogs->Messages[1].Cursor, Qt::ArrowCursor);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // A message that comes while work is still under way shows the normal cursor too, and the busy one
  // comes back after it.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  Form1.ShowError("x");
  EXPECT_EQ(Dialogs->Messages.back().Cursor, Qt::ArrowCursor);
  EXPECT_EQ(CursorShown(), Qt::WaitCursor);
  QApplication::restoreOverrideCursor();
}

TEST_F(WindowTest, EveryControlHasAnAccessibleNameInTheWindowsOwnWords)
{
  const struct {
    QWidget* Control;
    QAccessible::Role Role;
    const char* Name;
  } cases[] = {
      {Form1.Button1, QAccessible::Button, "1枚目を開く(O)"},
      {Form1.Button4, QAccessible::Button, "合成(T)"},
      {Form1.Edit1, QAccessible::EditableText, "1枚目の画像のファイル名"},
      {Form1.Edit2, QAccessible::EditableText, "2枚目の画像のファイル名"},
      {Form1.Image4, QAccessible::Graphic, "1枚目の画像"},
      {Form1.Image5, QAccessible::Graphic, "2枚目の画像"},
      {Form1.ScrollBox1, QAccessible::Client, "合成の結果"},
      {Form1.OpenDialog1, QAccessible::Dialog, "1枚目を開く"},
      {Form1.OpenDialog2, QAccessible::Dialog, "2枚目を開く"},
      {Form1.SaveDialog1, QAccessible::Dialog, "保存"},
      {Form2.ProgressBar1, QAccessible::ProgressBar, "少々お待ちください"},
      {&Form2, QAccessible::Dialog, "少々お待ちください"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Control->objectName().toStdString());
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(c.Control);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), c.Role);
    EXPECT_EQ(accessible->text(QAccessible::Name), Q(c.Name));
  }
  // The result is named once: the picture inside the scroll area is not named again.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(Form1.TurboImage1)->text(QAccessible::Name), QString());
  // Both open buttons list their key, the repeated one too.
  for (QPushButton* button : {Form1.Button1, Form1.Button2}) {
    QAccessibleActionInterface* actions = QAccessible::queryAccessibleInterface(button)->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_EQ(actions->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    EXPECT_EQ(actions->keyBindingsForAction(QAccessibleActionInterface::pressAction()), QStringList{"Alt+O"})
        << button->objectName().toStdString();
  }
  // No visible text changed: the dialogs keep Qt's titles.
  EXPECT_EQ(Form1.OpenDialog1->windowTitle(), Form1.OpenDialog2->windowTitle());
}

TEST_F(WindowTest, MessagesAndErrorsAreShownAndTheWindowComesBack)
{
  Open(Form1.Button1, WriteText(Temp.Path("x.tif"), "tiff"));
  Open(Form1.Button1, WriteText(Temp.Path("x.bmp"), "broken"));
  Open(Form1.Button1, WriteBmp(Temp.Path("wide.bmp"), 20000, 1, RGB(1, 1, 1), pf8bit));
  Open(Form1.Button2, WriteBmp(Temp.Path("tall.bmp"), 1, 20000, RGB(1, 1, 1), pf8bit));
  Form1.velmo1->trigger();  // the result would be too large
  ASSERT_EQ(Dialogs->Messages.size(), 3u);
  EXPECT_EQ(Dialogs->Messages[0].Text, "対応していないファイルです");
  EXPECT_EQ(Dialogs->Messages[0].Icon, QMessageBox::NoIcon);
  EXPECT_EQ(Dialogs->Messages[1].Text, "ファイルを開くのに失敗しました");
  EXPECT_EQ(Dialogs->Messages[2].Text, Q(PlatformText::SImageTooLarge));
  EXPECT_EQ(Dialogs->Messages[2].Icon, QMessageBox::Critical);
  EXPECT_FALSE(Form2.isVisible());
  EXPECT_TRUE(Form1.isEnabled());
  EXPECT_TRUE(Form1.acceptDrops());
  EXPECT_EQ(Enabled(), kBothOpen);
  EXPECT_TRUE(Form1.close());
}

TEST(WindowPlace, CentredWhereItFitsAtTheStartOfTheAreaWhereItDoesNot)
{
  const struct {
    QSize Outer;
    QRect Area;
    QPoint Expected;
  } cases[] = {
      {{882, 708}, {0, 0, 1280, 1024}, {199, 158}},    // fits: centred
      {{882, 708}, {0, 0, 1024, 600}, {71, 0}},        // too tall: at the top, centred across
      {{882, 708}, {0, 0, 800, 1024}, {0, 158}},       // too wide: at the left, centred down
      {{882, 708}, {0, 0, 800, 600}, {0, 0}},          // too large: top-left
      {{882, 708}, {0, 30, 1024, 570}, {71, 30}},      // below a panel: the available area's top
      {{882, 708}, {1280, 0, 1024, 768}, {1351, 30}},  // a second screen to the right
      {{1024, 600}, {0, 0, 1024, 600}, {0, 0}},        // exactly the area
  };
  for (const auto& c : cases)
    EXPECT_EQ(PlaceInside(c.Outer, c.Area), c.Expected) << c.Area.width() << "x" << c.Area.height();
}

TEST(KeepsNoSettings, QtsOwnSettingsCannotBeWritten)
{
  QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
  settings.setValue(QStringLiteral("FileDialog/history"), QStringList{QStringLiteral("/tmp")});
  settings.sync();
  EXPECT_NE(settings.status(), QSettings::NoError);
  EXPECT_FALSE(QFileInfo::exists(settings.fileName())) << settings.fileName().toStdString();
}

namespace {

// The thumbnail as the window drew it when it painted the whole picture stretched on every paint.
class TWholePictureThumbnail : public QWidget {
public:
  explicit TWholePictureThumbnail(const TBitmap& bitmap)
      : FWhole(bitmap.GetWidth(), bitmap.GetHeight(), QImage::Format_RGB32)
  {
    for (int y = 0; y < bitmap.GetHeight(); ++y)
      ReadRowBGRA(*bitmap.GetImage(), y, FWhole.scanLine(y));
    resize(129, 129);
  }

protected:
  void paintEvent(QPaintEvent*) override
  {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), FWhole);
  }

private:
  QImage FWhole;
};

// A picture of varied pixels: gradients crossed with a pattern, so any difference in scaling shows.
std::unique_ptr<TBitmap> Varied(int width, int height, TPixelFormat format)
{
  auto bitmap = std::make_unique<TBitmap>(width, height, format);
  const int bytes = bitmap->GetBitsPerPixel() / 8;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = bitmap->ScanLine(y);
    for (int x = 0; x < width; ++x)
      for (int b = 0; b < std::min(bytes, 3); ++b)
        row[bytes * x + b] = std::uint8_t(x * (3 + b) + y * (5 - b) + ((x ^ y) & 0x1F) * b);
  }
  return bitmap;
}

}  // namespace

// A thumbnail keeps the picture scaled once to its size; the slot's two pictures share one bitmap. A picture
// smaller than the thumbnail on an axis is enlarged with exactly the pixels the window showed when it scaled
// the whole picture on every paint. A larger one is averaged over the areas of its own rows: a picture of
// 129 x 129 blocks of one colour each gives each block's colour, whatever its format.
TEST_F(WindowTest, ThumbnailsKeepTheScaledPicture)
{
  const struct {
    int Width, Height;
    TPixelFormat Format;
  } enlarged[] = {{40, 30, pf24bit}, {1, 1, pf24bit}, {2000, 3, pf24bit}, {100, 300, pf8bit}};
  for (const auto& c : enlarged) {
    SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height) + " " + std::to_string(int(c.Format)));
    const std::string file = Temp.Path("varied.bmp");
    Varied(c.Width, c.Height, c.Format)->SaveToFile(file);
    Open(Form1.Button1, file);
    ASSERT_TRUE(Dialogs->Messages.empty());
    const TBitmap& full = Form1.Shell().Image1().Picture().Bitmap();
    TWholePictureThumbnail before(full);
    EXPECT_EQ(Form1.Image4->grab().toImage().convertToFormat(QImage::Format_RGB32),
              before.grab().toImage().convertToFormat(QImage::Format_RGB32));
    EXPECT_EQ(Form1.Image4->Shown().size(), QSize(129, 129));
    EXPECT_EQ(Form1.Shell().Image4().Picture().Bitmap().GetImage(), full.GetImage());
  }

  const struct {
    int BlockWidth, BlockHeight;
    TPixelFormat Format;
    const char* Name;
  } shrunk[] = {{7, 5, pf24bit, "blocks.bmp"},
                {3, 8, pf32bit, "blocks.bmp"},
                {1, 1, pf24bit, "blocks.png"},
                {2, 3, pf8bit, "blocks.bmp"}};
  auto colour = [](int bx, int by) { return qRgb((bx ^ by) * 3 % 256, (bx * 5 + by * 91) % 256, by < 64 ? 255 : 0); };
  for (const auto& c : shrunk) {
    SCOPED_TRACE(std::to_string(c.BlockWidth) + "x" + std::to_string(c.BlockHeight) + " " + c.Name);
    TBitmap blocks(129 * c.BlockWidth, 129 * c.BlockHeight, pf24bit);
    for (int y = 0; y < blocks.GetHeight(); ++y)
      for (int x = 0; x < blocks.GetWidth(); ++x) {
        const QRgb rgb = colour(x / c.BlockWidth, y / c.BlockHeight);
        std::uint8_t* p = blocks.ScanLine(y) + 3 * x;
        p[0] = std::uint8_t(qBlue(rgb));
        p[1] = std::uint8_t(qGreen(rgb));
        p[2] = std::uint8_t(qRed(rgb));
      }
    blocks.SetPixelFormat(c.Format);
    const std::string file = Temp.Path(c.Name);
    TPicture picture;
    picture.Assign(&blocks);
    WriteResult(picture, SaveEntryForName(file), file);
    Open(Form1.Button1, file);
    ASSERT_TRUE(Dialogs->Messages.empty());
    const QImage shown = Form1.Image4->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), QSize(129, 129));
    // An 8-bit picture holds the nearest colours of its palette: each block is one of them all the same.
    const TBitmap& full = Form1.Shell().Image1().Picture().Bitmap();
    for (int y = 0; y < 129; ++y)
      for (int x = 0; x < 129; ++x) {
        const TColor kept = const_cast<TBitmap&>(full).Canvas().GetPixel(x * c.BlockWidth, y * c.BlockHeight);
        ASSERT_EQ(shown.pixel(x, y), qRgb(kept & 0xFF, (kept >> 8) & 0xFF, (kept >> 16) & 0xFF)) << x << "," << y;
      }
  }
}

// The result view wraps the result's pixels to paint them; when they are replaced (as an effect's change of
// pixel format does), the view lets go of the old ones at once, so they are not held beside the new ones.
TEST_F(WindowTest, ResultViewLetsGoOfReplacedPixelsAtOnce)
{
  const std::string a = WriteBmp(Temp.Path("a.bmp"), 64, 48, RGB(10, 20, 30));
  Open(Form1.Button1, a);
  Open(Form1.Button2, a);
  Form1.Button4->click();
  ASSERT_FALSE(Form1.TurboImage1->Shown().isNull());
  const std::weak_ptr<TBitmapImage> shown = Form1.Shell().TurboImage1().Picture().Bitmap().GetImage();
  Form1.Shell().TurboImage1().Picture().Bitmap().SetPixelFormat(pf24bit);
  EXPECT_NE(Form1.Shell().TurboImage1().Picture().Bitmap().GetImage(), shown.lock());
  EXPECT_TRUE(shown.expired());
  EXPECT_EQ(Form1.TurboImage1->Shown().pixel(0, 0), Form1.TurboImage1->grab().toImage().pixel(0, 0));
}

// The window's icon is drawn from the SVG desktops show: two rounded squares in blue and orange, their
// overlap the mean of the two, transparent around.
TEST(ProgramIcon, IsTheSvgsPicture)
{
  const QImage icon = ProgramIcon().pixmap(64, 64).toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(icon.size(), QSize(64, 64));
  const struct {
    QPoint At;
    QRgb Colour;
  } cases[] = {{{12, 12}, qRgb(40, 110, 200)}, {{52, 52}, qRgb(240, 150, 30)}, {{32, 32}, qRgb(140, 130, 115)},
               {{2, 2}, qRgba(0, 0, 0, 0)},    {{61, 2}, qRgba(0, 0, 0, 0)},   {{2, 61}, qRgba(0, 0, 0, 0)}};
  for (const auto& c : cases)
    EXPECT_EQ(icon.pixel(c.At), c.Colour) << c.At.x() << "," << c.At.y();
  EXPECT_EQ(QApplication::windowIcon().pixmap(64, 64).toImage().convertToFormat(QImage::Format_ARGB32), icon);
}

// Each effect item of the picture menu runs the handler of its own name, and that handler applies its row of
// the effect table to the result view, changing the picture.
TEST_F(WindowTest, EachEffectItemRunsItsNamedHandlerWhichAppliesItsEffect)
{
  const std::unique_ptr<TBitmap> picture = Varied(60, 40, pf32bit);
  auto pixels = [](TTurboImage& view) {
    TBitmap& bitmap = view.Picture().Bitmap();
    std::vector<TColor> all;
    for (int y = 0; y < bitmap.GetHeight(); ++y)
      for (int x = 0; x < bitmap.GetWidth(); ++x)
        all.push_back(bitmap.Canvas().GetPixel(x, y));
    return all;
  };
  TTurboImage original;
  original.Picture().Assign(picture.get());
  for (std::size_t i = 0; i < std::size(kEffectCommands); ++i) {
    const TEffectCommand& effect = kEffectCommands[i];
    SCOPED_TRACE(effect.ItemName);
    TTurboImage expected;
    expected.Picture().Assign(picture.get());
    effect.Apply(expected);
    ASSERT_NE(pixels(expected), pixels(original));

    TTurboImage& view = Form1.Shell().TurboImage1();
    view.Picture().Assign(picture.get());
    (Form1.*TForm1::EffectHandler(effect.ItemName))();
    EXPECT_EQ(pixels(view), pixels(expected)) << "the handler";

    view.Picture().Assign(picture.get());
    Form1.findChild<QAction*>(effect.ItemName)->setEnabled(true);
    Form1.findChild<QAction*>(effect.ItemName)->trigger();
    EXPECT_EQ(pixels(view), pixels(expected)) << "the menu item";
  }
  EXPECT_TRUE(Dialogs->Messages.empty());
}
