// A provider writing to an hourly, daily or single log file with a symbolic
// link at the plain path (see RotatingFile).
//
//   auto fp = logs::NewFileProvider("/var/log/app.log", "Hour", 0);
//   fp->SetKeepFiles(10);
//   logger->AddProvider(fp);
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "lib/logging/logs/provider.h"
#include "lib/logging/logs/rotating_file.h"

namespace logs {

class FileProvider final : public ExtendedProvider {
 public:
  // `segmentation` "Hour", "Day", or anything else for one file for ever.
  FileProvider(std::string fileName, std::string_view segmentation);

  // How many segments are kept (0: all); only before the file is opened.
  void SetKeepFiles(int n);
  // The clock that dates the first segment (records carry their own time).
  void SetClock(convoy::Clock& clock) { clock_ = &clock; }

  convoy::Error Init() override;
  convoy::Error WriteMsg(std::string_view line, int level) override;
  convoy::Error WriteRecord(const Record& r, std::string_view line) override;
  convoy::Error Flush() override;
  convoy::Error Destroy() override;

  // The absolute path of the link.
  const std::string& Path() const { return file_.Path(); }

 private:
  std::mutex mu_;
  RotatingFile file_;
  bool opened_ = false;
  convoy::Clock* clock_;
};

// `size` is accepted for compatibility and not used.
std::shared_ptr<FileProvider> NewFileProvider(std::string fileName, std::string_view segmentation,
                                              int64_t size = 0);

}  // namespace logs
