#include "lib/rpc/pkg/remote/trans_error.h"

#include <array>

#include "lib/platform/format.h"
#include "lib/rpc/pkg/remote/codec/perrors/perrors.h"
#include "lib/rpc/pkg/rpcerrors/errors.h"

namespace brisk::remote {

namespace {

constexpr std::array<std::string_view, 11> kDefaultTexts = {
    "unknown application exception",
    "unknown method",
    "invalid message type",
    "wrong method name",
    "bad sequence ID",
    "missing result",
    "unknown internal error",
    "unknown protocol error",
    "Invalid transform",
    "Invalid protocol",
    "Unsupported client type",
};

convoy::Error make(std::string msg, int32_t typeID, convoy::Error raw) {
  std::string text = msg.empty() ? std::string(DefaultTransErrorText(typeID)) : msg;
  convoy::Error e = raw ? convoy::Error::Make(text, raw).WithCode(typeID)
                        : convoy::Error::WithKind(text, std::string(kKindTransError), typeID);
  return e.WithDetail(std::make_shared<TransErrorInfo>(std::move(msg), typeID, std::move(raw)));
}

}  // namespace

std::string_view DefaultTransErrorText(int32_t typeID) {
  if (typeID < 0 || size_t(typeID) >= kDefaultTexts.size()) return {};
  return kDefaultTexts[size_t(typeID)];
}

const TransErrorInfo* AsTransError(const convoy::Error& err) {
  return dynamic_cast<const TransErrorInfo*>(err.Detail());
}

bool IsTransError(const convoy::Error& err) { return AsTransError(err) != nullptr; }

int32_t TransErrorTypeID(const convoy::Error& err) {
  const auto* t = AsTransError(err);
  return t ? t->typeID : -1;
}

convoy::Error NewTransErrorWithMsg(int32_t typeID, std::string msg) { return make(std::move(msg), typeID, {}); }

convoy::Error NewTransError(int32_t typeID, const convoy::Error& err) {
  if (IsTransError(err)) return err;
  if (err && rpcerrors::Is(err, rpcerrors::ErrBizError) && IsTransError(err.Cause()))
    return AppendMessage(err.Cause(), convoy::Sprintf("[%s]", err.Text()));
  if (typeID == kInternalError) {
    if (const auto* pi = perrors::Info(err)) typeID = pi->typeId;
  }
  return make(err ? err.Text() : std::string(), typeID, err);
}

convoy::Error AppendMessage(const convoy::Error& transErr, std::string_view extra) {
  const auto* t = AsTransError(transErr);
  if (t == nullptr) return transErr;
  if (extra.empty()) return make(t->message, t->typeID, t->rawErr);
  return make(convoy::Sprintf("%s %s", t->message, extra), t->typeID, t->rawErr);
}

bool TransErrorIs(const convoy::Error& err, const convoy::Error& target) {
  const auto* a = AsTransError(err);
  const auto* b = AsTransError(target);
  if (a != nullptr && b != nullptr && a->message == b->message && a->typeID == b->typeID && a->rawErr == b->rawErr)
    return true;
  return convoy::Is(err, target);
}

}  // namespace brisk::remote
