#include "lib/metrics/flat_message.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "lib/env/stdlog.h"
#include "lib/platform/format.h"

namespace metrics::flat {

namespace {

template <typename T>
struct Pool {
  std::mutex mu;
  std::vector<T*> free;
  T* get() {
    std::lock_guard lock(mu);
    if (free.empty()) return nullptr;
    T* p = free.back();
    free.pop_back();
    return p;
  }
  void put(T* p) {
    std::lock_guard lock(mu);
    free.push_back(p);
  }
};

Pool<FlatMessage>& messages() {
  static auto* p = new Pool<FlatMessage>;
  return *p;
}
Pool<Measurement>& measurements() {
  static auto* p = new Pool<Measurement>;
  return *p;
}

size_t sectionHeaderSize(std::string_view name, const std::vector<Field>& fields) {
  size_t n = 4 + name.size() + 17;
  for (const Field& f : fields) n += f.Name.size() + 5;
  return n;
}

}  // namespace

// ---- records ------------------------------------------------------------------

void BodyHeader::Encode(Buffer& dst) {
  offset = dst.size();
  EncodeInt32(dst, Offset);
  EncodeInt32(dst, Len);
  EncodeInt8(dst, CompressMode);
  EncodeInt32(dst, CompressLen);
}

void BodyHeader::FillBack(Buffer& dst, int32_t headerLen, int32_t bodyLen, int32_t metricCount) const {
  FillBackInt32(dst, offset, headerLen);
  FillBackInt32(dst, offset + 4, bodyLen);
  FillBackInt8(dst, offset + 8, 0);
  FillBackInt32(dst, offset + 9, 0);
  FillBackInt32(dst, offset + 25, metricCount);
}

void MessageHeader::Encode(Buffer& dst) {
  EncodeInt64(dst, magicCode);
  EncodeInt8(dst, version);
  body.Encode(dst);
  EncodeInt64(dst, Timestamp);
  EncodeInt32(dst, flags);
  EncodeInt32(dst, metricNum);
  EncodeStr(dst, Tenant);
  EncodeStr(dst, Account);
  EncodeStr(dst, Project);
  EncodeStr(dst, SdkVersion);
}

void MessageHeader::Clone(const MessageHeader& src) {
  magicCode = src.magicCode;
  version = src.version;
  Timestamp = src.Timestamp;
  flags = src.flags;
  metricNum = src.metricNum;
  Tenant = src.Tenant;
  Account = src.Account;
  Project = src.Project;
  SdkVersion = src.SdkVersion;
}

void MessageHeader::reset() {
  metricNum = 0;
  Timestamp = 0;
  flags = kDefaultFlags;
  Tenant = "default";
  Account.clear();
  Project.clear();
  SdkVersion.clear();
  body.offset = 0;
}

std::unique_ptr<MessageHeader> NewMessageHeader() { return std::make_unique<MessageHeader>(); }

void MetricHeader::Encode(Buffer& dst, int32_t series) {
  offset = dst.size();
  EncodeInt32(dst, len);
  EncodeInt32(dst, series);
  EncodeInt8(dst, Type);
  EncodeInt32(dst, static_cast<int32_t>(Fnv32a({Name})));
  EncodeStr(dst, Name);
  size_t n = Fields.size();
  if (n > kMaxFields) {
    std::fprintf(stderr, "%s", convoy::Sprintf("%s has too many fields: %d, truncated to %d\n", Name, n, kMaxFields).c_str());
    n = kMaxFields;
  }
  EncodeInt32(dst, static_cast<int32_t>(n));
  for (size_t i = 0; i < n; i++) {
    EncodeStr(dst, Fields[i].Name);
    EncodeInt8(dst, Fields[i].VType);
  }
}

void MetricHeader::FillBack(Buffer& dst, int32_t length) const { FillBackInt32(dst, offset, length); }

void Measurement::Encode(Buffer& dst, std::string_view dc, std::string_view host) {
  if (!dc.empty()) Tags.push_back(Tag{"dc", std::string(dc)});
  if (!host.empty()) Tags.push_back(Tag{"host", std::string(host)});
  if (!Sorted) std::sort(Tags.begin(), Tags.end(), [](const Tag& a, const Tag& b) { return a.Key < b.Key; });
  if (Fnv32a == 0) Fnv32a = Fnv32aTags(Tags);
  EncodeInt32(dst, static_cast<int32_t>(Fnv32a));
  Tags.Encode(dst);
  EncodeFloatArrayV3(dst, std::span<const double>(Values).first(std::min(Values.size(), kMaxValues)));
}

void Measurement::Recycle() {
  Tags.clear();
  Values.clear();
  Fnv32a = 0;
  Sorted = false;
  measurements().put(this);
}

Measurement* NewMeasurement() {
  if (Measurement* m = measurements().get()) return m;
  auto* m = new Measurement;
  m->Tags.reserve(10);
  m->Values.reserve(1);
  return m;
}

// ---- FlatMessage ---------------------------------------------------------------

FlatMessage::FlatMessage() : header_(NewMessageHeader()) {
  flatHeader_.reserve(64);
  flatBody_.reserve(256);
}

void FlatMessageRecycler::operator()(FlatMessage* m) const {
  if (m) m->Recycle();
}

void FlatMessage::Recycle() { messages().put(this); }

void FlatMessage::Clear() {
  flatHeader_.clear();
  flatBody_.clear();
  timestamp_ = 0;
  totalMetricCount_ = 0;
  totalMeasurementCount_ = 0;
  currPosOfMetricHeader_ = 0;
  currMetricMeasurementCount_ = 0;
  headerOffset_ = 0;
  currentFieldCount_ = 0;
  isMultiFieldMetric_ = false;
  isAppendMeasurementReady_ = false;
  sectionOpen_ = false;
  encoded_ = false;
}

void FlatMessage::Reset() {
  Clear();
  GetMessageHeader().reset();
  dc_.clear();
  host_.clear();
  noCheck_ = false;
  flags_ = kDefaultFlags;
}

convoy::TimePoint FlatMessage::GetTimestamp() const { return convoy::TimePoint(std::chrono::seconds(timestamp_)); }

convoy::Error FlatMessage::SetTimestamp(convoy::TimePoint t) {
  timestamp_ = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  return {};
}

convoy::Error FlatMessage::SetDcHost(std::string_view dc, std::string_view host) {
  convoy::Error err;
  if (IsValidTagValue(dc)) {
    dc_ = std::string(dc);
  } else {
    err = ErrInvalidString;
  }
  if (IsValidTagValue(host)) {
    host_ = std::string(host);
  } else {
    err = ErrInvalidString;
  }
  if (!dc_.empty() && !host_.empty()) flags_ |= kFlagDcHost;
  return err;
}

convoy::Error FlatMessage::SetProperties(const std::vector<std::string>& props) {
  if (props.empty() || props.size() % 2 != 0) {
    return convoy::Errorf("the count of properties must be even: %d", props.size());
  }
  for (size_t i = 0; i + 1 < props.size(); i += 2) {
    const std::string& k = props[i];
    const std::string& v = props[i + 1];
    if (k == "dc") {
      dc_ = v;
    } else if (k == "host") {
      host_ = v;
    } else if (k == "sdk") {
      header_->SdkVersion = v;
    } else if (k == "tenant") {
      header_->Tenant = v;
    } else if (k == "account_id") {
      header_->Account = v;
    } else if (k == "project_id") {
      header_->Project = v;
    }
  }
  return {};
}

size_t FlatMessage::Size() const {
  if (totalMeasurementCount_ == 0) return 0;
  return header_->Size() + flatBody_.size();
}

MessageHeader& FlatMessage::GetMessageHeader() {
  if (!header_) header_ = NewMessageHeader();
  return *header_;
}

void FlatMessage::SetMessageHeader(std::unique_ptr<MessageHeader> h) {
  if (h) flags_ |= h->flags;
  header_ = std::move(h);
  GetMessageHeader();
}

void FlatMessage::closeSection() {
  if (currPosOfMetricHeader_ < flatBody_.size()) {
    FillBackInt32(flatBody_, currPosOfMetricHeader_, static_cast<int32_t>(flatBody_.size() - currPosOfMetricHeader_));
    FillBackInt32(flatBody_, currPosOfMetricHeader_ + 4, currMetricMeasurementCount_);
    currPosOfMetricHeader_ = flatBody_.size();
    currMetricMeasurementCount_ = 0;
  }
  sectionOpen_ = false;
}

convoy::Error FlatMessage::AppendMetric(std::string_view name, MType type, const std::vector<Field>& fields,
                                        convoy::TimePoint) {
  if (!noCheck_) {
    if (!IsValidName(name)) return convoy::Errorf("invalid metric name: %v", name);
    if (Size() + sectionHeaderSize(name, fields) >= kMaxMessageSize) return ErrTooLargeMessage;
  }
  closeSection();
  if (fields.size() > kMaxFields) return ErrTooManyFields;
  currPosOfMetricHeader_ = flatBody_.size();
  EncodeInt32(flatBody_, 0);
  EncodeInt32(flatBody_, 0);
  EncodeInt8(flatBody_, type);
  EncodeInt32(flatBody_, static_cast<int32_t>(Fnv32a({name})));
  EncodeStr(flatBody_, name);
  EncodeInt32(flatBody_, static_cast<int32_t>(fields.size()));
  for (const Field& f : fields) {
    EncodeStr(flatBody_, f.Name);
    EncodeInt8(flatBody_, f.VType);
  }
  totalMetricCount_++;
  sectionOpen_ = true;
  switch (type) {
    case 5:
      isMultiFieldMetric_ = true;
      currentFieldCount_ = 10;
      break;
    case 6:
    case 7:
      isMultiFieldMetric_ = true;
      currentFieldCount_ = static_cast<int>(fields.size());
      break;
    case 8:
      isMultiFieldMetric_ = true;
      currentFieldCount_ = 3;
      break;
    default:
      isMultiFieldMetric_ = false;
      currentFieldCount_ = 0;
  }
  return {};
}

convoy::Error FlatMessage::checkSeries(size_t values) const {
  // A series written with no open section would sit where the next fill-back
  // overwrites it: refused.
  if (!sectionOpen_ || encoded_) return ErrMetricHeaderMissing;
  if (values > kMaxValues) return ErrTooManyValues;
  if (isMultiFieldMetric_ && values != static_cast<size_t>(currentFieldCount_)) return ErrFieldCountNotMatch;
  if (!noCheck_ && Size() >= kMaxMessageSize) return ErrTooLargeMessage;
  return {};
}

void FlatMessage::appendSeries(uint32_t hash, std::string_view tagBytes, std::span<const double> values) {
  EncodeInt32(flatBody_, static_cast<int32_t>(hash));
  flatBody_.append(tagBytes);
  EncodeFloatArrayV3(flatBody_, values);
  totalMeasurementCount_++;
  currMetricMeasurementCount_++;
}

convoy::Error FlatMessage::AppendMeasurement(uint32_t tagHash, FlatStructure tagBytes, const std::vector<int32_t>&,
                                             std::span<const double> values) {
  CONVOY_TRY(checkSeries(values.size()));
  if (!noCheck_ && !dc_.empty() && !host_.empty()) {
    if (tagBytes.size() < 4) return ErrNoEnoughBytesForArray;
    PacketPtr p = NewPacket(0);
    p->b.append(tagBytes);
    EncodeStr(p->b, "dc");
    EncodeStr(p->b, dc_);
    EncodeStr(p->b, "host");
    EncodeStr(p->b, host_);
    FillBackInt32(p->b, 0, static_cast<int32_t>(DecodeUint32(p->b) + 4));
    const Tag extra[] = {{"dc", dc_}, {"host", host_}};
    appendSeries(ComputeHashcode(tagHash, extra), p->b, values);
    PutPacket(std::move(p));
    return {};
  }
  appendSeries(tagHash, tagBytes, values);
  return {};
}

convoy::Error FlatMessage::AppendRawMeasurement(flat::Tags& tags, bool sorted, const std::vector<int32_t>&,
                                                std::span<const double> values) {
  CONVOY_TRY(checkSeries(values.size()));
  bool hasDc = false, hasHost = false;
  for (const Tag& t : tags) {
    if (t.Key == "dc") hasDc = true;
    if (t.Key == "host") hasHost = true;
    if (hasDc && hasHost) break;
  }
  bool unsorted = !sorted;
  if (!hasDc) {
    if (!dc_.empty()) tags.push_back(Tag{"dc", dc_});
    unsorted = true;
  }
  if (!hasHost) {
    if (!host_.empty()) tags.push_back(Tag{"host", host_});
    unsorted = true;
  }
  if (unsorted) std::sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) { return a.Key < b.Key; });
  uint32_t hash = Fnv32aTags(tags);
  PacketPtr p = NewPacket(0);
  tags.Encode(p->b);
  appendSeries(hash, p->b, values);
  PutPacket(std::move(p));
  return {};
}

convoy::Result<Buffer*> FlatMessage::Encode(Buffer& dst) {
  if (encoded_) return convoy::Unexpected(ErrMetricHeaderMissing);
  if (totalMeasurementCount_ == 0 && flatBody_.empty()) return &dst;
  closeSection();
  MessageHeader& h = GetMessageHeader();
  h.Encode(flatHeader_);
  if (flatHeader_.size() < 38) return convoy::Unexpected(ErrHeaderTooShort);
  FillBackInt64(flatHeader_, 22, timestamp_);
  FillBackInt32(flatHeader_, 30, flags_);
  h.body.FillBack(flatHeader_, static_cast<int32_t>(flatHeader_.size()), static_cast<int32_t>(flatBody_.size()),
                  totalMetricCount_);
  encoded_ = true;
  dst.append(flatHeader_);
  dst.append(flatBody_);
  return &dst;
}

FlatMessagePtr NewFlatMessage(const std::vector<FlatMessageOption>& opts) {
  FlatMessage* m = messages().get();
  if (!m) m = new FlatMessage;
  FlatMessagePtr p(m);
  p->Reset();
  for (const auto& o : opts) {
    if (convoy::Error err = o(*p)) env::StdLog(convoy::Sprintf("failed to execute option: %v", err));
  }
  if (!p->dc().empty() && !p->host().empty()) p->SetFlags(p->GetFlags() | kFlagDcHost);
  return p;
}

void PutFlatMessage(FlatMessagePtr m) { m.reset(); }

FlatMessageOption SetSkipCheck() {
  return [](FlatMessage& m) {
    m.setSkipCheck();
    return convoy::Error();
  };
}

FlatMessageOption WithProperties(std::vector<std::string> props) {
  return [props = std::move(props)](FlatMessage& m) { return m.SetProperties(props); };
}

}  // namespace metrics::flat
