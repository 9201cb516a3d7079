#include "lib/logging/logs/file_provider.h"

#include <cstdlib>

#include "lib/logging/logs/level.h"

namespace logs {
namespace {

Segmentation segmentationOf(std::string_view s) {
  if (s == "Hour") return Segmentation::Hour;
  if (s == "Day") return Segmentation::Day;
  return Segmentation::None;
}

}  // namespace

FileProvider::FileProvider(std::string fileName, std::string_view segmentation)
    : ExtendedProvider(LevelDebug),
      file_(std::move(fileName), segmentationOf(segmentation), 0),
      clock_(&convoy::RealClock()) {
  // Production hosts let the log collectors of other users read and rotate.
  file_.SetFileMode(std::getenv("IS_PROD_RUNTIME") != nullptr ? 0666 : 0644);
}

void FileProvider::SetKeepFiles(int n) {
  std::lock_guard lk(mu_);
  if (!opened_) file_.SetKeepFiles(n);
}

convoy::Error FileProvider::Init() {
  std::lock_guard lk(mu_);
  opened_ = true;
  return file_.Open(clock_->Now());
}

convoy::Error FileProvider::WriteMsg(std::string_view line, int level) {
  if (level < Level()) return {};
  std::lock_guard lk(mu_);
  return file_.Write(line, clock_->Now());
}

convoy::Error FileProvider::WriteRecord(const Record& r, std::string_view line) {
  if (r.level < Level()) return {};
  std::lock_guard lk(mu_);
  return file_.Write(line, r.time);
}

convoy::Error FileProvider::Flush() {
  std::lock_guard lk(mu_);
  return file_.Flush();
}

convoy::Error FileProvider::Destroy() {
  std::lock_guard lk(mu_);
  return file_.Close();
}

std::shared_ptr<FileProvider> NewFileProvider(std::string fileName, std::string_view segmentation,
                                              int64_t) {
  return std::make_shared<FileProvider>(std::move(fileName), segmentation);
}

}  // namespace logs
