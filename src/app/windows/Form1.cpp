#include "app/windows/Form1.h"

#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QSettings>
#include <QTimer>
#include <QTranslator>
#include <array>
#include <exception>
#include <stdexcept>
#include <thread>

#include "app/AppTexts.h"
#include "app/EffectCommands.h"
#include "app/ImageFormats.h"
#include "app/windows/Form2.h"
#include "app/windows/ImageView.h"

namespace {

QString Text(const char* text)
{
  return QString::fromUtf8(text);
}

QFont DesignFont(int pixels)
{
  QFont font(Text(AppText::SFontName));
  font.setPixelSize(pixels);
  return font;
}

// A screen reader knows a command button by its caption without the ampersand and by its key, also while the
// button is disabled (Qt's own description lists the key only with the press action of an enabled button, so
// the second open button, disabled at first, would list none beside the first).
class TCommandButtonAccessible : public QAccessibleWidget {
public:
  explicit TCommandButtonAccessible(QPushButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

  QString text(QAccessible::Text t) const override
  {
    if (t != QAccessible::Name || !widget()->accessibleName().isEmpty())
      return QAccessibleWidget::text(t);
    QString caption = Button()->text();
    for (qsizetype i = 0; i < caption.size(); ++i)
      if (caption[i] == u'&')
        caption.remove(i, 1);  // "&&" leaves one "&", which the loop then steps over
    return caption;
  }
  QAccessible::State state() const override
  {
    QAccessible::State s = QAccessibleWidget::state();
    s.pressed = Button()->isDown();
    return s;
  }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override
  {
    if (name == pressAction() && Button()->isEnabled())
      Button()->animateClick();
  }
  QStringList keyBindingsForAction(const QString& name) const override
  {
    const QKeySequence key = Button()->shortcut();
    if (name != pressAction() || key.isEmpty())
      return {};
    return {key.toString(QKeySequence::NativeText)};
  }

private:
  QPushButton* Button() const { return static_cast<QPushButton*>(widget()); }
};

QAccessibleInterface* CommandButtonAccessible(const QString& className, QObject* object)
{
  if (className == QLatin1String("TCommandButton") && object != nullptr && object->isWidgetType())
    return new TCommandButtonAccessible(static_cast<QPushButton*>(object));
  return nullptr;
}

QPushButton* NewButton(QWidget* parent, const char* name, const char* caption, int top)
{
  static const bool installed = [] {
    QAccessible::installFactory(CommandButtonAccessible);
    return true;
  }();
  (void)installed;
  auto* button = new TCommandButton(Text(caption), parent);
  button->setObjectName(name);
  button->setGeometry(8, top, 137, 33);
  return button;
}

QLineEdit* NewEdit(QWidget* parent, const char* name, int top)
{
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setGeometry(152, top, 417, 20);
  edit->setReadOnly(true);
  return edit;
}

QLabel* NewLabel(QWidget* parent, const char* name, int top)
{
  auto* label = new QLabel(QStringLiteral("000"), parent);
  label->setObjectName(name);
  label->setFont(DesignFont(21));
  label->setGeometry(160, top, 33, 21);
  return label;
}

// The first local file of a drop. File managers send text/uri-list, in which a comment line may come
// through as a URL that is no file.
QString FirstLocalFile(const QList<QUrl>& urls)
{
  for (const QUrl& url : urls)
    if (url.isLocalFile() && !url.toLocalFile().isEmpty())
      return url.toLocalFile();
  return {};
}

// Input a person gives: keys, the mouse, the wheel, touch, a tablet, drags and drops. Window-manager
// messages (closing, pings), exposures and timers are not input.
bool IsUserInput(QEvent::Type type)
{
  switch (type) {
  case QEvent::KeyPress:
  case QEvent::KeyRelease:
  case QEvent::ShortcutOverride:
  case QEvent::Shortcut:
  case QEvent::InputMethod:
  case QEvent::MouseButtonPress:
  case QEvent::MouseButtonRelease:
  case QEvent::MouseButtonDblClick:
  case QEvent::MouseMove:
  case QEvent::NonClientAreaMouseButtonPress:
  case QEvent::NonClientAreaMouseButtonRelease:
  case QEvent::NonClientAreaMouseButtonDblClick:
  case QEvent::NonClientAreaMouseMove:
  case QEvent::Wheel:
  case QEvent::ContextMenu:
  case QEvent::TouchBegin:
  case QEvent::TouchUpdate:
  case QEvent::TouchEnd:
  case QEvent::TouchCancel:
  case QEvent::TabletPress:
  case QEvent::TabletMove:
  case QEvent::TabletRelease:
  case QEvent::DragEnter:
  case QEvent::DragMove:
  case QEvent::Drop: return true;
  default: return false;
  }
}

// While work runs, input to any of the program's windows is dropped as it comes: it is neither handled
// nor kept to be handled afterwards.
class TInputDrop : public QObject {
public:
  TInputDrop() { QCoreApplication::instance()->installEventFilter(this); }
  ~TInputDrop() override { QCoreApplication::instance()->removeEventFilter(this); }
  TInputDrop(const TInputDrop&) = delete;
  TInputDrop& operator=(const TInputDrop&) = delete;

protected:
  bool eventFilter(QObject*, QEvent* event) override { return IsUserInput(event->type()); }
};

}  // namespace

QIcon FolderIcon(bool grey)
{
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  {
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QColor outline = grey ? QColor(110, 110, 110) : QColor(128, 96, 0);
    const QColor back = grey ? QColor(170, 170, 170) : QColor(224, 176, 32);
    const QColor front = grey ? QColor(200, 200, 200) : QColor(255, 216, 64);
    // The back of the folder with its tab.
    p.setPen(outline);
    p.setBrush(back);
    p.drawPolygon(QPolygon({QPoint(1, 3), QPoint(6, 3), QPoint(7, 4), QPoint(13, 4), QPoint(13, 13), QPoint(1, 13)}));
    // A sheet of paper showing through.
    p.setBrush(QColor(255, 255, 255));
    p.drawRect(3, 5, 8, 5);
    // The open front flap, tilted.
    p.setBrush(front);
    p.drawPolygon(QPolygon({QPoint(1, 13), QPoint(4, 7), QPoint(15, 7), QPoint(12, 13)}));
  }
  return QIcon(pixmap);
}

QIcon ProgramIcon()
{
  // The one picture of the icon is the SVG that desktops show too.
  QSvgRenderer svg(QStringLiteral(":/duomira.svg"));
  QIcon icon;
  for (int size : {16, 32, 48, 64}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    svg.render(&p);
    icon.addPixmap(pixmap);
  }
  return icon;
}

void SetUpApplication()
{
  QApplication::setApplicationName(QStringLiteral("duomira"));
  QApplication::setApplicationDisplayName(Text(AppText::STitle));
  // Desktops find the entry, and with it the icon, of a window by this name.
  QGuiApplication::setDesktopFileName(QStringLiteral("org.duomira.Duomira"));
  QApplication::setWindowIcon(ProgramIcon());
  // The program keeps no settings, but Qt's file dialog keeps its history, last folder and view in the
  // user's settings of the name QtProject, read when a dialog is made and written when it goes. A path
  // under which no file can exist leaves every dialog with Qt's defaults and writes nothing.
  for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
    QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
  // The designed font does not exist on Linux; its metric twin stands in for it.
  QFont::insertSubstitution(Text(AppText::SFontName), Text(AppText::SFontSubstitute));
  QApplication::setFont(DesignFont(12));
  // Numbers, dates, sizes and the file type names that Qt formats are Japanese whatever the process's
  // locale, like the rest of the interface.
  QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
  // Qt's own texts (dialog buttons, column titles) in Japanese.
  auto* translator = new QTranslator(qApp);
  if (translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QApplication::installTranslator(translator);
}

TForm1::TForm1(TForm2& form2) : FForm2(form2), FDialogs(std::make_unique<TScreenDialogs>())
{
  setObjectName("Form1");
  setWindowTitle(Text(AppText::STitle));
  setFont(DesignFont(12));
  CreateComponents();
  CreateMenu();
  CreateDialogs();
  FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::CreateComponents()
{
  // The client area scrolls only where the screen is too small for the group box and a strip of the result
  // below it; otherwise it fills the window as it is.
  auto* clientScroll = new QScrollArea(this);
  clientScroll->setObjectName("ClientScroll");
  clientScroll->setFrameShape(QFrame::NoFrame);
  clientScroll->setWidgetResizable(true);
  ClientArea = new QWidget(clientScroll);
  ClientArea->setObjectName("ClientArea");
  ClientArea->setMinimumSize(kMinimumClient);
  clientScroll->setWidget(ClientArea);
  setCentralWidget(clientScroll);
  ClientArea->installEventFilter(this);

  GroupBox1 = new QGroupBox(ClientArea);
  GroupBox1->setObjectName("GroupBox1");
  GroupBox1->setGeometry(8, 0, 857, 177);
  Button1 = NewButton(GroupBox1, "Button1", AppText::SOpenFirst, 8);
  Button2 = NewButton(GroupBox1, "Button2", AppText::SOpenSecond, 48);
  Button3 = NewButton(GroupBox1, "Button3", AppText::SSave, 88);
  Button4 = NewButton(GroupBox1, "Button4", AppText::SComposite, 128);
  Edit1 = NewEdit(GroupBox1, "Edit1", 16);
  Edit2 = NewEdit(GroupBox1, "Edit2", 48);
  Label1 = NewLabel(GroupBox1, "Label1", 80);
  Label2 = NewLabel(GroupBox1, "Label2", 112);
  // The full-size pictures are never shown; they keep the places they have on the designer's form.
  FShell.Image1().SetBounds(8, 192, 33, 33);
  FShell.Image2().SetBounds(48, 192, 33, 33);
  Image4 = new TImageView(FShell.Image4(), GroupBox1, QRect(576, 16, 129, 129));
  Image5 = new TImageView(FShell.Image5(), GroupBox1, QRect(712, 16, 129, 129));

  ScrollBox1 = new QScrollArea(ClientArea);
  ScrollBox1->setObjectName("ScrollBox1");
  ScrollBox1->setGeometry(0, 184, 865, 125);
  TurboImage1 = new TImageView(FShell.TurboImage1(), nullptr, QRect(0, 0, 185, 65));
  ScrollBox1->setWidget(TurboImage1);
  ScrollBox1->setWidgetResizable(false);

  Edit1->setAccessibleName(Text(AppText::SNameFirstFile));
  Edit2->setAccessibleName(Text(AppText::SNameSecondFile));
  Image4->setAccessibleName(Text(AppText::SNameFirstImage));
  Image5->setAccessibleName(Text(AppText::SNameSecondImage));
  // The result is named once, on the scroll area, which takes the focus and so is where a reader lands.
  ScrollBox1->setAccessibleName(Text(AppText::SNameResult));

  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
  connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
}

void TForm1::CreateMenu()
{
  ImageList1[0] = FolderIcon(false);
  ImageList1[1] = FolderIcon(true);
  auto item = [this](QMenu* menu, const char* name, const char* caption, void (TForm1::*handler)()) {
    QAction* action = menu->addAction(Text(caption));
    action->setObjectName(name);
    connect(action, &QAction::triggered, this, handler);
    return action;
  };
  auto separator = [](QMenu* menu, const char* name) {
    QAction* action = menu->addSeparator();
    action->setObjectName(name);
    return action;
  };
  QMenuBar* bar = menuBar();
  bar->setObjectName("MainMenu1");
  file1 = bar->addMenu(Text(AppText::SFileMenu));
  file1->setObjectName("file1");
  Open1 = item(file1, "Open1", AppText::SOpenFirst, &TForm1::Open1Click);
  Open2 = item(file1, "Open2", AppText::SOpenSecond, &TForm1::Open2Click);
  N2 = separator(file1, "N2");
  Save1 = item(file1, "Save1", AppText::SSave, &TForm1::Save1Click);
  N1 = separator(file1, "N1");
  Exit1 = item(file1, "Exit1", AppText::SExit, &TForm1::Exit1Click);
  N3 = bar->addMenu(Text(AppText::SPictureMenu));
  N3->setObjectName("N3");
  velmo1 = item(N3, "velmo1", AppText::SComposite, &TForm1::velmo1Click);
  N4 = separator(N3, "N4");
  // The effect items are made from the table of effects, each bound to its handler, which applies its row.
  for (std::size_t i = 0; i < std::size(kEffectCommands); ++i) {
    const TEffectCommand& effect = kEffectCommands[i];
    EffectItems[i] = N3->addAction(Text(effect.Caption));
    EffectItems[i]->setObjectName(effect.ItemName);
    connect(EffectItems[i], &QAction::triggered, this, EffectHandler(effect.ItemName));
  }
}

void TForm1::CreateDialogs()
{
  const QString openFilter = QString::fromStdString(OpenFilterName());
  auto openDialog = [&](const char* name) {
    auto* dialog = new QFileDialog(this);
    dialog->setObjectName(name);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::AnyFile);  // a typed name need not exist
    dialog->setNameFilter(openFilter);
    PrepareFileDialog(*dialog);
    return dialog;
  };
  OpenDialog1 = openDialog("OpenDialog1");
  OpenDialog2 = openDialog("OpenDialog2");
  // The two open dialogs look alike; a screen reader tells them apart by these names.
  OpenDialog1->setAccessibleName(Text(AppText::SNameOpenFirstDialog));
  OpenDialog2->setAccessibleName(Text(AppText::SNameOpenSecondDialog));
  SaveDialog1 = new QFileDialog(this);
  SaveDialog1->setObjectName("SaveDialog1");
  SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
  SaveDialog1->setFileMode(QFileDialog::AnyFile);
  SaveDialog1->setOption(QFileDialog::DontConfirmOverwrite);
  QStringList filters;
  for (const char* name : SaveFilterNames())
    filters << Text(name);
  SaveDialog1->setNameFilters(filters);
  SaveDialog1->selectNameFilter(filters.constFirst());
  SaveDialog1->setAccessibleName(Text(AppText::SNameSaveDialog));
  PrepareFileDialog(*SaveDialog1);
}

void TForm1::FormCreate()
{
  // The client area is 880 x 665 whatever size the window had (less where the screen is smaller); the menu
  // bar lies above it.
  resize(880, 665 + menuBar()->sizeHint().height());
  Label1->setText(QString());
  Label2->setText(QString());
  setAcceptDrops(true);
  PlaceOnScreen();
  CommandsChanged();
}

const QSize kMinimumClient(865, 184 + 96);

QPoint PlaceInside(const QSize& outer, const QRect& area)
{
  auto start = [](int size, int areaStart, int areaSize) {
    return size <= areaSize ? areaStart + (areaSize - size) / 2 : areaStart;
  };
  return {start(outer.width(), area.left(), area.width()), start(outer.height(), area.top(), area.height())};
}

void TForm1::PlaceOnScreen()
{
  QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr)
    return;
  // A window's position is that of its frame; before the window manager has framed it the frame is
  // not known yet and the window is placed again when it is. On a screen smaller than the window the
  // window takes the available area, frame included: the result area shrinks.
  const QRect area = screen->availableGeometry();
  const QSize frame = frameGeometry().size() - size();
  const QSize designed(880, 665 + menuBar()->sizeHint().height());
  const QSize fitting = designed.boundedTo(area.size() - frame);
  if (fitting != size())
    resize(fitting);
  move(PlaceInside(fitting + frame, area));
}

bool TForm1::event(QEvent* event)
{
  const bool result = QMainWindow::event(event);
  switch (event->type()) {
  case QEvent::Move:
  case QEvent::Resize:
  case QEvent::Show:
    if (!FPlacedWithFrame && isVisible() && frameGeometry().size() != size()) {
      FPlacedWithFrame = true;
      PlaceOnScreen();
    }
    break;
  default: break;
  }
  return result;
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
  // ScrollBox1 fills the client area below the group box and follows the window's size.
  if (watched == ClientArea && event->type() == QEvent::Resize)
    ScrollBox1->setGeometry(0, 184, ClientArea->width(), std::max(0, ClientArea->height() - 184));
  return QMainWindow::eventFilter(watched, event);
}

void TForm1::Run(const std::function<void()>& command)
{
  FShell.RunCommand(command);
  // A close asked for while the work ran comes now that the command has ended.
  if (FCloseAfterWork && FWorkDepth == 0 && !FWorkRunning) {
    FCloseAfterWork = false;
    close();
  }
}

void TForm1::Button1Click()
{
  Run([this] { FShell.OpenFirstCommand(); });
}
void TForm1::Button2Click()
{
  Run([this] { FShell.OpenSecondCommand(); });
}
void TForm1::Button3Click()
{
  Run([this] { FShell.SaveResult(); });
}
void TForm1::Button4Click()
{
  Run([this] { FShell.CompositeImages(); });
}

TForm1::THandler TForm1::EffectHandler(std::string_view itemName)
{
  static constexpr struct {
    std::string_view ItemName;
    THandler Handler;
  } handlers[] = {
      {"mozaiku1", &TForm1::mozaiku1Click},   {"mozaiku2", &TForm1::mozaiku2Click}, {"sepia1", &TForm1::sepia1Click},
      {"monokuro1", &TForm1::monokuro1Click}, {"bokasi1", &TForm1::bokasi1Click},   {"hanten1", &TForm1::hanten1Click},
      {"negative1", &TForm1::negative1Click},
  };
  static_assert(std::size(handlers) == std::size(kEffectCommands), "every effect item has its handler");
  for (const auto& h : handlers)
    if (h.ItemName == itemName)
      return h.Handler;
  throw std::logic_error("no handler for the effect item " + std::string(itemName));
}

void TForm1::EffectClick(const TEffectCommand& effect)
{
  Run([&] { FShell.ApplyEffect(effect); });
}
void TForm1::Exit1Click()
{
  close();
}

void TForm1::DropFiles(const QList<QUrl>& urls)
{
  const QString file = FirstLocalFile(urls);
  if (file.isEmpty())
    return;
  const std::string name = file.toStdString();
  Run([&] { FShell.DropFile(name); });
}

TDialogAnswer TForm1::RunDialog(QFileDialog& dialog)
{
  struct TRunning {
    bool& Flag;
    explicit TRunning(bool& flag) : Flag(flag) { Flag = true; }
    ~TRunning() { Flag = false; }
  } running(FDialogRunning);
  return FDialogs->Execute(dialog);
}

bool TForm1::ExecuteOpenDialog(int slot, std::string& fileName)
{
  const TDialogAnswer answer = RunDialog(slot == 1 ? *OpenDialog1 : *OpenDialog2);
  if (!answer.Accepted)
    return false;
  fileName = answer.FileName.toStdString();
  return true;
}

bool TForm1::ExecuteSaveDialog(std::string& fileName, int& filterIndex)
{
  const TDialogAnswer answer = RunDialog(*SaveDialog1);
  if (!answer.Accepted)
    return false;
  fileName = answer.FileName.toStdString();
  // The chosen entry is known by its text.
  filterIndex = int(SaveDialog1->nameFilters().indexOf(answer.NameFilter)) + 1;
  if (filterIndex == 0)
    filterIndex = 1;
  return true;
}

namespace {

// A message box waits for the user: it shows the normal cursor even when it comes in the middle of work.
class TNormalCursor {
public:
  TNormalCursor() : FPushed(QApplication::overrideCursor() != nullptr)
  {
    if (FPushed)
      QApplication::setOverrideCursor(Qt::ArrowCursor);
  }
  ~TNormalCursor()
  {
    if (FPushed)
      QApplication::restoreOverrideCursor();
  }
  TNormalCursor(const TNormalCursor&) = delete;
  TNormalCursor& operator=(const TNormalCursor&) = delete;

private:
  bool FPushed;
};

}  // namespace

void TForm1::ShowMessage(const std::string& text)
{
  TNormalCursor normal;
  FDialogs->Message(this, QString::fromStdString(text), QMessageBox::NoIcon);
}

void TForm1::ShowError(const std::string& text)
{
  TNormalCursor normal;
  FDialogs->Message(this, QString::fromStdString(text), QMessageBox::Critical);
}

void TForm1::WorkStarted()
{
  ++FWorkDepth;
  QApplication::setOverrideCursor(Qt::WaitCursor);
}

void TForm1::WorkEnded()
{
  // What the work changed (a name, a size text, a thumbnail, the result) is on the screen before the cursor
  // says the work is done.
  if (FWorkDepth == 1 && isVisible())
    repaint();
  FWorkDepth = std::max(0, FWorkDepth - 1);
  QApplication::restoreOverrideCursor();
}

void TForm1::RunWork(const std::function<void()>& work)
{
  if (FWorkRunning) {
    work();
    return;
  }
  // Whatever closed to start this command (a menu) is taken away and the window drawn without it.
  for (int i = 0; i < 8 && QApplication::activePopupWidget() != nullptr; ++i)
    QApplication::activePopupWidget()->close();
  const std::array<TImageView*, 3> views{Image4, Image5, TurboImage1};
  struct TRunning {
    TForm1& Form;
    const std::array<TImageView*, 3>& Views;
    TRunning(TForm1& form, const std::array<TImageView*, 3>& views) : Form(form), Views(views)
    {
      Form.FWorkRunning = true;
      for (TImageView* view : Views)
        view->Freeze();
    }
    ~TRunning()
    {
      Form.FWorkRunning = false;
      for (TImageView* view : Views)
        view->Thaw();
      Form.ShowProgress();
    }
  } running(*this, views);
  TInputDrop drop;
  if (isVisible())
    repaint();

  // The work runs on a thread of its own; this thread answers the window manager and repaints until it ends.
  QEventLoop loop;
  QTimer progress;
  connect(&progress, &QTimer::timeout, this, &TForm1::ShowProgress);
  progress.start(40);
  std::exception_ptr error;
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    QMetaObject::invokeMethod(
        &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
  progress.stop();
  // Input that came with the last events goes the same way.
  QCoreApplication::processEvents();
  if (error)
    std::rethrow_exception(error);
}

void TForm1::ProgressShow()
{
  FForm2.SetBusy(true);
  FForm2.ShowCentred();
}

void TForm1::ProgressStart(int maximum)
{
  FForm2.ProgressBar1->setMaximum(maximum);
  FForm2.ProgressBar1->setValue(0);
  FProgressPosition.store(0, std::memory_order_relaxed);
}

void TForm1::ProgressRow(int position)
{
  // Called on the work's thread: the bar moves on the window's thread about 25 times a second, which looks
  // the same as after every row and costs far less on a tall picture.
  FProgressPosition.store(position, std::memory_order_relaxed);
}

void TForm1::ShowProgress()
{
  if (FForm2.isVisible())
    FForm2.ProgressBar1->setValue(FProgressPosition.load(std::memory_order_relaxed));
}

void TForm1::ProgressHide()
{
  FForm2.SetBusy(false);
  FForm2.hide();
}

void TForm1::CommandsChanged()
{
  const TCommandStates& s = FShell.States();
  Button1->setEnabled(s.Button1);
  Button2->setEnabled(s.Button2);
  Button3->setEnabled(s.Button3);
  Button4->setEnabled(s.Button4);
  Open1->setEnabled(s.Open1);
  Open2->setEnabled(s.Open2);
  Save1->setEnabled(s.Save1);
  velmo1->setEnabled(s.velmo1);
  for (QAction* effect : EffectItems)
    effect->setEnabled(s.EffectItems);
  Open1->setIcon(ImageList1[s.Open1ImageIndex]);
  Open2->setIcon(ImageList1[s.Open2ImageIndex]);
  setAcceptDrops(s.AcceptFiles);
  setEnabled(s.FormEnabled);
}

void TForm1::SlotChanged(int slot)
{
  const TSourceSlot& source = slot == 1 ? FShell.First() : FShell.Second();
  QLineEdit* edit = slot == 1 ? Edit1 : Edit2;
  QLabel* label = slot == 1 ? Label1 : Label2;
  edit->setText(QString::fromStdString(source.FileName));
  label->setText(QString::fromStdString(source.SizeText));
  label->resize(std::max(33, label->sizeHint().width()), 21);
  // The slot's next open dialog starts where this picture was, however it was chosen.
  QFileDialog* dialog = slot == 1 ? OpenDialog1 : OpenDialog2;
  dialog->setDirectory(QFileInfo(QString::fromStdString(source.FileName)).absolutePath());
  // The thumbnail is made now, while the work still shows, and drawn at once.
  TImageView* thumbnail = slot == 1 ? Image4 : Image5;
  if (thumbnail->isVisible())
    thumbnail->repaint();
  else
    thumbnail->Shown();
}

void TForm1::closeEvent(QCloseEvent* event)
{
  // Work is never cut off: the window closes once it has ended.
  if (FWorkRunning || FWorkDepth > 0 || FShell.Compositing()) {
    FCloseAfterWork = true;
    event->ignore();
  } else {
    QMainWindow::closeEvent(event);
  }
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
  if (FShell.States().AcceptFiles && event->mimeData()->hasUrls() &&
      !FirstLocalFile(event->mimeData()->urls()).isEmpty())
    event->acceptProposedAction();
  else
    event->ignore();
}

void TForm1::dragMoveEvent(QDragMoveEvent* event)
{
  if (FShell.States().AcceptFiles)
    event->acceptProposedAction();
  else
    event->ignore();
}

void TForm1::dropEvent(QDropEvent* event)
{
  if (!FShell.States().AcceptFiles || FDialogRunning || !event->mimeData()->hasUrls()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  DropFiles(event->mimeData()->urls());
}
