#include "tests/qgate_interop/pb_samples.h"

#include <cstring>
#include <string>
#include <vector>

#include "lib/qgate/pb/wire.h"

namespace convoy::tests {

namespace pb = qgate::pb;

namespace {

template <typename T>
void store(void* rec, uint32_t off, T v) {
  std::memcpy(static_cast<char*>(rec) + off, &v, sizeof v);
}

uint64_t randomU64(std::mt19937_64& r) {
  switch (r() % 5) {
    case 0: return r() % 128;
    case 1: return r() % 20000;
    case 2: return ~uint64_t(0) - r() % 3;
    case 3: return uint64_t(1) << (r() % 64);
    default: return r();
  }
}

int32_t randomI32(std::mt19937_64& r) {
  switch (r() % 4) {
    case 0: return int32_t(r() % 8) - 2;  // named values, 2 and 5 unnamed, negatives
    case 1: return int32_t(uint32_t(r()));
    case 2: return -1;
    default: return int32_t(r() % 1000);
  }
}

std::string randomText(std::mt19937_64& r, bool utf8Only) {
  static const char* kPieces[] = {"a", "Z", "7", " ", "\"", "\\", "\t", "\n", "\r", "~", "\xC3\xA9", "\xE6\xBC\xA2",
                                  "\xF0\x9F\x98\x80"};
  size_t n = r() % 8 == 0 ? 100 + r() % 60 : r() % 12;
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (!utf8Only && r() % 6 == 0) s += char(r());
    else s += kPieces[r() % (sizeof kPieces / sizeof kPieces[0])];
  }
  return s;
}

void appendVarint(std::vector<uint8_t>& b, uint64_t v) {
  while (v >= 0x80) {
    b.push_back(uint8_t(v) | 0x80);
    v >>= 7;
  }
  b.push_back(uint8_t(v));
}

// One unknown field under a number the message does not declare.
void appendUnknown(const pb::MessageDesc& d, std::vector<uint8_t>& b, std::mt19937_64& r, const PbSampleOptions& o,
                   int depth) {
  uint64_t number;
  do {
    number = 1 + r() % (r() % 4 == 0 ? 3000 : 40);
  } while (d.Find(int32_t(number)) != nullptr);
  int wire = int(r() % (depth < 2 ? 5 : 4));
  if (wire == 3) wire = pb::kWireFixed32;
  if (wire == 4) wire = pb::kWireStartGroup;
  appendVarint(b, number << 3 | uint64_t(wire));
  switch (wire) {
    case pb::kWireVarint: appendVarint(b, randomU64(r)); break;
    case pb::kWireFixed64:
      for (int i = 0; i < 8; ++i) b.push_back(uint8_t(r()));
      break;
    case pb::kWireFixed32:
      for (int i = 0; i < 4; ++i) b.push_back(uint8_t(r()));
      break;
    case pb::kWireBytes: {
      std::string s = randomText(r, true);
      appendVarint(b, s.size());
      b.insert(b.end(), s.begin(), s.end());
      break;
    }
    default: {  // a group with a field or two inside
      int inner = int(r() % 3);
      for (int i = 0; i < inner; ++i) appendUnknown(d, b, r, o, depth + 1);
      uint64_t end = o.matchedGroups || r() % 2 ? number : 1 + r() % 40;
      appendVarint(b, end << 3 | pb::kWireEndGroup);
    }
  }
}

}  // namespace

void FillRandom(const pb::MessageDesc& d, void* rec, std::mt19937_64& r, const PbSampleOptions& o, int depth) {
  char* base = static_cast<char*>(rec);
  for (const pb::FieldDesc& f : d.fields) {
    if (r() % 3 == 0) continue;  // left at zero
    void* slot = base + f.offset;
    switch (f.kind) {
      case pb::Kind::kText: *static_cast<std::string*>(slot) = randomText(r, o.utf8Only); break;
      case pb::Kind::kU64: store<uint64_t>(rec, f.offset, randomU64(r)); break;
      case pb::Kind::kI64: store<int64_t>(rec, f.offset, int64_t(randomU64(r))); break;
      case pb::Kind::kI32:
      case pb::Kind::kEnum: store<int32_t>(rec, f.offset, randomI32(r)); break;
      case pb::Kind::kU32: store<uint32_t>(rec, f.offset, uint32_t(randomU64(r))); break;
      case pb::Kind::kBool: store<bool>(rec, f.offset, r() % 2 == 0); break;
      case pb::Kind::kMessage: {
        void* sub = f.sub->ops.ensure(slot);
        if (depth < 6 && r() % 4 != 0) FillRandom(*f.sub, sub, r, o, depth + 1);
        break;
      }
      case pb::Kind::kList: {
        size_t n = r() % 4;
        for (size_t i = 0; i < n; ++i) {
          void* e = f.sub->ops.append(slot);
          if (depth < 6 && r() % 4 != 0) FillRandom(*f.sub, e, r, o, depth + 1);
        }
        break;
      }
    }
  }
  if (o.unknownFields && r() % 3 == 0) {
    auto& unknown = *reinterpret_cast<std::vector<uint8_t>*>(base + d.unknownOffset);
    size_t n = 1 + r() % 3;
    for (size_t i = 0; i < n; ++i) appendUnknown(d, unknown, r, o, 0);
  }
}

void ForEachRecord(const pb::MessageDesc& d, const void* rec, void (*f)(const pb::MessageDesc&, const void*, void*),
                   void* arg) {
  if (rec == nullptr) return;
  f(d, rec, arg);
  const char* base = static_cast<const char*>(rec);
  for (const pb::FieldDesc& fd : d.fields) {
    const void* slot = base + fd.offset;
    if (fd.kind == pb::Kind::kMessage) {
      ForEachRecord(*fd.sub, fd.sub->ops.get(slot), f, arg);
    } else if (fd.kind == pb::Kind::kList) {
      for (size_t i = 0; i < fd.sub->ops.count(slot); ++i) ForEachRecord(*fd.sub, fd.sub->ops.at(slot, i), f, arg);
    }
  }
}

std::unique_ptr<pb::GetSellQuotaResponse> SellQuotaResponseWith(size_t n) {
  auto resp = std::make_unique<pb::GetSellQuotaResponse>();
  resp->UserQuota = std::make_unique<pb::UserQuota>();
  pb::UserQuota& uq = *resp->UserQuota;
  uq.AccountID = "2100001234";
  uq.Region = "cn-beijing";
  for (size_t i = 0; i < n; ++i) {
    pb::SellQuotaInfo& s = uq.BillQuotas.emplace_back();
    s.QuotaID = "quota-" + std::to_string(100000 + i);
    s.Status = "Running";
    s.UpdateTime = "2026-12-17T10:00:00Z";
    s.Effect = i % 2 == 0;
    s.Quota = std::make_unique<pb::QuotaEntry>();
    s.Quota->Region = "cn-beijing";
    s.Quota->QuotaType = "bandwidth";
    s.Quota->Value = int64_t(1000 + i);
    s.Quota->Unit = "Mbps";
    s.Quota->TimeRange = std::make_unique<pb::TimeRange>();
    s.Quota->TimeRange->TimeType = "daily";
    s.Quota->TimeRange->RangeDay = std::make_unique<pb::RangeDay>();
    s.Quota->TimeRange->RangeDay->Begin = "08:00";
    s.Quota->TimeRange->RangeDay->End = "20:00";
  }
  uq.TotalQuota = std::make_unique<pb::UserRateQuota>();
  uq.TotalQuota->ReadBandwidth = std::make_unique<pb::QuantityEntry>();
  uq.TotalQuota->ReadBandwidth->Value = 10240;
  uq.TotalQuota->ReadBandwidth->Unit = "Mbps";
  return resp;
}

}  // namespace convoy::tests
