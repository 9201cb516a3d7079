// A log file cut by the hour or the day: each segment is named after the
// absolute path, a dot and the segment's local start "YYYY-MM-DD_HH"; the
// plain path is a relative symbolic link to the current segment; after each
// cut only the newest segments (as many as kept) stay.
//
//   RotatingFile f("/var/log/app.log", Segmentation::Hour, 10);
//   f.Write(line, clock.Now());   // opens or cuts as the time requires
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/platform/clock.h"
#include "lib/platform/error.h"

namespace logs {

enum class Segmentation { Hour, Day, None };

class RotatingFile {
 public:
  // `keepFiles` 0 keeps every segment.
  RotatingFile(std::string path, Segmentation seg, int keepFiles);
  ~RotatingFile();
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  void SetKeepFiles(int n) { keep_ = n; }
  // File mode of new segments (before the umask); 0644 unless changed.
  void SetFileMode(unsigned mode) { mode_ = mode; }
  // Mode of directories made for the file; 0755 unless changed.
  void SetDirMode(unsigned mode) { dirMode_ = mode; }
  // The strftime suffix naming a segment after the start of its period
  // (hour or day). Unless set, segments are "%Y-%m-%d_%H" of their first line.
  void SetNamePattern(std::string pattern) {
    pattern_ = std::move(pattern);
    periodStart_ = true;
  }
  // Cuts to a further file of the same period (the segment name, a dot and a
  // count) before a line would take the current one past this size; 0: no limit.
  void SetMaxSize(uint64_t bytes) { maxSize_ = bytes; }

  // Opens the segment that `now` falls in (making missing directories),
  // points the link at it and removes old segments.
  convoy::Error Open(convoy::TimePoint now);
  // Appends a line, first cutting to a new segment when `t` lies past the
  // current one. Without an open file the line is dropped.
  convoy::Error Write(std::string_view line, convoy::TimePoint t);
  convoy::Error Flush();
  convoy::Error Close();

  bool IsOpen() const { return fd_ >= 0; }
  // The absolute path of the link and of the current segment.
  const std::string& Path() const { return abs_; }
  const std::string& CurrentName() const { return current_; }

  // Removes the segments of `absPath` beyond the `keep` newest (the one named
  // `current` is always kept). Errors are reported on standard error.
  static void RemoveOldFiles(const std::string& absPath, const std::string& current, int keep);

 private:
  struct SegmentKey {
    int year = -1, yday = -1, hour = -1;
    bool operator==(const SegmentKey&) const = default;
  };
  SegmentKey keyOf(convoy::TimePoint t) const;
  convoy::Error openSegment(convoy::TimePoint t, bool sizeCut = false);
  convoy::Error writeOut();

  std::string abs_;
  Segmentation seg_;
  int keep_;
  unsigned mode_ = 0644;
  unsigned dirMode_ = 0755;
  std::string pattern_ = "%Y-%m-%d_%H";
  bool periodStart_ = false;
  uint64_t maxSize_ = 0;
  uint64_t size_ = 0;
  int part_ = 0;
  int fd_ = -1;
  std::string current_;
  SegmentKey key_;
  std::string buf_;
};

}  // namespace logs
