// The parts of the v1, v3 and v4 metrics clients that the wrapper stands on:
// v1's process-wide global tags, v3's and v4's client, metric and emitter
// tables, their measurers, v3's no-op client and its global-tag option. The
// v1 global tags and the v3 clients are those of the metrics library; the
// tables here are the wrapper's view of them, which tests fill with fakes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/platform/error.h"

namespace metrics::v3 {
class Client;
}  // namespace metrics::v3

namespace storagecore::metrics {

// How a measurement is recorded by the client.
enum class MeasureKind : uint8_t { Counter, Timer, Incr, Store, Meter };

// One measurement for one emission.
struct Measurement {
  std::string Suffix;
  MeasureKind Kind = MeasureKind::Counter;
  bool IsFloat = false;
  int64_t Int = 0;
  double Float = 0;
  bool operator==(const Measurement&) const = default;
};

// Records a number under a suffix; each operation returns the measurement.
class Measurer {
 public:
  explicit Measurer(std::string suffix) : suffix_(std::move(suffix)) {}
  Measurement IncrCounter(int64_t v) const { return {suffix_, MeasureKind::Counter, false, v, 0}; }
  Measurement Observe(int64_t v) const { return {suffix_, MeasureKind::Timer, false, v, 0}; }
  Measurement Incr(int64_t v) const { return {suffix_, MeasureKind::Incr, false, v, 0}; }
  Measurement Store(int64_t v) const { return {suffix_, MeasureKind::Store, false, v, 0}; }
  Measurement Storef(double v) const { return {suffix_, MeasureKind::Store, true, 0, v}; }
  Measurement IncrMeter(int64_t v) const { return {suffix_, MeasureKind::Meter, false, v, 0}; }

 private:
  std::string suffix_;
};

// A tag pair.
struct Tag {
  std::string Name;
  std::string Value;
  bool operator==(const Tag&) const = default;
  auto operator<=>(const Tag&) const = default;
};

}  // namespace storagecore::metrics

namespace storagecore::metrics::v1 {

using T = Tag;
// The metrics library's process-wide global tags: replaces any tag of the
// same name by the pair at the end.
void AddGlobalTag(const std::string& name, const std::string& value);

}  // namespace storagecore::metrics::v1

namespace storagecore::metrics::v3 {

using T = Tag;
using Value = Measurement;

inline Measurer WithSuffix(std::string suffix) { return Measurer(std::move(suffix)); }

class Emitter {
 public:
  virtual ~Emitter() = default;
  virtual convoy::Error Emit(std::vector<Value> values) = 0;
  virtual convoy::Error Emit1(Value v, std::vector<Value> more) = 0;
  virtual convoy::Error Emit2(Value a, Value b, std::vector<Value> more) = 0;
};

class Metric {
 public:
  virtual ~Metric() = default;
  virtual std::shared_ptr<Emitter> WithTags(std::vector<T> tags) = 0;
  virtual void Close() = 0;
  virtual void Flush() = 0;
};

class Client {
 public:
  virtual ~Client() = default;
  virtual void Close() = 0;
  virtual void Flush() = 0;
  virtual std::shared_ptr<Metric> NewMetric(const std::string& name, const std::vector<std::string>& tagNames) = 0;
};

// A client of the metrics library seen through the tables above.
std::shared_ptr<Client> FromLibrary(std::shared_ptr<::metrics::v3::Client> c);

// The metrics library's client that discards everything and always succeeds.
std::shared_ptr<Client> NewNoopClient();

// An option of client creation that adds `tags` to every metric of the client
// (checked when the client is made, not here).
struct ClientOption {
  std::vector<T> GlobalTags;
};
ClientOption SetGlobalTags(std::vector<T> tags);

}  // namespace storagecore::metrics::v3

namespace storagecore::metrics::v4 {

using T = Tag;
using Value = Measurement;

inline Measurer WithSuffix(std::string suffix) { return Measurer(std::move(suffix)); }

class Emitter {
 public:
  virtual ~Emitter() = default;
  virtual convoy::Error Emit(std::vector<Value> values) = 0;
  virtual convoy::Error Emit1(Value v, std::vector<Value> more) = 0;
  virtual convoy::Error Emit2(Value a, Value b, std::vector<Value> more) = 0;
};

class Metric {
 public:
  virtual ~Metric() = default;
  virtual std::shared_ptr<Emitter> WithTags(std::vector<T> tags) = 0;
  virtual void Close() = 0;
  virtual void Flush() = 0;
};

class Client {
 public:
  virtual ~Client() = default;
  virtual void Close() = 0;
  virtual void Flush() = 0;
  virtual convoy::Result<std::shared_ptr<Metric>> NewMetric(const std::string& name,
                                                            const std::vector<std::string>& tagNames) = 0;
};

}  // namespace storagecore::metrics::v4
