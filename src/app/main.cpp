// Duomira: composites two pictures and applies effects to the result.

#include <QApplication>
#include <QMessageBox>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "app/AppTexts.h"
#include "app/windows/Form1.h"
#include "app/windows/Form2.h"
#include "platform/Exceptions.h"

namespace {

// A path written as a D-Bus address value: bytes other than a few plain ones as %XX.
std::string BusAddressValue(const std::string& path)
{
  static const char hex[] = "0123456789abcdef";
  std::string value;
  for (unsigned char c : path) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
                       c == '_' || c == '/' || c == '.' || c == '\\' || c == '*';
    if (plain) {
      value += char(c);
    } else {
      value += '%';
      value += hex[c >> 4];
      value += hex[c & 15];
    }
  }
  return value;
}

// Qt's toolkit talks to the session bus (for screen readers, among others). When no session bus is named,
// the D-Bus library would start one of its own, which outlives the program and writes under the home
// folder. The user's own bus (the per-user socket of the session) is named instead where there is one;
// where there is none, an address that no bus answers, so nothing is started.
void UseOnlyTheSessionsBus()
{
  const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (named != nullptr && *named != '\0')
    return;
  std::string address = "unix:path=/dev/null";
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    const std::string socket = std::string(runtime) + "/bus";
    struct stat info {};
    if (::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == ::getuid())
      address = "unix:path=" + BusAddressValue(socket);
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

}  // namespace

int main(int argc, char* argv[])
{
  UseOnlyTheSessionsBus();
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
