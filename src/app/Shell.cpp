#include "app/Shell.h"

#include <new>

#include "app/AppTexts.h"
#include "app/Composite.h"
#include "app/EffectCommands.h"
#include "app/ImageFiles.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"

namespace {

// The host hears of a command's work from its start to its end, however it ends.
class TWorkScope {
public:
  explicit TWorkScope(TShellHost& host) : FHost(host) { FHost.WorkStarted(); }
  ~TWorkScope() { FHost.WorkEnded(); }
  TWorkScope(const TWorkScope&) = delete;
  TWorkScope& operator=(const TWorkScope&) = delete;

private:
  TShellHost& FHost;  // not owned
};

}  // namespace

TShell::TShell(TShellHost& host) : FHost(host)
{
  InitializeCodecUnits();
  // Where each picture stands on the screen is the window's business; here only how each one holds its picture.
  FFirst.FullImage.Name = "Image1";
  FFirst.FullImage.SetAutoSize(true);
  FFirst.FullImage.Visible = false;
  FSecond.FullImage.Name = "Image2";
  FSecond.FullImage.SetAutoSize(true);
  FSecond.FullImage.Visible = false;
  FFirst.Thumbnail.Name = "Image4";
  FFirst.Thumbnail.SetStretch(true);
  FSecond.Thumbnail.Name = "Image5";
  FSecond.Thumbnail.SetStretch(true);
  FTurboImage1.Name = "TurboImage1";
  FTurboImage1.SetAutoSize(true);
  FTurboImage1.SetCenter(true);
  FTurboImage1.SetPictureType(picNil);
}

void TShell::SetCommands(const TCommandStates& states)
{
  FStates = states;
  FHost.CommandsChanged();
}

bool TShell::RunCommand(const std::function<void()>& command)
{
  try {
    command();
    return true;
  } catch (const EAbort&) {
    return true;  // the silent exception ends a command without a message
  } catch (const Exception& e) {
    FHost.ShowError(e.Message());
  } catch (const std::bad_alloc&) {
    FHost.ShowError(PlatformText::SOutOfMemory);
  } catch (const std::exception& e) {
    FHost.ShowError(e.what());
  }
  return false;
}

void TShell::OpenFirstCommand()
{
  std::string fileName;
  if (FHost.ExecuteOpenDialog(1, fileName))
    LoadFirstImage(fileName);
}

void TShell::OpenSecondCommand()
{
  std::string fileName;
  if (FHost.ExecuteOpenDialog(2, fileName))
    LoadSecondImage(fileName);
}

void TShell::LoadFirstImage(const std::string& fileName)
{
  LoadImage(1, fileName);
}
void TShell::LoadSecondImage(const std::string& fileName)
{
  LoadImage(2, fileName);
}

void TShell::LoadImage(int slotNumber, const std::string& fileName)
{
  TOpenOutcome outcome = ooOpened;
  {
    // The work ends before a message about it is shown.
    TWorkScope work(FHost);
    TOpenedImage opened;
    FHost.RunWork([&] { outcome = OpenSourceImage(fileName, opened); });
    if (outcome == ooOpened) {
      TSourceSlot& slot = slotNumber == 1 ? FFirst : FSecond;
      // Both pictures share the one bitmap's pixels (a bitmap copies them only when it is changed).
      slot.FullImage.Picture().Assign(opened.Bitmap.get());
      slot.Thumbnail.Picture().Assign(opened.Bitmap.get());
      opened.Bitmap.reset();
      slot.Width = opened.Width;
      slot.Height = opened.Height;
      slot.FileName = fileName;
      slot.SizeText = std::string(slotNumber == 1 ? AppText::SFirstSizePrefix : AppText::SSecondSizePrefix) +
                      std::to_string(opened.Width) + AppText::SHeightSeparator + std::to_string(opened.Height);
      FHost.SlotChanged(slotNumber);
    }
  }
  switch (outcome) {
  case ooFolder: return;
  case ooUnsupported: FHost.ShowMessage(AppText::SUnsupportedFile); return;
  case ooReadFailed: FHost.ShowMessage(AppText::SOpenFailed); return;
  case ooOpened: break;
  }

  TCommandStates states = FStates;
  if (slotNumber == 1) {
    states.Button2 = true;
    states.Open2 = true;
    states.Open2ImageIndex = 0;
  } else {
    states.Button4 = true;
    states.velmo1 = true;
  }
  SetCommands(states);
}

void TShell::DropFile(const std::string& fileName)
{
  if (!FStates.AcceptFiles)
    return;
  if (FStates.Button2)
    LoadSecondImage(fileName);
  else
    LoadFirstImage(fileName);
}

void TShell::CompositeImages()
{
  TWorkScope work(FHost);  // declared first: the busy cursor stays until the window is back
  // Whatever ends the run, the window comes back: on success with every command available, after an
  // error as it was before, with the earlier result (if any) still in the view.
  struct TRestore {
    TShell& Shell;
    TCommandStates Before;
    bool Done = false;
    ~TRestore()
    {
      Shell.FCompositing = false;
      if (Done) {
        TCommandStates after = Before;
        after.Button1 = after.Button2 = after.Button3 = after.Button4 = true;
        after.Open1 = after.Open2 = after.Save1 = after.velmo1 = after.EffectItems = true;
        after.AcceptFiles = true;
        after.FormEnabled = true;
        Shell.SetCommands(after);
      } else {
        Shell.SetCommands(Before);
      }
      Shell.FHost.ProgressHide();
    }
  } restore{*this, FStates};

  FCompositing = true;
  FHost.ProgressShow();
  TCommandStates busy = FStates;
  busy.FormEnabled = false;
  busy.Button1 = busy.Button2 = busy.Button3 = busy.Button4 = false;
  busy.Open1 = busy.Open2 = busy.Save1 = busy.velmo1 = busy.EffectItems = false;
  busy.AcceptFiles = false;
  SetCommands(busy);

  const TBitmap& first = Image1().Picture().Bitmap();
  const TBitmap& second = Image2().Picture().Bitmap();
  FHost.ProgressStart(CompositeHeight(first, second));
  std::unique_ptr<TBitmap> result;
  FHost.RunWork(
      [&] { result = CompositeBitmaps(first, second, [this](int rowsDone) { FHost.ProgressRow(rowsDone); }); });

  FTurboImage1.Picture().Assign(result.get());
  result.reset();
  FTurboImage1.Repaint();
  restore.Done = true;
}

void TShell::SaveResult()
{
  std::string fileName;
  int filterIndex = 1;
  if (!FHost.ExecuteSaveDialog(fileName, filterIndex))
    return;
  SaveResultAs(fileName, filterIndex);
}

void TShell::SaveResultAs(const std::string& fileName, int filterIndex)
{
  const std::string target = SaveFileName(fileName, filterIndex);
  if (target.empty())
    return;  // no such entry: nothing is written
  TWorkScope work(FHost);
  FHost.RunWork([&] { WriteResult(FTurboImage1.Picture(), filterIndex, target); });
}

void TShell::ApplyEffect(const TEffectCommand& effect)
{
  TWorkScope work(FHost);
  FHost.RunWork([&] { effect.Apply(FTurboImage1); });
}
