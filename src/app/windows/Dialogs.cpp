#include "app/windows/Dialogs.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QListView>
#include <QLocale>
#include <QScreen>
#include <QSplitter>
#include <QTreeView>

#include "app/AppTexts.h"

namespace {

// The columns of the dialog's file system model.
enum TFileColumn : int { fcName = 0, fcSize = 1, fcType = 2, fcDate = 3 };

// The dialog's file system model formats sizes and dates in the process's locale, whatever the application
// asks, and Qt's Japanese texts miss the type it gives a folder. This layer shows those three in the default
// (Japanese) locale and passes everything else through, sorting included, so sizes and dates still sort by
// their values and not by their texts.
class TJapaneseFileColumns : public QIdentityProxyModel {
public:
  using QIdentityProxyModel::QIdentityProxyModel;

  QVariant data(const QModelIndex& index, int role) const override
  {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (role != Qt::DisplayRole || files == nullptr || !index.isValid())
      return QIdentityProxyModel::data(index, role);
    const QModelIndex source = mapToSource(index);
    const QLocale locale;
    switch (index.column()) {
    case fcSize: return files->isDir(source) ? QString() : locale.formattedDataSize(files->size(source));
    case fcType:
      if (files->isDir(source)) {
        // "Folder", "Drive" or "Shortcut": the dialog's own translation of the same word.
        const QByteArray word = files->data(source, role).toString().toUtf8();
        return QCoreApplication::translate("QFileDialog", word.constData());
      }
      break;
    case fcDate: return locale.toString(files->lastModified(source), QLocale::ShortFormat);
    default: break;
    }
    return QIdentityProxyModel::data(index, role);
  }
};

}  // namespace

void PrepareFileDialog(QFileDialog& dialog)
{
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setProxyModel(new TJapaneseFileColumns(&dialog));
  dialog.resize(kFileDialogSize);
  // Each column as wide as its widest text (the name may then scroll); the last one fills the rest.
  if (auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
    details->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    details->header()->setStretchLastSection(true);
  }
  auto* places = dialog.findChild<QListView*>(QStringLiteral("sidebar"));
  auto* splitter = dialog.findChild<QSplitter*>(QStringLiteral("splitter"));
  if (places != nullptr && splitter != nullptr) {
    const int placesWidth = places->sizeHintForColumn(0) + 2 * places->frameWidth() + 16;
    splitter->setSizes({placesWidth, dialog.width() - placesWidth});
  }
}

void CloseDialog(QFileDialog& dialog, bool workFollows)
{
  // Enter in the name field's completion list accepts the dialog while the list is still up; the list is
  // a window of its own that would stay on the screen and take the next click and keys.
  for (QCompleter* completer : dialog.findChildren<QCompleter*>())
    if (QAbstractItemView* list = completer->popup(); list != nullptr && list->isVisible())
      list->hide();
  dialog.hide();
  if (!workFollows)
    return;
  // The work that may follow processes no messages, so the window under the dialog is drawn again before
  // it: at once, and once more where the window manager uncovers it as it takes the dialog's frame away
  // (an X server without a compositor keeps what was there until the window draws itself). Meanwhile only
  // what redraws is handled: no input reaches the windows, so no command can start.
  QWidget* owner = dialog.parentWidget() != nullptr ? dialog.parentWidget()->window() : nullptr;
  if (owner == nullptr || !owner->isVisible())
    return;
  owner->repaint();
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 150)
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
}

void FitFileDialog(QFileDialog& dialog)
{
  QWidget* owner = dialog.parentWidget() != nullptr ? dialog.parentWidget()->window() : nullptr;
  QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr)
    return;
  // The window manager's frame is taken as the main window's; before it is known, as none.
  const QSize frame = owner != nullptr && owner->isVisible() ? owner->frameGeometry().size() - owner->size() : QSize();
  const QSize room = screen->availableGeometry().size() - frame;
  dialog.resize(kFileDialogSize.boundedTo(room).expandedTo(dialog.minimumSize()));
}

TDialogAnswer TScreenDialogs::Execute(QFileDialog& dialog)
{
  TDialogAnswer answer;
  FitFileDialog(dialog);
  const int result = dialog.exec();
  if (result != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
    CloseDialog(dialog, false);
    return answer;
  }
  CloseDialog(dialog, true);
  answer.Accepted = true;
  answer.FileName = dialog.selectedFiles().constFirst();
  answer.NameFilter = dialog.selectedNameFilter();
  return answer;
}

void TScreenDialogs::Message(QWidget* parent, const QString& text, QMessageBox::Icon icon)
{
  QMessageBox box(icon, QString::fromUtf8(AppText::STitle), text, QMessageBox::Ok, parent);
  box.exec();
}
