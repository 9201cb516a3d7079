// One metrics interface over two generations of client: metrics by name and
// tag names, emitters by tag values, five kinds of measurement converted for
// whichever client stands behind. The v3 side wins when both are present.
//
//   auto client = v3wrapper::WrapClientV3(v3client);        // or NewNoopClient()
//   auto emitter = client->NewMetric("acquire", {"peer"}).WithTags({{"peer", "a"}});
//   v3wrapper::Value v{.suffix = "error", .mType = v3wrapper::kCounter, .value = 1};
//   convoy::Error err = emitter.Emit1(&v);
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/platform/error.h"
#include "lib/storagecore/v3wrapper/clients.h"

namespace storagecore::v3wrapper {

namespace v1 = storagecore::metrics::v1;
namespace v3 = storagecore::metrics::v3;
namespace v4 = storagecore::metrics::v4;

// Kind codes of `Value::mType`; any other code converts to nothing.
inline constexpr uint8_t kCounter = 1;
inline constexpr uint8_t kTimer = 2;
inline constexpr uint8_t kIncr = 3;
inline constexpr uint8_t kStore = 4;
inline constexpr uint8_t kMeter = 5;

struct Value {
  std::string suffix;
  uint8_t mType = 0;
  bool isFloat = false;  // only the store kind reads it
  int64_t value = 0;
  double vf = 0;
};

std::optional<v3::Value> toV3(const Value* v);
std::optional<v4::Value> toV4(const Value* v);
std::vector<v3::Value> toV3s(const std::vector<const Value*>& vs);
std::vector<v4::Value> toV4s(const std::vector<const Value*>& vs);

class Emitter {
 public:
  Emitter() = default;
  Emitter(std::shared_ptr<v3::Emitter> a, std::shared_ptr<v4::Emitter> b) : v3_(std::move(a)), v4_(std::move(b)) {}

  convoy::Error Emit(const std::vector<const Value*>& values) const;
  convoy::Error Emit1(const Value* v) const;
  convoy::Error Emit2(const Value* a, const Value* b) const;

 private:
  std::shared_ptr<v3::Emitter> v3_;
  std::shared_ptr<v4::Emitter> v4_;
};

class Metric {
 public:
  Metric() = default;
  Metric(std::shared_ptr<v3::Metric> a, std::shared_ptr<v4::Metric> b) : v3_(std::move(a)), v4_(std::move(b)) {}

  bool Empty() const { return !v3_ && !v4_; }
  Emitter WithTags(const std::vector<v4::T>& tags) const;
  // Both sides, v3 first.
  void Close() const;
  void Flush() const;

 private:
  std::shared_ptr<v3::Metric> v3_;
  std::shared_ptr<v4::Metric> v4_;
};

class Client {
 public:
  virtual ~Client() = default;
  virtual void Close() = 0;
  virtual void Flush() = 0;
  virtual Metric NewMetric(const std::string& name, const std::vector<std::string>& tagNames) = 0;
};

class wrapClient : public Client {
 public:
  wrapClient(std::shared_ptr<v3::Client> a, std::shared_ptr<v4::Client> b) : v3_(std::move(a)), v4_(std::move(b)) {}
  // Both sides, v3 first.
  void Close() override;
  void Flush() override;
  Metric NewMetric(const std::string& name, const std::vector<std::string>& tagNames) override;

 private:
  std::shared_ptr<v3::Client> v3_;
  std::shared_ptr<v4::Client> v4_;
};

std::shared_ptr<Client> WrapClientV3(std::shared_ptr<v3::Client> c);
// A client whose metrics and emitters do nothing and succeed.
std::shared_ptr<Client> NewNoopClient();

// Metric definitions (the catalogue of the metric package fills them).
struct PerSecondItem {
  std::string Name;
  std::vector<std::string> Tags;
};
struct TobItem {
  std::string Name;
  std::vector<std::string> Tags;
  std::optional<std::map<v1::T, std::string>> SplitMetricsByTag;
  std::optional<std::map<std::string, std::vector<std::string>>> SplitMetricsByName;
  PerSecondItem PerSecondMetric;
};
using TodItem = TobItem;
struct MetricItem {
  bool DisableOriginMetric = false;
  bool UseMultiFieldTimer = false;
  std::vector<std::string> FullTags;
  TobItem ToBMetric;
  TodItem ToDMetric;
};

}  // namespace storagecore::v3wrapper
