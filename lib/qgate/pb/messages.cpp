// The field tables of the 34 messages, in schema order (nested messages
// come before the messages that hold them).
#include "lib/qgate/pb/messages.h"

#include <array>
#include <cstddef>
#include <type_traits>

#include "lib/qgate/pb/registry.h"

namespace qgate::pb {

namespace {

constexpr uint8_t tagOf(int32_t number, Kind k) {
  bool delimited = k == Kind::kText || k == Kind::kMessage || k == Kind::kList;
  return uint8_t(number << 3 | (delimited ? 2 : 0));
}

static_assert(std::is_standard_layout_v<QuotaInfo>);
constexpr std::array<FieldDesc, 2> kQuotaInfoFields{{
    {1, Kind::kText, tagOf(1, Kind::kText), offsetof(QuotaInfo, Key), "Key", "key", nullptr, nullptr},
    {2, Kind::kU64, tagOf(2, Kind::kU64), offsetof(QuotaInfo, Quota), "Quota", "quota", nullptr, nullptr},
}};
constinit const MessageDesc kQuotaInfoDesc{"QuotaInfo", 0, kQuotaInfoFields, indexByNumber(kQuotaInfoFields),
                                     offsetof(QuotaInfo, XXX_unrecognized), messageOps<QuotaInfo>()};

static_assert(std::is_standard_layout_v<Acquirer>);
constexpr std::array<FieldDesc, 7> kAcquirerFields{{
    {1, Kind::kText, tagOf(1, Kind::kText), offsetof(Acquirer, Service), "Service", "Service", nullptr, nullptr},
    {2, Kind::kText, tagOf(2, Kind::kText), offsetof(Acquirer, RoleName), "RoleName", "RoleName", nullptr, nullptr},
    {3, Kind::kText, tagOf(3, Kind::kText), offsetof(Acquirer, Role), "Role", "Role", nullptr, nullptr},
    {4, Kind::kText, tagOf(4, Kind::kText), offsetof(Acquirer, Action), "Action", "Action", nullptr, nullptr},
    {5, Kind::kText, tagOf(5, Kind::kText), offsetof(Acquirer, SubAction), "SubAction", "SubAction", nullptr, nullptr},
    {6, Kind::kText, tagOf(6, Kind::kText), offsetof(Acquirer, Area), "Area", "Area", nullptr, nullptr},
    {7, Kind::kEnum, tagOf(7, Kind::kEnum), offsetof(Acquirer, QuotaType), "QuotaType", "QuotaType", &kQuotaTypeTable, nullptr},
}};
constinit const MessageDesc kAcquirerDesc{"Acquirer", 1, kAcquirerFields, indexByNumber(kAcquirerFields),
                                     offsetof(Acquirer, XXX_unrecognized), messageOps<Acquirer>()};

static_assert(std::is_standard_layout_v<AcquireRequest>);
constexpr std::array<FieldDesc, 9> kAcquireRequestFields{{
    {1, Kind::kText, tagOf(1, Kind::kText), offsetof(AcquireRequest, Key), "Key", "Key", nullptr, nullptr},
    {3, Kind::kU64, tagOf(3, Kind::kU64), offsetof(AcquireRequest, Acquire), "Acquire", "Acquire", nullptr, nullptr},
    {4, Kind::kEnum, tagOf(4, Kind::kEnum), offsetof(AcquireRequest, QuotaType), "QuotaType", "QuotaType", &kQuotaTypeTable, nullptr},
    {5, Kind::kEnum, tagOf(5, Kind::kEnum), offsetof(AcquireRequest, Priority), "Priority", "priority", &kPriorityTable, nullptr},
    {7, Kind::kText, tagOf(7, Kind::kText), offsetof(AcquireRequest, RoleName), "RoleName", "RoleName", nullptr, nullptr},
    {8, Kind::kText, tagOf(8, Kind::kText), offsetof(AcquireRequest, Role), "Role", "Role", nullptr, nullptr},
    {9, Kind::kText, tagOf(9, Kind::kText), offsetof(AcquireRequest, Action), "Action", "Action", nullptr, nullptr},
    {10, Kind::kText, tagOf(10, Kind::kText), offsetof(AcquireRequest, SubAction), "SubAction", "SubAction", nullptr, nullptr},
    {12, Kind::kEnum, tagOf(12, Kind::kEnum), offsetof(AcquireRequest, Pacing), "Pacing", "Pacing", &kPacingTable, nullptr},
}};
constinit const MessageDesc kAcquireRequestDesc{"AcquireRequest", 2, kAcquireRequestFields, indexByNumber(kAcquireRequestFields),
                                     offsetof(AcquireRequest, XXX_unrecognized), messageOps<AcquireRequest>()};

static_assert(std::is_standard_layout_v<AcquireResponse>);
constexpr std::array<FieldDesc, 4> kAcquireResponseFields{{
    {1, Kind::kU64, tagOf(1, Kind::kU64), offsetof(AcquireResponse, Acquired), "Acquired", "Acquired", nullptr, nullptr},
    {2, Kind::kEnum, tagOf(2, Kind::kEnum), offsetof(AcquireResponse, Status), "Status", "Status", &kAcquireStatusTable, nullptr},
    {3, Kind::kU64, tagOf(3, Kind::kU64), offsetof(AcquireResponse, AcquiredAt), "AcquiredAt", "AcquiredAt", nullptr, nullptr},
    {5, Kind::kI32, tagOf(5, Kind::kI32), offsetof(AcquireResponse, Prop), "Prop", "Prop", nullptr, nullptr},
}};
constinit const MessageDesc kAcquireResponseDesc{"AcquireResponse", 3, kAcquireResponseFields, indexByNumber(kAcquireResponseFields),
                                     offsetof(AcquireResponse, XXX_unrecognized), messageOps<AcquireResponse>()};

static_assert(std::is_standard_layout_v<PurgeRequest>);
constexpr std::array<FieldDesc, 2> kPurgeRequestFields{{
    {1, Kind::kText, tagOf(1, Kind::kText), offsetof(PurgeRequest, Key), "Key", "Key", nullptr, nullptr},
    {2, Kind::kEnum, tagOf(2, Kind::kEnum), offsetof(PurgeRequest, QuotaType), "QuotaType", "QuotaType", &kQuotaTypeTable, nullptr},
}};
constinit const MessageDesc kPurgeRequestDesc{"PurgeRequest", 4, kPurgeRequestFields, indexByNumber(kPurgeRequestFields),
                                     offsetof(PurgeRequest, XXX_unrecognized), messageOps<PurgeRequest>()};

static_assert(std::is_standard_layout_v<PurgeResponse>);
constexpr std::array<FieldDesc, 0> kPurgeResponseFields{{
}};
constinit const MessageDesc kPurgeResponseDesc{"PurgeResponse", 5, kPurgeResponseFields, indexByNumber(kPurgeResponseFields),
                                     offsetof(PurgeResponse, XXX_unrecognized), messageOps<PurgeResponse>()};

static_assert(std::is_standard_layout_v<AddQuotaInput>);
constexpr std::array<FieldDesc, 4> kAddQuotaInputFields{{
    {1, Kind::kText, tagOf(1, Kind::kText), offsetof(AddQuotaInput, Key), "Key", "key", nullptr, nullptr},
    {2, Kind::kU64, tagOf(2, Kind::kU64), offsetof(AddQuotaInput, Quota), "Quota", "quota", nullptr, nullptr},
    {3, Kind::kEnum, tagOf(3, Kind::kEnum), offsetof(AddQuotaInput, QuotaType), "QuotaType", "QuotaType", &kQuotaTypeTable, nullptr},
    {4, Kind::kI64, tagOf(4, Kind::kI64), offsetof(AddQuotaInput, Ttl), "Ttl", "ttl", nullptr, nullptr},
}};
constinit const MessageDesc kAddQuotaInputDesc{"AddQuotaInput", 6, kAddQuotaInputFields, indexByNumber(kAddQuotaInputFields),
                                     offsetof(AddQuotaInput, XXX_unrecognized), messageOps<AddQuotaInput>()};

static_assert(std::is_standard_layout_v<AddQuotaOutput>);
constexpr std::array<FieldDesc, 0> kAddQuotaOutputFields{{
}};
constinit const MessageDesc kAddQuotaOutputDesc{"AddQuotaOutput", 7, kAddQuotaOutputFields, indexByNumber(kAddQuotaOutputFields),
                                     offsetof(AddQuotaOutput, XXX_unrecognized), messageOps<AddQuotaOutput>()};

static_assert(std::is_standard_layout_v<GetQuotaInput>);
constexpr std::array<FieldDesc, 2> kGetQuotaInputFields{{
    {1, Kind::kText, tagOf(1, Kind::kText), offsetof(GetQuotaInput, Key), "Key", "key", nullptr, nullptr},
    {2, Kind::kEnum, tagOf(2, Kind::kEnum), offsetof(GetQuotaInput, QuotaType), "QuotaType", "QuotaType", &kQuotaTypeTable, nullptr},
}};
constinit const MessageDesc kGetQuotaInputDesc{"GetQuotaInput", 8, kGetQuotaInputFields, indexByNumber(kGetQuotaInputFields),
                                     offsetof(GetQuotaInput, XXX_unrecognized), messageOps<GetQuotaInput>()};

static_assert(std::is_standard_layout_v<GetQuotaOutput>);
constexpr std::array<FieldDesc, 1> kGetQuotaOutputFields{{
    {1, Kind::kU64, tagOf(1, Kind::kU64), offsetof(GetQuotaOutput, Quota), "Quota", "quota", nullptr, nullptr},
}};
constinit const MessageDesc kGetQuotaOutputDesc{"GetQuotaOutput", 9, kGetQuotaOutputFields, indexByNumber(kGetQuotaOutputFields),
                                     offsetof(GetQuotaOutput, XXX_unrecognized), messageOps<GetQuotaOutput>()};

static_assert(std::is_standard_layout_v<DeleteQuotaInput>);
constexpr std::array<FieldDesc, 2> kDeleteQuotaInputFields{{
    {1, Kind::kText, tagOf(1, Kind::kText), offsetof(DeleteQuotaInput, Key), "Key", "key", nullptr, nullptr},
    {2, Kind::kEnum, tagOf(2, Kind::kEnum), offsetof(DeleteQuotaInput, QuotaType), "QuotaType", "QuotaType", &kQuotaTypeTable, nullptr},
}};
constinit const MessageDesc kDeleteQuotaInputDesc{"DeleteQuotaInput", 10, kDeleteQuotaInputFields, indexByNumber(kDeleteQuotaInputFields),
                                     offsetof(DeleteQuotaInput, XXX_unrecognized), messageOps<DeleteQuotaInput>()};

static_assert(std::is_standard_layout_v<DeleteQuotaOutput>);
constexpr std::array<FieldDesc, 0> kDeleteQuotaOutputFields{{
}};
constinit const MessageDesc kDeleteQuotaOutputDesc{"DeleteQuotaOutput", 11, kDeleteQuotaOutputFields, indexByNumber(kDeleteQuotaOutputFields),
                                     offsetof(DeleteQuotaOutput, XXX_unrecognized), messageOps<DeleteQuotaOutput>()};

static_assert(std::is_standard_layout_v<ListQuotaInput>);
constexpr std::array<FieldDesc, 6> kListQuotaInputFields{{
    {1, Kind::kText, tagOf(1, Kind::kText), offsetof(ListQuotaInput, ListKey), "ListKey", "ListKey", nullptr, nullptr},
    {2, Kind::kText, tagOf(2, Kind::kText), offsetof(ListQuotaInput, ListValue), "ListValue", "ListValue", nullptr, nullptr},
    {3, Kind::kText, tagOf(3, Kind::kText), offsetof(ListQuotaInput, ListStartValue), "ListStartValue", "ListStartValue", nullptr, nullptr},
    {4, Kind::kEnum, tagOf(4, Kind::kEnum), offsetof(ListQuotaInput, QuotaType), "QuotaType", "QuotaType", &kQuotaTypeTable, nullptr},
    {5, Kind::kU64, tagOf(5, Kind::kU64), offsetof(ListQuotaInput, ListOffset), "ListOffset", "ListOffset", nullptr, nullptr},
    {6, Kind::kU64, tagOf(6, Kind::kU64), offsetof(ListQuotaInput, ListCount), "ListCount", "ListCount", nullptr, nullptr},
}};
constinit const MessageDesc kListQuotaInputDesc{"ListQuotaInput", 12, kListQuotaInputFields, indexByNumber(kListQuotaInputFields),
                                     offsetof(ListQuotaInput, XXX_unrecognized), messageOps<ListQuotaInput>()};

static_assert(std::is_standard_layout_v<ListQuotaOutput>);
constexpr std::array<FieldDesc, 2> kListQuotaOutputFields{{
    {1, Kind::kU64, tagOf(1, Kind::kU64), offsetof(ListQuotaOutput, ListNum), "ListNum", "ListNum", nullptr, nullptr},
    {2, Kind::kList, tagOf(2, Kind::kList), offsetof(ListQuotaOutput, QuotaInfoList), "QuotaInfoList", "QuotaInfoList", nullptr, &kQuotaInfoDesc},
}};
constinit const MessageDesc kListQuotaOutputDesc{"ListQuotaOutput", 13, kListQuotaOutputFields, indexByNumber(kListQuotaOutputFields),
                                     offsetof(ListQuotaOutput, XXX_unrecognized), messageOps<ListQuotaOutput>()};

static_assert(std::is_standard_layout_v<StateRequest>);
constexpr std::array<FieldDesc, 2> kStateRequestFields{{
    {1, Kind::kText, tagOf(1, Kind::kText), offsetof(StateRequest, Key), "Key", "Key", nullptr, nullptr},
    {2, Kind::kEnum, tagOf(2, Kind::kEnum), offsetof(StateRequest, QuotaType), "QuotaType", "QuotaType", &kQuotaTypeTable, nullptr},
}};
constinit const MessageDesc kStateRequestDesc{"StateRequest", 14, kStateRequestFields, indexByNumber(kStateRequestFields),
                                     offsetof(StateRequest, XXX_unrecognized), messageOps<StateRequest>()};

static_assert(std::is_standard_layout_v<StateResponse>);
constexpr std::array<FieldDesc, 7> kStateResponseFields{{
    {1, Kind::kI64, tagOf(1, Kind::kI64), offsetof(StateResponse, Quota), "Quota", "Quota", nullptr, nullptr},
    {2, Kind::kI64, tagOf(2, Kind::kI64), offsetof(StateResponse, Remain), "Remain", "Remain", nullptr, nullptr},
    {3, Kind::kText, tagOf(3, Kind::kText), offsetof(StateResponse, ExpiredAt), "ExpiredAt", "ExpiredAt", nullptr, nullptr},
    {4, Kind::kU32, tagOf(4, Kind::kU32), offsetof(StateResponse, InstanceN), "InstanceN", "InstanceN", nullptr, nullptr},
    {5, Kind::kI64, tagOf(5, Kind::kI64), offsetof(StateResponse, Burst), "Burst", "Burst", nullptr, nullptr},
    {6, Kind::kI64, tagOf(6, Kind::kI64), offsetof(StateResponse, Last), "Last", "Last", nullptr, nullptr},
    {7, Kind::kI64, tagOf(7, Kind::kI64), offsetof(StateResponse, DBQuota), "DBQuota", "DBQuota", nullptr, nullptr},
}};
constinit const MessageDesc kStateResponseDesc{"StateResponse", 15, kStateResponseFields, indexByNumber(kStateResponseFields),
                                     offsetof(StateResponse, XXX_unrecognized), messageOps<StateResponse>()};

static_assert(std::is_standard_layout_v<CountRequest>);
constexpr std::array<FieldDesc, 5> kCountRequestFields{{
    {1, Kind::kText, tagOf(1, Kind::kText), offsetof(CountRequest, Key), "Key", "Key", nullptr, nullptr},
    {2, Kind::kText, tagOf(2, Kind::kText), offsetof(CountRequest, Node), "Node", "Node", nullptr, nullptr},
    {3, Kind::kI64, tagOf(3, Kind::kI64), offsetof(CountRequest, PrevCount), "PrevCount", "PrevCount", nullptr, nullptr},
    {4, Kind::kI64, tagOf(4, Kind::kI64), offsetof(CountRequest, Count), "Count", "Count", nullptr, nullptr},
    {5, Kind::kI64, tagOf(5, Kind::kI64), offsetof(CountRequest, Version), "Version", "Version", nullptr, nullptr},
}};
constinit const MessageDesc kCountRequestDesc{"CountRequest", 16, kCountRequestFields, indexByNumber(kCountRequestFields),
                                     offsetof(CountRequest, XXX_unrecognized), messageOps<CountRequest>()};

static_assert(std::is_standard_layout_v<CountResponse>);
constexpr std::array<FieldDesc, 3> kCountResponseFields{{
    {1, Kind::kI64, tagOf(1, Kind::kI64), offsetof(CountResponse, Count), "Count", "Count", nullptr, nullptr},
    {2, Kind::kI64, tagOf(2, Kind::kI64), offsetof(CountResponse, Total), "Total", "Total", nullptr, nullptr},
    {3, Kind::kI64, tagOf(3, Kind::kI64), offsetof(CountResponse, Limit), "Limit", "Limit", nullptr, nullptr},
}};
constinit const MessageDesc kCountResponseDesc{"CountResponse", 17, kCountResponseFields, indexByNumber(kCountResponseFields),
                                     offsetof(CountResponse, XXX_unrecognized), messageOps<CountResponse>()};

static_assert(std::is_standard_layout_v<CountState>);
constexpr std::array<FieldDesc, 4> kCountStateFields{{
    {1, Kind::kText, tagOf(1, Kind::kText), offsetof(CountState, Key), "Key", "Key", nullptr, nullptr},
    {3, Kind::kI64, tagOf(3, Kind::kI64), offsetof(CountState, PrevCount), "PrevCount", "PrevCount", nullptr, nullptr},
    {4, Kind::kI64, tagOf(4, Kind::kI64), offsetof(CountState, Count), "Count", "Count", nullptr, nullptr},
    {5, Kind::kI64, tagOf(5, Kind::kI64), offsetof(CountState, Version), "Version", "Version", nullptr, nullptr},
}};
constinit const MessageDesc kCountStateDesc{"CountState", 18, kCountStateFields, indexByNumber(kCountStateFields),
                                     offsetof(CountState, XXX_unrecognized), messageOps<CountState>()};

static_assert(std::is_standard_layout_v<ReportRequest>);
constexpr std::array<FieldDesc, 2> kReportRequestFields{{
    {1, Kind::kText, tagOf(1, Kind::kText), offsetof(ReportRequest, Node), "Node", "Node", nullptr, nullptr},
    {2, Kind::kList, tagOf(2, Kind::kList), offsetof(ReportRequest, Keys), "Keys", "Keys", nullptr, &kCountStateDesc},
}};
constinit const MessageDesc kReportRequestDesc{"ReportRequest", 19, kReportRequestFields, indexByNumber(kReportRequestFields),
                                     offsetof(ReportRequest, XXX_unrecognized), messageOps<ReportRequest>()};

static_assert(std::is_standard_layout_v<ReportResponse>);
constexpr std::array<FieldDesc, 0> kReportResponseFields{{
}};
constinit const MessageDesc kReportResponseDesc{"ReportResponse", 20, kReportResponseFields, indexByNumber(kReportResponseFields),
                                     offsetof(ReportResponse, XXX_unrecognized), messageOps<ReportResponse>()};

static_assert(std::is_standard_layout_v<SetDiscountRequest>);
constexpr std::array<FieldDesc, 1> kSetDiscountRequestFields{{
    {1, Kind::kText, tagOf(1, Kind::kText), offsetof(SetDiscountRequest, Conf), "Conf", "conf", nullptr, nullptr},
}};
constinit const MessageDesc kSetDiscountRequestDesc{"SetDiscountRequest", 21, kSetDiscountRequestFields, indexByNumber(kSetDiscountRequestFields),
                                     offsetof(SetDiscountRequest, XXX_unrecognized), messageOps<SetDiscountRequest>()};

static_assert(std::is_standard_layout_v<SetDiscountResponse>);
constexpr std::array<FieldDesc, 0> kSetDiscountResponseFields{{
}};
constinit const MessageDesc kSetDiscountResponseDesc{"SetDiscountResponse", 22, kSetDiscountResponseFields, indexByNumber(kSetDiscountResponseFields),
                                     offsetof(SetDiscountResponse, XXX_unrecognized), messageOps<SetDiscountResponse>()};

static_assert(std::is_standard_layout_v<GetDiscountRequest>);
constexpr std::array<FieldDesc, 0> kGetDiscountRequestFields{{
}};
constinit const MessageDesc kGetDiscountRequestDesc{"GetDiscountRequest", 23, kGetDiscountRequestFields, indexByNumber(kGetDiscountRequestFields),
                                     offsetof(GetDiscountRequest, XXX_unrecognized), messageOps<GetDiscountRequest>()};

static_assert(std::is_standard_layout_v<GetDiscountResponse>);
constexpr std::array<FieldDesc, 1> kGetDiscountResponseFields{{
    {1, Kind::kText, tagOf(1, Kind::kText), offsetof(GetDiscountResponse, Conf), "Conf", "conf", nullptr, nullptr},
}};
constinit const MessageDesc kGetDiscountResponseDesc{"GetDiscountResponse", 24, kGetDiscountResponseFields, indexByNumber(kGetDiscountResponseFields),
                                     offsetof(GetDiscountResponse, XXX_unrecognized), messageOps<GetDiscountResponse>()};

static_assert(std::is_standard_layout_v<QuantityEntry>);
constexpr std::array<FieldDesc, 2> kQuantityEntryFields{{
    {1, Kind::kI64, tagOf(1, Kind::kI64), offsetof(QuantityEntry, Value), "Value", "Value", nullptr, nullptr},
    {2, Kind::kText, tagOf(2, Kind::kText), offsetof(QuantityEntry, Unit), "Unit", "Unit", nullptr, nullptr},
}};
constinit const MessageDesc kQuantityEntryDesc{"QuantityEntry", 25, kQuantityEntryFields, indexByNumber(kQuantityEntryFields),
                                     offsetof(QuantityEntry, XXX_unrecognized), messageOps<QuantityEntry>()};

static_assert(std::is_standard_layout_v<UserRateQuota>);
constexpr std::array<FieldDesc, 2> kUserRateQuotaFields{{
    {1, Kind::kMessage, tagOf(1, Kind::kMessage), offsetof(UserRateQuota, ReadBandwidth), "ReadBandwidth", "ReadBandwidth", nullptr, &kQuantityEntryDesc},
    {2, Kind::kMessage, tagOf(2, Kind::kMessage), offsetof(UserRateQuota, WriteBandwidth), "WriteBandwidth", "WriteBandwidth", nullptr, &kQuantityEntryDesc},
}};
constinit const MessageDesc kUserRateQuotaDesc{"UserRateQuota", 26, kUserRateQuotaFields, indexByNumber(kUserRateQuotaFields),
                                     offsetof(UserRateQuota, XXX_unrecognized), messageOps<UserRateQuota>()};

static_assert(std::is_standard_layout_v<RangeDay>);
constexpr std::array<FieldDesc, 2> kRangeDayFields{{
    {1, Kind::kText, tagOf(1, Kind::kText), offsetof(RangeDay, Begin), "Begin", "Begin", nullptr, nullptr},
    {2, Kind::kText, tagOf(2, Kind::kText), offsetof(RangeDay, End), "End", "End", nullptr, nullptr},
}};
constinit const MessageDesc kRangeDayDesc{"RangeDay", 27, kRangeDayFields, indexByNumber(kRangeDayFields),
                                     offsetof(RangeDay, XXX_unrecognized), messageOps<RangeDay>()};

static_assert(std::is_standard_layout_v<TimeRange>);
constexpr std::array<FieldDesc, 2> kTimeRangeFields{{
    {1, Kind::kText, tagOf(1, Kind::kText), offsetof(TimeRange, TimeType), "TimeType", "TimeType", nullptr, nullptr},
    {2, Kind::kMessage, tagOf(2, Kind::kMessage), offsetof(TimeRange, RangeDay), "RangeDay", "RangeDay", nullptr, &kRangeDayDesc},
}};
constinit const MessageDesc kTimeRangeDesc{"TimeRange", 28, kTimeRangeFields, indexByNumber(kTimeRangeFields),
                                     offsetof(TimeRange, XXX_unrecognized), messageOps<TimeRange>()};

static_assert(std::is_standard_layout_v<QuotaEntry>);
constexpr std::array<FieldDesc, 5> kQuotaEntryFields{{
    {1, Kind::kText, tagOf(1, Kind::kText), offsetof(QuotaEntry, Region), "Region", "Region", nullptr, nullptr},
    {2, Kind::kText, tagOf(2, Kind::kText), offsetof(QuotaEntry, QuotaType), "QuotaType", "QuotaType", nullptr, nullptr},
    {3, Kind::kI64, tagOf(3, Kind::kI64), offsetof(QuotaEntry, Value), "Value", "Value", nullptr, nullptr},
    {4, Kind::kText, tagOf(4, Kind::kText), offsetof(QuotaEntry, Unit), "Unit", "Unit", nullptr, nullptr},
    {5, Kind::kMessage, tagOf(5, Kind::kMessage), offsetof(QuotaEntry, TimeRange), "TimeRange", "TimeRange", nullptr, &kTimeRangeDesc},
}};
constinit const MessageDesc kQuotaEntryDesc{"QuotaEntry", 29, kQuotaEntryFields, indexByNumber(kQuotaEntryFields),
                                     offsetof(QuotaEntry, XXX_unrecognized), messageOps<QuotaEntry>()};

static_assert(std::is_standard_layout_v<SellQuotaInfo>);
constexpr std::array<FieldDesc, 5> kSellQuotaInfoFields{{
    {1, Kind::kText, tagOf(1, Kind::kText), offsetof(SellQuotaInfo, QuotaID), "QuotaID", "QuotaID", nullptr, nullptr},
    {2, Kind::kMessage, tagOf(2, Kind::kMessage), offsetof(SellQuotaInfo, Quota), "Quota", "Quota", nullptr, &kQuotaEntryDesc},
    {3, Kind::kText, tagOf(3, Kind::kText), offsetof(SellQuotaInfo, Status), "Status", "Status", nullptr, nullptr},
    {4, Kind::kText, tagOf(4, Kind::kText), offsetof(SellQuotaInfo, UpdateTime), "UpdateTime", "UpdateTime", nullptr, nullptr},
    {5, Kind::kBool, tagOf(5, Kind::kBool), offsetof(SellQuotaInfo, Effect), "Effect", "Effect", nullptr, nullptr},
}};
constinit const MessageDesc kSellQuotaInfoDesc{"SellQuotaInfo", 30, kSellQuotaInfoFields, indexByNumber(kSellQuotaInfoFields),
                                     offsetof(SellQuotaInfo, XXX_unrecognized), messageOps<SellQuotaInfo>()};

static_assert(std::is_standard_layout_v<UserQuota>);
constexpr std::array<FieldDesc, 5> kUserQuotaFields{{
    {1, Kind::kText, tagOf(1, Kind::kText), offsetof(UserQuota, AccountID), "AccountID", "AccountID", nullptr, nullptr},
    {2, Kind::kText, tagOf(2, Kind::kText), offsetof(UserQuota, Region), "Region", "Region", nullptr, nullptr},
    {3, Kind::kList, tagOf(3, Kind::kList), offsetof(UserQuota, FreeQuotas), "FreeQuotas", "FreeQuotas", nullptr, &kQuotaEntryDesc},
    {4, Kind::kList, tagOf(4, Kind::kList), offsetof(UserQuota, BillQuotas), "BillQuotas", "BillQuotas", nullptr, &kSellQuotaInfoDesc},
    {5, Kind::kMessage, tagOf(5, Kind::kMessage), offsetof(UserQuota, TotalQuota), "TotalQuota", "TotalQuota", nullptr, &kUserRateQuotaDesc},
}};
constinit const MessageDesc kUserQuotaDesc{"UserQuota", 31, kUserQuotaFields, indexByNumber(kUserQuotaFields),
                                     offsetof(UserQuota, XXX_unrecognized), messageOps<UserQuota>()};

static_assert(std::is_standard_layout_v<GetSellQuotaRequest>);
constexpr std::array<FieldDesc, 1> kGetSellQuotaRequestFields{{
    {1, Kind::kText, tagOf(1, Kind::kText), offsetof(GetSellQuotaRequest, AccountID), "AccountID", "AccountID", nullptr, nullptr},
}};
constinit const MessageDesc kGetSellQuotaRequestDesc{"GetSellQuotaRequest", 32, kGetSellQuotaRequestFields, indexByNumber(kGetSellQuotaRequestFields),
                                     offsetof(GetSellQuotaRequest, XXX_unrecognized), messageOps<GetSellQuotaRequest>()};

static_assert(std::is_standard_layout_v<GetSellQuotaResponse>);
constexpr std::array<FieldDesc, 1> kGetSellQuotaResponseFields{{
    {1, Kind::kMessage, tagOf(1, Kind::kMessage), offsetof(GetSellQuotaResponse, UserQuota), "UserQuota", "UserQuota", nullptr, &kUserQuotaDesc},
}};
constinit const MessageDesc kGetSellQuotaResponseDesc{"GetSellQuotaResponse", 33, kGetSellQuotaResponseFields, indexByNumber(kGetSellQuotaResponseFields),
                                     offsetof(GetSellQuotaResponse, XXX_unrecognized), messageOps<GetSellQuotaResponse>()};

}  // namespace

const MessageDesc& QuotaInfo::Desc() { return kQuotaInfoDesc; }
const MessageDesc& Acquirer::Desc() { return kAcquirerDesc; }
const MessageDesc& AcquireRequest::Desc() { return kAcquireRequestDesc; }
const MessageDesc& AcquireResponse::Desc() { return kAcquireResponseDesc; }
const MessageDesc& PurgeRequest::Desc() { return kPurgeRequestDesc; }
const MessageDesc& PurgeResponse::Desc() { return kPurgeResponseDesc; }
const MessageDesc& AddQuotaInput::Desc() { return kAddQuotaInputDesc; }
const MessageDesc& AddQuotaOutput::Desc() { return kAddQuotaOutputDesc; }
const MessageDesc& GetQuotaInput::Desc() { return kGetQuotaInputDesc; }
const MessageDesc& GetQuotaOutput::Desc() { return kGetQuotaOutputDesc; }
const MessageDesc& DeleteQuotaInput::Desc() { return kDeleteQuotaInputDesc; }
const MessageDesc& DeleteQuotaOutput::Desc() { return kDeleteQuotaOutputDesc; }
const MessageDesc& ListQuotaInput::Desc() { return kListQuotaInputDesc; }
const MessageDesc& ListQuotaOutput::Desc() { return kListQuotaOutputDesc; }
const MessageDesc& StateRequest::Desc() { return kStateRequestDesc; }
const MessageDesc& StateResponse::Desc() { return kStateResponseDesc; }
const MessageDesc& CountRequest::Desc() { return kCountRequestDesc; }
const MessageDesc& CountResponse::Desc() { return kCountResponseDesc; }
const MessageDesc& CountState::Desc() { return kCountStateDesc; }
const MessageDesc& ReportRequest::Desc() { return kReportRequestDesc; }
const MessageDesc& ReportResponse::Desc() { return kReportResponseDesc; }
const MessageDesc& SetDiscountRequest::Desc() { return kSetDiscountRequestDesc; }
const MessageDesc& SetDiscountResponse::Desc() { return kSetDiscountResponseDesc; }
const MessageDesc& GetDiscountRequest::Desc() { return kGetDiscountRequestDesc; }
const MessageDesc& GetDiscountResponse::Desc() { return kGetDiscountResponseDesc; }
const MessageDesc& QuantityEntry::Desc() { return kQuantityEntryDesc; }
const MessageDesc& UserRateQuota::Desc() { return kUserRateQuotaDesc; }
const MessageDesc& RangeDay::Desc() { return kRangeDayDesc; }
const MessageDesc& TimeRange::Desc() { return kTimeRangeDesc; }
const MessageDesc& QuotaEntry::Desc() { return kQuotaEntryDesc; }
const MessageDesc& SellQuotaInfo::Desc() { return kSellQuotaInfoDesc; }
const MessageDesc& UserQuota::Desc() { return kUserQuotaDesc; }
const MessageDesc& GetSellQuotaRequest::Desc() { return kGetSellQuotaRequestDesc; }
const MessageDesc& GetSellQuotaResponse::Desc() { return kGetSellQuotaResponseDesc; }

// The schema is registered at start-up wherever the messages are linked in.
[[maybe_unused]] const bool kSchemaRegistered = (GlobalRegistry(), true);

}  // namespace qgate::pb
