// One queued log record and the rendering of its line:
//   Info 2024-01-01 10:00:00,123 v1(7) main.cpp:42 10.1.2.3 svc.name - default - 0 k=v message
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/logging/logs/context_values.h"
#include "lib/platform/clock.h"

namespace logs {

struct Record {
  int level = 0;
  convoy::TimePoint time;
  std::string location;
  std::string logId;    // "-" when the context carries none
  uint64_t spanId = 0;  // 0 when the context carries no span
  std::vector<KV> kvs;  // the context's pairs
  std::string message;
};

// The fixed columns of a line, the same for every record of one logger.
struct LineHeader {
  std::string_view version;  // "v1(7)"
  std::string host;
  std::string moniker;
  std::string cluster;
  std::string stage;
};

// Appends the local time as "YYYY-MM-DD HH:MM:SS,mmm".
void AppendLocalTime(convoy::TimePoint t, std::string& out);

// Renders the whole line, ending in one line feed, into `out` (cleared first).
void RenderLine(const Record& r, const LineHeader& h, std::string& out);

}  // namespace logs
