#include "lib/rpc/pkg/status/status.h"

#include "lib/rpc/pkg/utils/error_match.h"

namespace brisk::status {
namespace {

const std::string& emptyText() {
  static const std::string empty;
  return empty;
}

// The detail of a status error: its own copy of the status. Two status
// errors match when their statuses are equal, details included.
class StatusErrorDetail final : public utils::Matcher, public Iface {
 public:
  explicit StatusErrorDetail(StatusProto p) : proto(std::move(p)) {}
  bool Matches(const convoy::Error&, const convoy::Error& target) const override {
    auto* other = dynamic_cast<const StatusErrorDetail*>(target.Detail());
    return other != nullptr && other->proto == proto;
  }
  Status GRPCStatus() const override { return Status::FromProto(proto); }
  StatusProto proto;
};

}  // namespace

Status Status::New(brisk::status::Code code, std::string message) {
  StatusProto p;
  p.code = static_cast<int32_t>(code);
  p.message = std::move(message);
  return Status(std::move(p));
}

brisk::status::Code Status::Code() const {
  return s_ ? static_cast<brisk::status::Code>(static_cast<uint32_t>(s_->code)) : brisk::status::Code::OK;
}

const std::string& Status::Message() const { return s_ ? s_->message : emptyText(); }

Status& Status::AppendMessage(std::string_view text) {
  if (s_ && !text.empty()) {
    s_->message += ' ';
    s_->message += text;
  }
  return *this;
}

convoy::Error Status::Err() const {
  if (Code() == brisk::status::Code::OK) return {};
  auto text = convoy::Sprintf("rpc error: code = %d desc = %s", static_cast<uint32_t>(Code()), Message());
  return convoy::Error::New(std::move(text)).WithDetail(std::make_shared<StatusErrorDetail>(*s_));
}

convoy::Result<Status> Status::WithDetails(const std::vector<const brisk::status::Message*>& details) const {
  if (Code() == brisk::status::Code::OK) {
    return convoy::Unexpected(convoy::Error::New("no error details for status with code OK"));
  }
  StatusProto copy = *s_;
  for (const brisk::status::Message* m : details) {
    if (m == nullptr) return convoy::Unexpected(convoy::Error::New("proto: invalid nil message"));
    CONVOY_ASSIGN_OR_RETURN(Any any, PackAny(*m));
    copy.details.push_back(std::move(any));
  }
  return Status(std::move(copy));
}

std::vector<std::variant<std::shared_ptr<brisk::status::Message>, convoy::Error>> Status::Details() const {
  std::vector<std::variant<std::shared_ptr<brisk::status::Message>, convoy::Error>> out;
  if (!s_) return out;
  for (const auto& any : s_->details) {
    auto m = UnpackAny(any);
    if (m) {
      out.emplace_back(std::shared_ptr<brisk::status::Message>(std::move(*m)));
    } else {
      out.emplace_back(m.error());
    }
  }
  return out;
}

std::pair<Status, bool> FromError(const convoy::Error& err) {
  if (!err) return {Status(), true};
  auto [link, iface] = utils::FindDetail<Iface>(err);
  if (iface != nullptr) return {iface->GRPCStatus(), true};
  return {New(Code::Unknown, err.Text()), false};
}

const StatusProto* StatusOfError(const convoy::Error& err) {
  auto* d = dynamic_cast<const StatusErrorDetail*>(err.Detail());
  return d ? &d->proto : nullptr;
}

}  // namespace brisk::status
