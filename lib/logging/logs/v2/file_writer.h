// A writer appending to an hourly or daily log file named after the absolute
// path, a dot and the date and hour, with a symbolic link at the path.
//
//   auto w = logs::v2::NewFileWriter("/var/log/app.log", logs::v2::WindowHourly,
//                                    {logs::v2::SetKeepFiles(24)});
//   if (!w) return w.error();     // the first file could not be opened
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/logging/logs/rotating_file.h"
#include "lib/logging/logs/v2/writer.h"
#include "lib/platform/clock.h"

namespace logs::v2 {

enum Window : int { WindowDaily = 0, WindowHourly = 1 };

struct FileWriterOptions {
  int keepFiles = 0;  // 0: keep every file
  convoy::Clock* clock = nullptr;
};
using FileWriterOption = std::function<void(FileWriterOptions&)>;

// After each new file only the `n` newest files of the path stay.
FileWriterOption SetKeepFiles(int n);
// The clock that dates the first file (records carry their own time).
FileWriterOption SetFileClock(convoy::Clock& clock);

class FileWriter final : public Writer {
 public:
  FileWriter(std::string fileName, Window window, FileWriterOptions opts);
  convoy::Error Open();
  convoy::Error Write(const Record& r, std::string_view line) override;
  convoy::Error Flush() override;
  convoy::Error Close() override;
  const std::string& Path() const { return file_.Path(); }

 private:
  std::mutex mu_;
  logs::RotatingFile file_;
  convoy::Clock* clock_;
  bool closed_ = false;
};

convoy::Result<std::shared_ptr<FileWriter>> NewFileWriter(std::string fileName, Window window,
                                                          std::vector<FileWriterOption> opts = {});

}  // namespace logs::v2
