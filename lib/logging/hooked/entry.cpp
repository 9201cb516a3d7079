#include "lib/logging/hooked/entry.h"

#include <ctime>

#include <nlohmann/json.hpp>

namespace logging::hooked {

std::string_view HookLevelText(HookLevel l) {
  static constexpr std::string_view kTexts[] = {"panic", "fatal", "error", "warning",
                                                "info",  "debug", "trace"};
  return l <= TraceLevel ? kTexts[l] : "unknown";
}

HookLogger::HookLogger(std::shared_ptr<Writer> out, std::unique_ptr<Formatter> fmt, HookLevel level,
                       convoy::Clock* clock)
    : out_(std::move(out)), fmt_(std::move(fmt)), level_(level),
      clock_(clock != nullptr ? clock : &convoy::RealClock()) {}

void HookLogger::SetHook(std::string slot, std::shared_ptr<Hook> hook) {
  std::lock_guard lk(mu_);
  for (auto& [name, h] : hooks_) {
    if (name == slot) {
      h = std::move(hook);
      return;
    }
  }
  hooks_.emplace_back(std::move(slot), std::move(hook));
}

void HookLogger::Log(HookLevel l, const Fields& data, const std::optional<convoy::Context>& ctx,
                     std::string message, std::source_location caller) {
  Entry e{clock_->Now(), l, std::move(message), data, ctx, caller};
  std::string line;
  std::lock_guard lk(mu_);
  for (auto& [name, h] : hooks_) {
    for (HookLevel hl : h->Levels()) {
      if (hl == l) {
        h->Fire(e);
        break;
      }
    }
  }
  fmt_->Format(e, line);
  out_->Write(line, e.Time);
}

bool NeedsQuoting(std::string_view v) {
  for (char c : v) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
    if (!plain) return true;
  }
  return false;
}

std::string FormatTimestamp(convoy::TimePoint t, const std::string& layout) {
  auto sys = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(t.time_since_epoch()));
  std::time_t tt = std::chrono::system_clock::to_time_t(sys);
  struct tm tm {};
  localtime_r(&tt, &tm);
  char buf[128];
  if (!layout.empty()) {
    size_t n = strftime(buf, sizeof buf, layout.c_str(), &tm);
    return std::string(buf, n);
  }
  size_t n = strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out(buf, n);
  long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  off = off < 0 ? -off : off;
  char z[48];
  std::snprintf(z, sizeof z, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
  return out + z;
}

namespace {
void appendValue(std::string& out, std::string_view v) {
  if (NeedsQuoting(v)) {
    out += nlohmann::json(std::string(v)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } else {
    out.append(v);
  }
}
void appendPair(std::string& out, std::string_view k, std::string_view v) {
  if (!out.empty() && out.back() != '\n') out += ' ';
  out.append(k);
  out += '=';
  appendValue(out, v);
}
std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}
int colourOf(HookLevel l) {
  switch (l) {
    case DebugLevel:
    case TraceLevel: return 37;
    case WarnLevel: return 33;
    case ErrorLevel:
    case FatalLevel:
    case PanicLevel: return 31;
    default: return 36;
  }
}
}  // namespace

void TextFormatter::Format(Entry& e, std::string& out) {
  if (terminal_) {
    std::string lvl = upper(HookLevelText(e.Level)).substr(0, 4);
    char head[64];
    std::snprintf(head, sizeof head, "\x1b[%dm%s\x1b[0m", colourOf(e.Level), lvl.c_str());
    out += head;
    out += '[' + FormatTimestamp(e.Time, timestampFormat_) + "] ";
    out += e.Message;
    if (e.Message.size() < 44) out.append(44 - e.Message.size(), ' ');
    for (auto& [k, v] : e.Data) {
      char key[64];
      std::snprintf(key, sizeof key, " \x1b[%dm", colourOf(e.Level));
      out += key;
      out += k;
      out += "\x1b[0m=";
      appendValue(out, v.Text());
    }
    out += '\n';
    return;
  }
  std::string line;
  appendPair(line, "time", FormatTimestamp(e.Time, timestampFormat_));
  appendPair(line, "level", HookLevelText(e.Level));
  appendPair(line, "msg", e.Message);
  for (auto& [k, v] : e.Data) appendPair(line, k, v.Text());
  out.append(line);
  out += '\n';
}

void JSONFormatter::Format(Entry& e, std::string& out) {
  nlohmann::ordered_json j;
  j["time"] = FormatTimestamp(e.Time, timestampFormat_);
  j["level"] = std::string(HookLevelText(e.Level));
  j["msg"] = e.Message;
  for (auto& [k, v] : e.Data) {
    if (k == "time" || k == "level" || k == "msg") continue;
    if (auto* i = v.As<int>()) j[k] = *i;
    else if (auto* i64 = v.As<int64_t>()) j[k] = *i64;
    else if (auto* u64 = v.As<uint64_t>()) j[k] = *u64;
    else if (auto* b = v.As<bool>()) j[k] = *b;
    else if (auto* d = v.As<double>()) j[k] = *d;
    else j[k] = v.Text();
  }
  out += j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  out += '\n';
}

}  // namespace logging::hooked
