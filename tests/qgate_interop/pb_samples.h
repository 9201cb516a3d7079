// Random quota messages for the interop test, the decoder fuzz target and
// the benchmarks: every declared field by its kind (negative numbers and
// enumeration values the schema does not name included), nested messages
// and lists, and kept unknown fields under numbers the message does not
// declare.
#pragma once

#include <cstdint>
#include <memory>
#include <random>

#include "lib/qgate/pb/messages.h"

// The 34 messages in schema order, for code that handles each of them.
#define QGATE_PB_MESSAGES(X)                                                                          \
  X(QuotaInfo) X(Acquirer) X(AcquireRequest) X(AcquireResponse) X(PurgeRequest) X(PurgeResponse)      \
  X(AddQuotaInput) X(AddQuotaOutput) X(GetQuotaInput) X(GetQuotaOutput) X(DeleteQuotaInput)           \
  X(DeleteQuotaOutput) X(ListQuotaInput) X(ListQuotaOutput) X(StateRequest) X(StateResponse)          \
  X(CountRequest) X(CountResponse) X(CountState) X(ReportRequest) X(ReportResponse)                   \
  X(SetDiscountRequest) X(SetDiscountResponse) X(GetDiscountRequest) X(GetDiscountResponse)           \
  X(QuantityEntry) X(UserRateQuota) X(RangeDay) X(TimeRange) X(QuotaEntry) X(SellQuotaInfo)           \
  X(UserQuota) X(GetSellQuotaRequest) X(GetSellQuotaResponse)

namespace convoy::tests {

struct PbSampleOptions {
  bool unknownFields = true;  // add kept unknown fields
  // Texts hold valid UTF-8 only (what a proto3 reader of another
  // implementation insists on); otherwise any bytes.
  bool utf8Only = true;
  // Groups in unknown fields end with their own field number (another
  // implementation refuses other end keys); otherwise any number.
  bool matchedGroups = true;
};

// Fills the record `rec` of table `d` with random content.
void FillRandom(const qgate::pb::MessageDesc& d, void* rec, std::mt19937_64& r, const PbSampleOptions& o,
                int depth = 0);

template <typename M>
std::unique_ptr<M> RandomPb(std::mt19937_64& r, const PbSampleOptions& o = {}) {
  auto m = std::make_unique<M>();
  FillRandom(M::Desc(), m.get(), r, o);
  return m;
}

// Calls f(d, rec) for the record and every nested record below it.
void ForEachRecord(const qgate::pb::MessageDesc& d, const void* rec,
                   void (*f)(const qgate::pb::MessageDesc&, const void*, void*), void* arg);

// A GetSellQuotaResponse whose UserQuota holds n billed quotas, each with a
// quota entry, a time range and a range of days.
std::unique_ptr<qgate::pb::GetSellQuotaResponse> SellQuotaResponseWith(size_t n);

}  // namespace convoy::tests
