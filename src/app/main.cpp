// Duomira: composites two pictures and applies effects to the result.

#include <QApplication>
#include <QMessageBox>

#include "app/AppTexts.h"
#include "app/windows/Form1.h"
#include "app/windows/Form2.h"
#include "platform/Exceptions.h"

int main(int argc, char* argv[])
{
  QApplication application(argc, argv);
  try {
    SetUpApplication();
    TForm2 form2;  // the progress window, hidden until compositing
    TForm1 form1(form2);
    form1.show();
    application.exec();
  } catch (const Exception& e) {
    QMessageBox::critical(nullptr, QString::fromUtf8(AppText::STitle), QString::fromStdString(e.Message()));
  }
  return 0;
}
