#include "server/model/time_ranges.h"

#include "lib/platform/timefmt.h"
#include "server/model/json_fields.h"
#include "server/model/model_log.h"

namespace convoy::server::model {
namespace {

constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

Error progressFromJson(const nlohmann::json& j, std::optional<IncreasesProgress>& out) {
  if (!j.is_object()) return Error::New("json: cannot unmarshal " + std::string(j.type_name()) + " into IncreasesProgress");
  IncreasesProgress p;
  JsonFields f(j, "IncreasesProgress");
  f.Get("obj_ok", p.ObjOK)
      .Get("obj_failed", p.ObjFailed)
      .Get("obj_total", p.ObjTotal)
      .Get("byte_ok", p.ByteOK)
      .Get("byte_failed", p.ByteFailed)
      .Get("byte_total", p.ByteTotal);
  out = p;
  return f.Err();
}

Error timeFromJson(const nlohmann::json& j, std::optional<TimePoint>& out) {
  if (!j.is_string()) return Error::New("json: cannot unmarshal " + std::string(j.type_name()) + " into time");
  auto t = ParseJsonTime(j.get<std::string>());
  if (!t) return t.error();
  out = *t;
  return {};
}

}  // namespace

std::string FormatJsonTime(const std::optional<TimePoint>& t) {
  if (!t) return std::string(kZeroTime);
  return FormatTime(*t, kRFC3339Nano);
}

Result<std::optional<TimePoint>> ParseJsonTime(std::string_view text) {
  if (text == kZeroTime) return std::optional<TimePoint>();
  auto t = ParseTime(kRFC3339Nano, text);
  if (!t) return Unexpected(t.error());
  return std::optional<TimePoint>(*t);
}

nlohmann::ordered_json IncreasesProgressToJson(const IncreasesProgress& p) {
  nlohmann::ordered_json j;
  j["obj_ok"] = p.ObjOK;
  j["obj_failed"] = p.ObjFailed;
  j["obj_total"] = p.ObjTotal;
  j["byte_ok"] = p.ByteOK;
  j["byte_failed"] = p.ByteFailed;
  j["byte_total"] = p.ByteTotal;
  return j;
}

std::string TimeRanges::Serialize() const {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const TimeRange& r : Ranges) {
    nlohmann::ordered_json j;
    j["start_time"] = FormatJsonTime(r.StartTime);
    j["end_time"] = FormatJsonTime(r.EndTime);
    if (r.Progress) j["progress"] = IncreasesProgressToJson(*r.Progress);
    arr.push_back(std::move(j));
  }
  return arr.dump();
}

Error TimeRanges::Deserialize(std::string_view text) {
  if (text.empty()) return {};
  Error err;
  auto parsed = ParseJson(text);
  if (!parsed) {
    err = parsed.error();
  } else if (!parsed->is_array() && !parsed->is_null()) {
    err = Error::New("json: cannot unmarshal " + std::string(parsed->type_name()) + " into TimeRanges");
  } else {
    std::vector<TimeRange> ranges;
    for (const auto& item : parsed->is_null() ? nlohmann::json::array() : *parsed) {
      TimeRange r;
      if (item.is_object()) {
        JsonFields f(item, "TimeRange");
        f.With("start_time", r.StartTime, timeFromJson)
            .With("end_time", r.EndTime, timeFromJson)
            .With("progress", r.Progress, progressFromJson);
        if (f.Err() && !err) err = f.Err();
      } else if (!item.is_null() && !err) {
        err = Error::New("json: cannot unmarshal " + std::string(item.type_name()) + " into TimeRange");
      }
      ranges.push_back(std::move(r));
    }
    Ranges = std::move(ranges);
  }
  if (err) Log(LogLevel::kError, "unmarshal time ranges failed, err = " + err.Text());
  return err;
}

void TimeRanges::AddStartTime(Clock& clock) {
  if (!Ranges.empty() && !Ranges.back().EndTime) return;  // still open
  TimeRange r;
  r.StartTime = clock.Now();
  Ranges.push_back(std::move(r));
}

void TimeRanges::AddEndTime(const IncreasesProgress& progress, Clock& clock) {
  if (Ranges.empty()) {
    Log(LogLevel::kError, "time ranges add end time, without start time");
    return;
  }
  TimeRange& last = Ranges.back();
  if (last.EndTime) {
    Log(LogLevel::kError, "try to overwrite end time " + FormatJsonTime(last.EndTime));
    return;
  }
  last.EndTime = clock.Now();
  last.Progress = progress;
}

}  // namespace convoy::server::model
