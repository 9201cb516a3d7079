// The 34 messages of the quota-limiter schema "proto.proto" (package pb,
// proto3), in schema order. Each record holds its fields as members named
// like them, then the bytes of fields kept from decoding that it does not
// declare (`XXX_unrecognized`, written back after the declared fields) and a
// cached size that nothing reads. Members of message type are absent until
// set; lists hold their elements by value, so no element is ever absent.
//
// The getters are free functions and safe on an absent message, which reads
// as all zero:
//
//   const pb::UserQuota* uq = pb::GetUserQuota(resp);   // resp may be null
//   for (const pb::QuotaEntry& e : pb::GetFreeQuotas(uq)) ...
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/qgate/pb/enums.h"
#include "lib/qgate/pb/message.h"
#include "lib/qgate/pb/runtime.h"

namespace qgate::pb {

namespace internal {
inline const std::string kEmptyText;
}  // namespace internal

// QuotaInfo: one entry of ListQuotaOutput.QuotaInfoList.
struct QuotaInfo : Message<QuotaInfo> {
  std::string Key;  // 1 (key)
  uint64_t Quota = 0;  // 2 (quota)
  std::vector<uint8_t> XXX_unrecognized;
  int32_t XXX_sizecache = 0;

  static const MessageDesc& Desc();
};
inline const std::string& GetKey(const QuotaInfo* m) { return m ? m->Key : internal::kEmptyText; }
inline uint64_t GetQuota(const QuotaInfo* m) { return m ? m->Quota : 0; }

// Acquirer: a consumer description; carried by no method.
struct Acquirer : Message<Acquirer> {
  std::string Service;  // 1
  std::string RoleName;  // 2
  std::string Role;  // 3
  std::string Action;  // 4
  std::string SubAction;  // 5
  std::string Area;  // 6
  ::qgate::pb::QuotaType QuotaType = ::qgate::pb::QuotaType(0);  // 7
  std::vector<uint8_t> XXX_unrecognized;
  int32_t XXX_sizecache = 0;

  static const MessageDesc& Desc();
};
inline const std::string& GetService(const Acquirer* m) { return m ? m->Service : internal::kEmptyText; }
inline const std::string& GetRoleName(const Acquirer* m) { return m ? m->RoleName : internal::kEmptyText; }
inline const std::string& GetRole(const Acquirer* m) { return m ? m->Role : internal::kEmptyText; }
inline const std::string& GetAction(const Acquirer* m) { return m ? m->Action : internal::kEmptyText; }
inline const std::string& GetSubAction(const Acquirer* m) { return m ? m->SubAction : internal::kEmptyText; }
inline const std::string& GetArea(const Acquirer* m) { return m ? m->Area : internal::kEmptyText; }
inline ::qgate::pb::QuotaType GetQuotaType(const Acquirer* m) { return m ? m->QuotaType : ::qgate::pb::QuotaType(0); }

// AcquireRequest: request of QgateV2/Acquire.
struct AcquireRequest : Message<AcquireRequest> {
  std::string Key;  // 1
  uint64_t Acquire = 0;  // 3
  ::qgate::pb::QuotaType QuotaType = ::qgate::pb::QuotaType(0);  // 4
  ::qgate::pb::Priority Priority = ::qgate::pb::Priority(0);  // 5 (priority)
  std::string RoleName;  // 7
  std::string Role;  // 8
  std::string Action;  // 9
  std::string SubAction;  // 10
  ::qgate::pb::Pacing Pacing = ::qgate::pb::Pacing(0);  // 12
  std::vector<uint8_t> XXX_unrecognized;
  int32_t XXX_sizecache = 0;

  static const MessageDesc& Desc();
};
inline const std::string& GetKey(const AcquireRequest* m) { return m ? m->Key : internal::kEmptyText; }
inline uint64_t GetAcquire(const AcquireRequest* m) { return m ? m->Acquire : 0; }
inline ::qgate::pb::QuotaType GetQuotaType(const AcquireRequest* m) { return m ? m->QuotaType : ::qgate::pb::QuotaType(0); }
inline ::qgate::pb::Priority GetPriority(const AcquireRequest* m) { return m ? m->Priority : ::qgate::pb::Priority(0); }
inline const std::string& GetRoleName(const AcquireRequest* m) { return m ? m->RoleName : internal::kEmptyText; }
inline const std::string& GetRole(const AcquireRequest* m) { return m ? m->Role : internal::kEmptyText; }
inline const std::string& GetAction(const AcquireRequest* m) { return m ? m->Action : internal::kEmptyText; }
inline const std::string& GetSubAction(const AcquireRequest* m) { return m ? m->SubAction : internal::kEmptyText; }
inline ::qgate::pb::Pacing GetPacing(const AcquireRequest* m) { return m ? m->Pacing : ::qgate::pb::Pacing(0); }

// AcquireResponse: reply of QgateV2/Acquire.
struct AcquireResponse : Message<AcquireResponse> {
  uint64_t Acquired = 0;  // 1
  ::qgate::pb::AcquireStatus Status = ::qgate::pb::AcquireStatus(0);  // 2
  uint64_t AcquiredAt = 0;  // 3
  int32_t Prop = 0;  // 5
  std::vector<uint8_t> XXX_unrecognized;
  int32_t XXX_sizecache = 0;

  static const MessageDesc& Desc();
};
inline uint64_t GetAcquired(const AcquireResponse* m) { return m ? m->Acquired : 0; }
inline ::qgate::pb::AcquireStatus GetStatus(const AcquireResponse* m) { return m ? m->Status : ::qgate::pb::AcquireStatus(0); }
inline uint64_t GetAcquiredAt(const AcquireResponse* m) { return m ? m->AcquiredAt : 0; }
inline int32_t GetProp(const AcquireResponse* m) { return m ? m->Prop : 0; }

// PurgeRequest: request of QgateV2/Purge.
struct PurgeRequest : Message<PurgeRequest> {
  std::string Key;  // 1
  ::qgate::pb::QuotaType QuotaType = ::qgate::pb::QuotaType(0);  // 2
  std::vector<uint8_t> XXX_unrecognized;
  int32_t XXX_sizecache = 0;

  static const MessageDesc& Desc();
};
inline const std::string& GetKey(const PurgeRequest* m) { return m ? m->Key : internal::kEmptyText; }
inline ::qgate::pb::QuotaType GetQuotaType(const PurgeRequest* m) { return m ? m->QuotaType : ::qgate::pb::QuotaType(0); }

// PurgeResponse: reply of QgateV2/Purge.
struct PurgeResponse : Message<PurgeResponse> {
  std::vector<uint8_t> XXX_unrecognized;
  int32_t XXX_sizecache = 0;

  static const MessageDesc& Desc();
};

// AddQuotaInput: request of Quotas/AddQuota.
struct AddQuotaInput : Message<AddQuotaInput> {
  std::string Key;  // 1 (key)
  uint64_t Quota = 0;  // 2 (quota)
  ::qgate::pb::QuotaType QuotaType = ::qgate::pb::QuotaType(0);  // 3
  int64_t Ttl = 0;  // 4 (ttl)
  std::vector<uint8_t> XXX_unrecognized;
  int32_t XXX_sizecache = 0;

  static const MessageDesc& Desc();
};
inline const std::string& GetKey(const AddQuotaInput* m) { return m ? m->Key : internal::kEmptyText; }
inline uint64_t GetQuota(const AddQuotaInput* m) { return m ? m->Quota : 0; }
inline ::qgate::pb::QuotaType GetQuotaType(const AddQuotaInput* m) { return m ? m->QuotaType : ::qgate::pb::QuotaType(0); }
inline int64_t GetTtl(const AddQuotaInput* m) { return m ? m->Ttl : 0; }

// AddQuotaOutput: reply of Quotas/AddQuota.
struct AddQuotaOutput : Message<AddQuotaOutput> {
  std::vector<uint8_t> XXX_unrecognized;
  int32_t XXX_sizecache = 0;

  static const MessageDesc& Desc();
};

// GetQuotaInput: request of Quotas/GetQuota.
struct GetQuotaInput : Message<GetQuotaInput> {
  std::string Key;  // 1 (key)
  ::qgate::pb::QuotaType QuotaType = ::qgate::pb::QuotaType(0);  // 2
  std::vector<uint8_t> XXX_unrecognized;
  int32_t XXX_sizecache = 0;

  static const MessageDesc& Desc();
};
inline const std::string& GetKey(const GetQuotaInput* m) { return m ? m->Key : internal::kEmptyText; }
inline ::qgate::pb::QuotaType GetQuotaType(const GetQuotaInput* m) { return m ? m->QuotaType : ::qgate::pb::QuotaType(0); }

// GetQuotaOutput: reply of Quotas/GetQuota.
struct GetQuotaOutput : Message<GetQuotaOutput> {
  uint64_t Quota = 0;  // 1 (quota)
  std::vector<uint8_t> XXX_unrecognized;
  int32_t XXX_sizecache = 0;

  static const MessageDesc& Desc();
};
inline uint64_t GetQuota(const GetQuotaOutput* m) { return m ? m->Quota : 0; }

// DeleteQuotaInput: request of Quotas/DeleteQuota.
struct DeleteQuotaInput : Message<DeleteQuotaInput> {
  std::string Key;  // 1 (key)
  ::qgate::pb::QuotaType QuotaType = ::qgate::pb::QuotaType(0);  // 2
  std::vector<uint8_t> XXX_unrecognized;
  int32_t XXX_sizecache = 0;

  static const MessageDesc& Desc();
};
inline const std::string& GetKey(const DeleteQuotaInput* m) { return m ? m->Key : internal::kEmptyText; }
inline ::qgate::pb::QuotaType GetQuotaType(const DeleteQuotaInput* m) { return m ? m->QuotaType : ::qgate::pb::QuotaType(0); }

// DeleteQuotaOutput: reply of Quotas/DeleteQuota.
struct DeleteQuotaOutput : Message<DeleteQuotaOutput> {
  std::vector<uint8_t> XXX_unrecognized;
  int32_t XXX_sizecache = 0;

  static const MessageDesc& Desc();
};

// ListQuotaInput: a listing request; carried by no method.
struct ListQuotaInput : Message<ListQuotaInput> {
  std::string ListKey;  // 1
  std::string ListValue;  // 2
  std::string ListStartValue;  // 3
  ::qgate::pb::QuotaType QuotaType = ::qgate::pb::QuotaType(0);  // 4
  uint64_t ListOffset = 0;  // 5
  uint64_t ListCount = 0;  // 6
  std::vector<uint8_t> XXX_unrecognized;
  int32_t XXX_sizecache = 0;

  static const MessageDesc& Desc();
};
inline const std::string& GetListKey(const ListQuotaInput* m) { return m ? m->ListKey : internal::kEmptyText; }
inline const std::string& GetListValue(const ListQuotaInput* m) { return m ? m->ListValue : internal::kEmptyText; }
inline const std::string& GetListStartValue(const ListQuotaInput* m) { return m ? m->ListStartValue : internal::kEmptyText; }
inline ::qgate::pb::QuotaType GetQuotaType(const ListQuotaInput* m) { return m ? m->QuotaType : ::qgate::pb::QuotaType(0); }
inline uint64_t GetListOffset(const ListQuotaInput* m) { return m ? m->ListOffset : 0; }
inline uint64_t GetListCount(const ListQuotaInput* m) { return m ? m->ListCount : 0; }

// ListQuotaOutput: a listing reply; carried by no method.
struct ListQuotaOutput : Message<ListQuotaOutput> {
  uint64_t ListNum = 0;  // 1
  std::vector<::qgate::pb::QuotaInfo> QuotaInfoList;  // 2
  std::vector<uint8_t> XXX_unrecognized;
  int32_t XXX_sizecache = 0;

  static const MessageDesc& Desc();
};
inline uint64_t GetListNum(const ListQuotaOutput* m) { return m ? m->ListNum : 0; }
inline std::span<const ::qgate::pb::QuotaInfo> GetQuotaInfoList(const ListQuotaOutput* m) {
  return m ? std::span<const ::qgate::pb::QuotaInfo>(m->QuotaInfoList) : std::span<const ::qgate::pb::QuotaInfo>();
}

// StateRequest: request of QgateV2/State.
struct StateRequest : Message<StateRequest> {
  std::string Key;  // 1
  ::qgate::pb::QuotaType QuotaType = ::qgate::pb::QuotaType(0);  // 2
  std::vector<uint8_t> XXX_unrecognized;
  int32_t XXX_sizecache = 0;

  static const MessageDesc& Desc();
};
inline const std::string& GetKey(const StateRequest* m) { return m ? m->Key : internal::kEmptyText; }
inline ::qgate::pb::QuotaType GetQuotaType(const StateRequest* m) { return m ? m->QuotaType : ::qgate::pb::QuotaType(0); }

// StateResponse: reply of QgateV2/State.
struct StateResponse : Message<StateResponse> {
  int64_t Quota = 0;  // 1
  int64_t Remain = 0;  // 2
  std::string ExpiredAt;  // 3
  uint32_t InstanceN = 0;  // 4
  int64_t Burst = 0;  // 5
  int64_t Last = 0;  // 6
  int64_t DBQuota = 0;  // 7
  std::vector<uint8_t> XXX_unrecognized;
  int32_t XXX_sizecache = 0;

  static const MessageDesc& Desc();
};
inline int64_t GetQuota(const StateResponse* m) { return m ? m->Quota : 0; }
inline int64_t GetRemain(const StateResponse* m) { return m ? m->Remain : 0; }
inline const std::string& GetExpiredAt(const StateResponse* m) { return m ? m->ExpiredAt : internal::kEmptyText; }
inline uint32_t GetInstanceN(const StateResponse* m) { return m ? m->InstanceN : 0; }
inline int64_t GetBurst(const StateResponse* m) { return m ? m->Burst : 0; }
inline int64_t GetLast(const StateResponse* m) { return m ? m->Last : 0; }
inline int64_t GetDBQuota(const StateResponse* m) { return m ? m->DBQuota : 0; }

// CountRequest: request of QgateV2/Count.
struct CountRequest : Message<CountRequest> {
  std::string Key;  // 1
  std::string Node;  // 2
  int64_t PrevCount = 0;  // 3
  int64_t Count = 0;  // 4
  int64_t Version = 0;  // 5
  std::vector<uint8_t> XXX_unrecognized;
  int32_t XXX_sizecache = 0;

  static const MessageDesc& Desc();
};
inline const std::string& GetKey(const CountRequest* m) { return m ? m->Key : internal::kEmptyText; }
inline const std::string& GetNode(const CountRequest* m) { return m ? m->Node : internal::kEmptyText; }
inline int64_t GetPrevCount(const CountRequest* m) { return m ? m->PrevCount : 0; }
inline int64_t GetCount(const CountRequest* m) { return m ? m->Count : 0; }
inline int64_t GetVersion(const CountRequest* m) { return m ? m->Version : 0; }

// CountResponse: reply of QgateV2/Count.
struct CountResponse : Message<CountResponse> {
  int64_t Count = 0;  // 1
  int64_t Total = 0;  // 2
  int64_t Limit = 0;  // 3
  std::vector<uint8_t> XXX_unrecognized;
  int32_t XXX_sizecache = 0;

  static const MessageDesc& Desc();
};
inline int64_t GetCount(const CountResponse* m) { return m ? m->Count : 0; }
inline int64_t GetTotal(const CountResponse* m) { return m ? m->Total : 0; }
inline int64_t GetLimit(const CountResponse* m) { return m ? m->Limit : 0; }

// CountState: one entry of ReportRequest.Keys.
struct CountState : Message<CountState> {
  std::string Key;  // 1
  int64_t PrevCount = 0;  // 3
  int64_t Count = 0;  // 4
  int64_t Version = 0;  // 5
  std::vector<uint8_t> XXX_unrecognized;
  int32_t XXX_sizecache = 0;

  static const MessageDesc& Desc();
};
inline const std::string& GetKey(const CountState* m) { return m ? m->Key : internal::kEmptyText; }
inline int64_t GetPrevCount(const CountState* m) { return m ? m->PrevCount : 0; }
inline int64_t GetCount(const CountState* m) { return m ? m->Count : 0; }
inline int64_t GetVersion(const CountState* m) { return m ? m->Version : 0; }

// ReportRequest: request of QgateV2/Report.
struct ReportRequest : Message<ReportRequest> {
  std::string Node;  // 1
  std::vector<::qgate::pb::CountState> Keys;  // 2
  std::vector<uint8_t> XXX_unrecognized;
  int32_t XXX_sizecache = 0;

  static const MessageDesc& Desc();
};
inline const std::string& GetNode(const ReportRequest* m) { return m ? m->Node : internal::kEmptyText; }
inline std::span<const ::qgate::pb::CountState> GetKeys(const ReportRequest* m) {
  return m ? std::span<const ::qgate::pb::CountState>(m->Keys) : std::span<const ::qgate::pb::CountState>();
}

// ReportResponse: reply of QgateV2/Report.
struct ReportResponse : Message<ReportResponse> {
  std::vector<uint8_t> XXX_unrecognized;
  int32_t XXX_sizecache = 0;

  static const MessageDesc& Desc();
};

// SetDiscountRequest: request of QgateV2/SetDiscount.
struct SetDiscountRequest : Message<SetDiscountRequest> {
  std::string Conf;  // 1 (conf)
  std::vector<uint8_t> XXX_unrecognized;
  int32_t XXX_sizecache = 0;

  static const MessageDesc& Desc();
};
inline const std::string& GetConf(const SetDiscountRequest* m) { return m ? m->Conf : internal::kEmptyText; }

// SetDiscountResponse: reply of QgateV2/SetDiscount.
struct SetDiscountResponse : Message<SetDiscountResponse> {
  std::vector<uint8_t> XXX_unrecognized;
  int32_t XXX_sizecache = 0;

  static const MessageDesc& Desc();
};

// GetDiscountRequest: request of QgateV2/GetDiscount.
struct GetDiscountRequest : Message<GetDiscountRequest> {
  std::vector<uint8_t> XXX_unrecognized;
  int32_t XXX_sizecache = 0;

  static const MessageDesc& Desc();
};

// GetDiscountResponse: reply of QgateV2/GetDiscount.
struct GetDiscountResponse : Message<GetDiscountResponse> {
  std::string Conf;  // 1 (conf)
  std::vector<uint8_t> XXX_unrecognized;
  int32_t XXX_sizecache = 0;

  static const MessageDesc& Desc();
};
inline const std::string& GetConf(const GetDiscountResponse* m) { return m ? m->Conf : internal::kEmptyText; }

// QuantityEntry: a value with its unit.
struct QuantityEntry : Message<QuantityEntry> {
  int64_t Value = 0;  // 1
  std::string Unit;  // 2
  std::vector<uint8_t> XXX_unrecognized;
  int32_t XXX_sizecache = 0;

  static const MessageDesc& Desc();
};
inline int64_t GetValue(const QuantityEntry* m) { return m ? m->Value : 0; }
inline const std::string& GetUnit(const QuantityEntry* m) { return m ? m->Unit : internal::kEmptyText; }

// UserRateQuota: an account's read and write bandwidth.
struct UserRateQuota : Message<UserRateQuota> {
  std::unique_ptr<::qgate::pb::QuantityEntry> ReadBandwidth;  // 1
  std::unique_ptr<::qgate::pb::QuantityEntry> WriteBandwidth;  // 2
  std::vector<uint8_t> XXX_unrecognized;
  int32_t XXX_sizecache = 0;

  static const MessageDesc& Desc();
};
inline const ::qgate::pb::QuantityEntry* GetReadBandwidth(const UserRateQuota* m) { return m ? m->ReadBandwidth.get() : nullptr; }
inline const ::qgate::pb::QuantityEntry* GetWriteBandwidth(const UserRateQuota* m) { return m ? m->WriteBandwidth.get() : nullptr; }

// RangeDay: a range of days.
struct RangeDay : Message<RangeDay> {
  std::string Begin;  // 1
  std::string End;  // 2
  std::vector<uint8_t> XXX_unrecognized;
  int32_t XXX_sizecache = 0;

  static const MessageDesc& Desc();
};
inline const std::string& GetBegin(const RangeDay* m) { return m ? m->Begin : internal::kEmptyText; }
inline const std::string& GetEnd(const RangeDay* m) { return m ? m->End : internal::kEmptyText; }

// TimeRange: when a quota applies.
struct TimeRange : Message<TimeRange> {
  std::string TimeType;  // 1
  std::unique_ptr<::qgate::pb::RangeDay> RangeDay;  // 2
  std::vector<uint8_t> XXX_unrecognized;
  int32_t XXX_sizecache = 0;

  static const MessageDesc& Desc();
};
inline const std::string& GetTimeType(const TimeRange* m) { return m ? m->TimeType : internal::kEmptyText; }
inline const ::qgate::pb::RangeDay* GetRangeDay(const TimeRange* m) { return m ? m->RangeDay.get() : nullptr; }

// QuotaEntry: one quota of an account.
struct QuotaEntry : Message<QuotaEntry> {
  std::string Region;  // 1
  std::string QuotaType;  // 2
  int64_t Value = 0;  // 3
  std::string Unit;  // 4
  std::unique_ptr<::qgate::pb::TimeRange> TimeRange;  // 5
  std::vector<uint8_t> XXX_unrecognized;
  int32_t XXX_sizecache = 0;

  static const MessageDesc& Desc();
};
inline const std::string& GetRegion(const QuotaEntry* m) { return m ? m->Region : internal::kEmptyText; }
inline const std::string& GetQuotaType(const QuotaEntry* m) { return m ? m->QuotaType : internal::kEmptyText; }
inline int64_t GetValue(const QuotaEntry* m) { return m ? m->Value : 0; }
inline const std::string& GetUnit(const QuotaEntry* m) { return m ? m->Unit : internal::kEmptyText; }
inline const ::qgate::pb::TimeRange* GetTimeRange(const QuotaEntry* m) { return m ? m->TimeRange.get() : nullptr; }

// SellQuotaInfo: one billed quota of an account.
struct SellQuotaInfo : Message<SellQuotaInfo> {
  std::string QuotaID;  // 1
  std::unique_ptr<::qgate::pb::QuotaEntry> Quota;  // 2
  std::string Status;  // 3
  std::string UpdateTime;  // 4
  bool Effect = false;  // 5
  std::vector<uint8_t> XXX_unrecognized;
  int32_t XXX_sizecache = 0;

  static const MessageDesc& Desc();
};
inline const std::string& GetQuotaID(const SellQuotaInfo* m) { return m ? m->QuotaID : internal::kEmptyText; }
inline const ::qgate::pb::QuotaEntry* GetQuota(const SellQuotaInfo* m) { return m ? m->Quota.get() : nullptr; }
inline const std::string& GetStatus(const SellQuotaInfo* m) { return m ? m->Status : internal::kEmptyText; }
inline const std::string& GetUpdateTime(const SellQuotaInfo* m) { return m ? m->UpdateTime : internal::kEmptyText; }
inline bool GetEffect(const SellQuotaInfo* m) { return m ? m->Effect : false; }

// UserQuota: an account's quotas.
struct UserQuota : Message<UserQuota> {
  std::string AccountID;  // 1
  std::string Region;  // 2
  std::vector<::qgate::pb::QuotaEntry> FreeQuotas;  // 3
  std::vector<::qgate::pb::SellQuotaInfo> BillQuotas;  // 4
  std::unique_ptr<::qgate::pb::UserRateQuota> TotalQuota;  // 5
  std::vector<uint8_t> XXX_unrecognized;
  int32_t XXX_sizecache = 0;

  static const MessageDesc& Desc();
};
inline const std::string& GetAccountID(const UserQuota* m) { return m ? m->AccountID : internal::kEmptyText; }
inline const std::string& GetRegion(const UserQuota* m) { return m ? m->Region : internal::kEmptyText; }
inline std::span<const ::qgate::pb::QuotaEntry> GetFreeQuotas(const UserQuota* m) {
  return m ? std::span<const ::qgate::pb::QuotaEntry>(m->FreeQuotas) : std::span<const ::qgate::pb::QuotaEntry>();
}
inline std::span<const ::qgate::pb::SellQuotaInfo> GetBillQuotas(const UserQuota* m) {
  return m ? std::span<const ::qgate::pb::SellQuotaInfo>(m->BillQuotas) : std::span<const ::qgate::pb::SellQuotaInfo>();
}
inline const ::qgate::pb::UserRateQuota* GetTotalQuota(const UserQuota* m) { return m ? m->TotalQuota.get() : nullptr; }

// GetSellQuotaRequest: request of Quotas/GetSellQuota.
struct GetSellQuotaRequest : Message<GetSellQuotaRequest> {
  std::string AccountID;  // 1
  std::vector<uint8_t> XXX_unrecognized;
  int32_t XXX_sizecache = 0;

  static const MessageDesc& Desc();
};
inline const std::string& GetAccountID(const GetSellQuotaRequest* m) { return m ? m->AccountID : internal::kEmptyText; }

// GetSellQuotaResponse: reply of Quotas/GetSellQuota.
struct GetSellQuotaResponse : Message<GetSellQuotaResponse> {
  std::unique_ptr<::qgate::pb::UserQuota> UserQuota;  // 1
  std::vector<uint8_t> XXX_unrecognized;
  int32_t XXX_sizecache = 0;

  static const MessageDesc& Desc();
};
inline const ::qgate::pb::UserQuota* GetUserQuota(const GetSellQuotaResponse* m) { return m ? m->UserQuota.get() : nullptr; }

}  // namespace qgate::pb
