// The flat metrics message: one datagram of a message header and metric
// sections, each followed by its series records. `FlatMessage` is a pooled,
// append-only builder that writes every section and series straight into its
// body, leaves placeholders for lengths and counts and fills them back when
// the next section starts and at Encode.
//
//   flat::FlatMessagePtr m = flat::NewFlatMessage({flat::WithProperties({"tenant", "t1"})});
//   m->SetTimestamp(now);
//   m->AppendMetric("cpu", 1, {}, now);
//   m->AppendRawMeasurement(tags, false, {}, std::vector<double>{0.5});
//   flat::Buffer out;
//   m->Encode(out);                  // header then body
//   // m goes back to the pool when the pointer is dropped
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/metrics/codec.h"
#include "lib/platform/clock.h"
#include "lib/platform/error.h"

namespace metrics::flat {

inline constexpr int64_t kMagicCode = 0x6D65747269637332;
inline constexpr int8_t kCodecVersion = 3;
inline constexpr int32_t kDefaultFlags = 3;
inline constexpr int32_t kFlagDcHost = 4;
inline constexpr size_t kMaxMessageSize = 163840;
inline constexpr size_t kMaxFields = 1024;
inline constexpr size_t kMaxValues = 1024;
inline constexpr size_t kFixedHeaderSize = 54;

struct BodyHeader {
  int32_t Offset = 0;
  int32_t Len = 0;
  int8_t CompressMode = 0;
  int32_t CompressLen = 0;
  size_t offset = 0;  // where Encode wrote the Offset field

  void Encode(Buffer& dst);
  void FillBack(Buffer& dst, int32_t headerLen, int32_t bodyLen, int32_t metricCount) const;
};

struct MessageHeader {
  int64_t magicCode = kMagicCode;
  int8_t version = kCodecVersion;
  BodyHeader body;
  int64_t Timestamp = 0;
  int32_t flags = kDefaultFlags;
  int32_t metricNum = 0;
  std::string Tenant = "default";
  std::string Account;
  std::string Project;
  std::string SdkVersion;

  size_t Size() const { return kFixedHeaderSize + Tenant.size() + Account.size() + Project.size() + SdkVersion.size(); }
  void Encode(Buffer& dst);
  void Clone(const MessageHeader& src);
  int32_t GetFlags() const { return flags; }
  void SetFlags(int32_t f) { flags = f; }
  void reset();
};

std::unique_ptr<MessageHeader> NewMessageHeader();

// A metric section as a record, for callers that keep metrics as records.
struct MetricHeader {
  MType Type = 0;
  std::string Name;
  std::vector<Field> Fields;
  int32_t len = 0;
  size_t offset = 0;

  void Encode(Buffer& dst, int32_t series);
  void FillBack(Buffer& dst, int32_t length) const;
};

// A series record as a record; pooled.
struct Measurement {
  flat::Tags Tags;
  std::vector<double> Values;
  uint32_t Fnv32a = 0;  // 0: not computed yet
  bool Sorted = false;

  void Encode(Buffer& dst, std::string_view dc, std::string_view host);
  void SetFnv32a(uint32_t h) { Fnv32a = h; }
  void SetSorted(bool s) { Sorted = s; }
  // Returns the record to its pool; the caller must not use it afterwards.
  void Recycle();
};
Measurement* NewMeasurement();

class Message {
 public:
  virtual ~Message() = default;
  virtual convoy::Error AppendMeasurement(uint32_t tagHash, FlatStructure tagBytes, const std::vector<int32_t>& fieldIdx,
                                          std::span<const double> values) = 0;
  virtual convoy::Error AppendMetric(std::string_view name, MType type, const std::vector<Field>& fields,
                                     convoy::TimePoint t) = 0;
  virtual convoy::Error AppendRawMeasurement(flat::Tags& tags, bool sorted, const std::vector<int32_t>& fieldIdx,
                                             std::span<const double> values) = 0;
  virtual void Clear() = 0;
  virtual convoy::Result<Buffer*> Encode(Buffer& dst) = 0;
  virtual convoy::TimePoint GetClientTimestamp() const = 0;
  virtual int32_t GetFlags() const = 0;
  virtual convoy::TimePoint GetGatewayTimestamp() const = 0;
  virtual int GetMetricCount() const = 0;
  virtual const std::string& GetProject() const = 0;
  virtual int GetSeriesCount() const = 0;
  virtual convoy::TimePoint GetTimestamp() const = 0;
  virtual bool IsSeriesAppendable() const = 0;
  virtual void Recycle() = 0;
  virtual void Reset() = 0;
  virtual convoy::Error SetClientTimestamp(convoy::TimePoint t) = 0;
  virtual convoy::Error SetDcHost(std::string_view dc, std::string_view host) = 0;
  virtual convoy::Error SetFlags(int32_t flags) = 0;
  virtual convoy::Error SetGatewayTimestamp(convoy::TimePoint t) = 0;
  virtual void SetNeedAppendMetricNameFirst(bool need) = 0;
  virtual convoy::Error SetProperties(const std::vector<std::string>& props) = 0;
  virtual convoy::Error SetTenant(std::string_view tenant) = 0;
  virtual convoy::Error SetTimestamp(convoy::TimePoint t) = 0;
  virtual size_t Size() const = 0;
};

class FlatMessage;
struct FlatMessageRecycler {
  void operator()(FlatMessage* m) const;
};
// Dropping the pointer returns the message to the pool.
using FlatMessagePtr = std::unique_ptr<FlatMessage, FlatMessageRecycler>;
using FlatMessageOption = std::function<convoy::Error(FlatMessage&)>;

class FlatMessage : public Message {
 public:
  FlatMessage();

  convoy::Error AppendMeasurement(uint32_t tagHash, FlatStructure tagBytes, const std::vector<int32_t>& fieldIdx,
                                  std::span<const double> values) override;
  convoy::Error AppendMetric(std::string_view name, MType type, const std::vector<Field>& fields,
                             convoy::TimePoint t) override;
  convoy::Error AppendRawMeasurement(flat::Tags& tags, bool sorted, const std::vector<int32_t>& fieldIdx,
                                     std::span<const double> values) override;
  void Clear() override;
  // Appends the message to dst and returns it. A message with nothing in it
  // appends nothing; a second Encode before Clear is refused.
  convoy::Result<Buffer*> Encode(Buffer& dst) override;
  convoy::TimePoint GetClientTimestamp() const override { return {}; }
  int32_t GetFlags() const override { return flags_; }
  convoy::TimePoint GetGatewayTimestamp() const override { return {}; }
  int GetMetricCount() const override { return totalMetricCount_; }
  const std::string& GetProject() const override { return header_->Project; }
  int GetSeriesCount() const override { return totalMeasurementCount_; }
  convoy::TimePoint GetTimestamp() const override;
  bool IsSeriesAppendable() const override { return isAppendMeasurementReady_; }
  void Recycle() override;
  void Reset() override;
  convoy::Error SetClientTimestamp(convoy::TimePoint) override { return {}; }
  convoy::Error SetDcHost(std::string_view dc, std::string_view host) override;
  convoy::Error SetFlags(int32_t flags) override {
    flags_ = flags;
    return {};
  }
  convoy::Error SetGatewayTimestamp(convoy::TimePoint) override { return {}; }
  void SetNeedAppendMetricNameFirst(bool need) override { isAppendMeasurementReady_ = !need; }
  convoy::Error SetProperties(const std::vector<std::string>& props) override;
  convoy::Error SetTenant(std::string_view tenant) override {
    header_->Tenant = std::string(tenant);
    return {};
  }
  convoy::Error SetTimestamp(convoy::TimePoint t) override;
  size_t Size() const override;

  MessageHeader& GetMessageHeader();
  void SetMessageHeader(std::unique_ptr<MessageHeader> h);
  void setSkipCheck() { noCheck_ = true; }
  const std::string& dc() const { return dc_; }
  const std::string& host() const { return host_; }

 private:
  void closeSection();
  convoy::Error checkSeries(size_t values) const;
  void appendSeries(uint32_t hash, std::string_view tagBytes, std::span<const double> values);

  Buffer flatHeader_;
  Buffer flatBody_;
  int64_t timestamp_ = 0;
  int headerOffset_ = 0;
  int32_t flags_ = kDefaultFlags;
  int totalMetricCount_ = 0;
  int totalMeasurementCount_ = 0;
  size_t currPosOfMetricHeader_ = 0;
  int currMetricMeasurementCount_ = 0;
  bool isMultiFieldMetric_ = false;
  int currentFieldCount_ = 0;
  bool isAppendMeasurementReady_ = false;
  std::string dc_, host_;
  bool noCheck_ = false;
  std::unique_ptr<MessageHeader> header_;
  // Whether a section is open for series, and whether Encode already ran.
  bool sectionOpen_ = false;
  bool encoded_ = false;
};

FlatMessagePtr NewFlatMessage(const std::vector<FlatMessageOption>& opts = {});
void PutFlatMessage(FlatMessagePtr m);
FlatMessageOption SetSkipCheck();
FlatMessageOption WithProperties(std::vector<std::string> props);

}  // namespace metrics::flat
