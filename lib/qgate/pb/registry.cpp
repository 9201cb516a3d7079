#include "lib/qgate/pb/registry.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "lib/qgate/pb/enums.h"
#include "lib/qgate/pb/messages.h"

namespace qgate::pb {

namespace {

std::map<std::string, int32_t> valueMap(const EnumTable& t) {
  std::map<std::string, int32_t> m;
  for (const auto& v : t.values) m.emplace(std::string(v.name), v.value);
  return m;
}

// Built on first use: the registration runs during static initialisation.
const std::array<const MessageDesc*, 34>& schemaMessages() {
  static const std::array<const MessageDesc*, 34> kMessages{
    &QuotaInfo::Desc(),           &Acquirer::Desc(),          &AcquireRequest::Desc(),
    &AcquireResponse::Desc(),     &PurgeRequest::Desc(),      &PurgeResponse::Desc(),
    &AddQuotaInput::Desc(),       &AddQuotaOutput::Desc(),    &GetQuotaInput::Desc(),
    &GetQuotaOutput::Desc(),      &DeleteQuotaInput::Desc(),  &DeleteQuotaOutput::Desc(),
    &ListQuotaInput::Desc(),      &ListQuotaOutput::Desc(),   &StateRequest::Desc(),
    &StateResponse::Desc(),       &CountRequest::Desc(),      &CountResponse::Desc(),
    &CountState::Desc(),          &ReportRequest::Desc(),     &ReportResponse::Desc(),
    &SetDiscountRequest::Desc(),  &SetDiscountResponse::Desc(), &GetDiscountRequest::Desc(),
    &GetDiscountResponse::Desc(), &QuantityEntry::Desc(),     &UserRateQuota::Desc(),
    &RangeDay::Desc(),            &TimeRange::Desc(),         &QuotaEntry::Desc(),
    &SellQuotaInfo::Desc(),       &UserQuota::Desc(),         &GetSellQuotaRequest::Desc(),
    &GetSellQuotaResponse::Desc(),
  };
  return kMessages;
}

}  // namespace

convoy::Error Registry::RegisterEnum(std::string fullName, std::map<std::string, int32_t> values) {
  std::lock_guard lock(mu_);
  if (enums_.contains(fullName)) return convoy::Error::New("proto: duplicate enum registered: " + fullName);
  enums_.emplace(std::move(fullName), std::move(values));
  return {};
}

convoy::Error Registry::RegisterType(std::string fullName, const MessageDesc* desc) {
  std::lock_guard lock(mu_);
  if (types_.contains(fullName)) return convoy::Error::New("proto: duplicate proto type registered: " + fullName);
  typeOrder_.push_back(fullName);
  types_.emplace(std::move(fullName), desc);
  return {};
}

convoy::Error Registry::RegisterFile(std::string fileName, std::span<const uint8_t> gzDescriptor) {
  std::lock_guard lock(mu_);
  if (files_.contains(fileName)) return convoy::Error::New("proto: duplicate file registered: " + fileName);
  files_.emplace(std::move(fileName), gzDescriptor);
  return {};
}

const std::map<std::string, int32_t>* Registry::EnumValueMap(std::string_view fullName) const {
  std::lock_guard lock(mu_);
  auto it = enums_.find(fullName);
  return it == enums_.end() ? nullptr : &it->second;
}

const MessageDesc* Registry::MessageType(std::string_view fullName) const {
  std::lock_guard lock(mu_);
  auto it = types_.find(fullName);
  return it == types_.end() ? nullptr : it->second;
}

std::span<const uint8_t> Registry::FileDescriptor(std::string_view fileName) const {
  std::lock_guard lock(mu_);
  auto it = files_.find(fileName);
  return it == files_.end() ? std::span<const uint8_t>() : it->second;
}

std::vector<std::string> Registry::MessageNames() const {
  std::lock_guard lock(mu_);
  return typeOrder_;
}

std::span<const MessageDesc* const> SchemaMessages() { return schemaMessages(); }

convoy::Error RegisterSchema(Registry& r) {
  for (const EnumTable* t : {&kAcquireStatusTable, &kQuotaTypeTable, &kPacingTable, &kPriorityTable, &kFlagTypeTable})
    CONVOY_TRY(r.RegisterEnum("pb." + std::string(t->name), valueMap(*t)));
  for (const MessageDesc* d : schemaMessages()) CONVOY_TRY(r.RegisterType("pb." + std::string(d->name), d));
  return r.RegisterFile("proto.proto", FileDescriptorGz());
}

const Registry& GlobalRegistry() {
  static const Registry& r = *[] {
    auto* reg = new Registry();  // lives for the whole process
    if (auto err = RegisterSchema(*reg)) {
      std::fprintf(stderr, "panic: %s\n", err.Text().c_str());
      std::fflush(stderr);
      std::abort();
    }
    return reg;
  }();
  return r;
}

}  // namespace qgate::pb
