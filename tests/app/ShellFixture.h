#pragma once
// Test helpers for the shell: a host that answers dialogs from queues and records what was shown, a
// temporary folder, and small picture files made in the test.

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/Shell.h"
#include "platform/Bitmap.h"

class TQueuedHost : public TShellHost {
public:
  std::deque<std::string> OpenAnswers;  // an empty answer cancels the dialog
  std::deque<std::pair<std::string, int>> SaveAnswers;
  std::vector<std::string> Messages;
  std::vector<std::string> Errors;
  std::vector<int> OpenDialogsRun;
  int ProgressMaximum = -1;
  int ProgressPosition = -1;
  int RowsReported = 0;
  bool ProgressVisible = false;
  std::function<void(int)> OnRow;
  // The work's start "work{" and end "}work", messages, errors and the progress window's hiding, in order.
  std::vector<std::string> Events;

  bool ExecuteOpenDialog(int slot, std::string& fileName) override
  {
    OpenDialogsRun.push_back(slot);
    if (OpenAnswers.empty())
      return false;
    fileName = OpenAnswers.front();
    OpenAnswers.pop_front();
    return !fileName.empty();
  }
  bool ExecuteSaveDialog(std::string& fileName, int& filterIndex) override
  {
    if (SaveAnswers.empty())
      return false;
    std::tie(fileName, filterIndex) = SaveAnswers.front();
    SaveAnswers.pop_front();
    return true;
  }
  void ShowMessage(const std::string& text) override
  {
    Messages.push_back(text);
    Events.push_back("message");
  }
  void ShowError(const std::string& text) override
  {
    Errors.push_back(text);
    Events.push_back("error");
  }
  void WorkStarted() override { Events.push_back("work{"); }
  void WorkEnded() override { Events.push_back("}work"); }
  void ProgressShow() override { ProgressVisible = true; }
  void ProgressStart(int maximum) override
  {
    ProgressMaximum = maximum;
    ProgressPosition = 0;
  }
  void ProgressRow(int position) override
  {
    ProgressPosition = position;
    ++RowsReported;
    if (OnRow)
      OnRow(position);
  }
  void ProgressHide() override
  {
    ProgressVisible = false;
    Events.push_back("progress hidden");
  }
};

// A folder of its own for each test, removed afterwards.
class TTempFolder {
public:
  TTempFolder();
  ~TTempFolder();
  std::string Path(const std::string& name) const { return (FPath / name).string(); }
  const std::filesystem::path& Folder() const { return FPath; }

private:
  std::filesystem::path FPath;
};

// A bitmap of one colour.
std::unique_ptr<TBitmap> Filled(int width, int height, TColor colour, TPixelFormat format = pf24bit);
// Writes a BMP file of one colour; returns its path.
std::string WriteBmp(const std::string& path, int width, int height, TColor colour, TPixelFormat format = pf24bit);
// Writes a JPEG file (quality 100) of one colour; returns its path.
std::string WriteJpeg(const std::string& path, int width, int height, TColor colour);
std::string WriteText(const std::string& path, const std::string& text);
std::string ReadText(const std::string& path);
// The colour of a picture's bitmap at (x, y), as Canvas.Pixels reads it.
TColor PixelOf(TImage& image, int x, int y);
