#include "app/windows/Dialogs.h"

#include <QFileDialog>

#include "app/AppTexts.h"

TDialogAnswer TScreenDialogs::Execute(QFileDialog& dialog)
{
  TDialogAnswer answer;
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return answer;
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
