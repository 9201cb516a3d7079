#include "lib/logging/logs/v2/file_writer.h"

namespace logs::v2 {

FileWriterOption SetKeepFiles(int n) {
  return [n](FileWriterOptions& o) { o.keepFiles = n; };
}

FileWriterOption SetFileClock(convoy::Clock& clock) {
  return [&clock](FileWriterOptions& o) { o.clock = &clock; };
}

FileWriter::FileWriter(std::string fileName, Window window, FileWriterOptions opts)
    : file_(std::move(fileName),
            window == WindowHourly ? logs::Segmentation::Hour : logs::Segmentation::Day,
            opts.keepFiles),
      clock_(opts.clock ? opts.clock : &convoy::RealClock()) {}

convoy::Error FileWriter::Open() {
  std::lock_guard lk(mu_);
  return file_.Open(clock_->Now());
}

convoy::Error FileWriter::Write(const Record& r, std::string_view line) {
  std::lock_guard lk(mu_);
  if (closed_) return {};
  return file_.Write(line, r.time);
}

convoy::Error FileWriter::Flush() {
  std::lock_guard lk(mu_);
  return file_.Flush();
}

convoy::Error FileWriter::Close() {
  std::lock_guard lk(mu_);
  closed_ = true;
  return file_.Close();
}

convoy::Result<std::shared_ptr<FileWriter>> NewFileWriter(std::string fileName, Window window,
                                                          std::vector<FileWriterOption> opts) {
  FileWriterOptions o;
  for (auto& opt : opts) {
    if (opt) opt(o);
  }
  auto w = std::make_shared<FileWriter>(std::move(fileName), window, o);
  if (auto err = w->Open(); err) return convoy::Unexpected(err);
  return w;
}

}  // namespace logs::v2
