#include "lib/logging/logs/record.h"

#include <fmt/format.h>

#include <ctime>

#include "lib/logging/logs/level.h"

namespace logs {
namespace {

// Rendering runs on one worker per logger, so a per-thread cache of the
// second being printed saves the calendar arithmetic for most lines.
struct SecondCache {
  int64_t second = INT64_MIN;
  char text[24] = {};
  size_t len = 0;
};

}  // namespace

void AppendLocalTime(convoy::TimePoint t, std::string& out) {
  thread_local SecondCache cache;
  auto ns = t.time_since_epoch().count();
  int64_t sec = ns / 1'000'000'000;
  int64_t rem = ns % 1'000'000'000;
  if (rem < 0) {
    rem += 1'000'000'000;
    --sec;
  }
  if (sec != cache.second) {
    time_t tt = static_cast<time_t>(sec);
    struct tm tm {};
    localtime_r(&tt, &tm);
    cache.len = strftime(cache.text, sizeof cache.text, "%Y-%m-%d %H:%M:%S", &tm);
    cache.second = sec;
  }
  out.append(cache.text, cache.len);
  fmt::format_to(std::back_inserter(out), ",{:03d}", static_cast<int>(rem / 1'000'000));
}

void RenderLine(const Record& r, const LineHeader& h, std::string& out) {
  out.clear();
  out.append(LevelName(r.level)).push_back(' ');
  AppendLocalTime(r.time, out);
  out.push_back(' ');
  out.append(h.version).push_back(' ');
  out.append(r.location).push_back(' ');
  out.append(h.host).push_back(' ');
  out.append(h.moniker).push_back(' ');
  out.append(r.logId.empty() ? std::string_view("-") : std::string_view(r.logId)).push_back(' ');
  out.append(h.cluster).push_back(' ');
  out.append(h.stage).push_back(' ');
  fmt::format_to(std::back_inserter(out), "{:x} ", r.spanId);
  for (const auto& [k, v] : r.kvs) {
    out.append(k).push_back('=');
    out.append(v).push_back(' ');
  }
  std::string_view msg = r.message;
  if (!msg.empty() && msg.back() == '\n') msg.remove_suffix(1);
  out.append(msg).push_back('\n');
}

}  // namespace logs
