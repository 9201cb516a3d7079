#include "lib/rpc/pkg/remote/codec/perrors/perrors.h"

namespace brisk::perrors {

namespace {

std::string_view kindOf(Family f) {
  switch (f) {
    case Family::Protocol: return kKindProtocol;
    case Family::ThriftProtocol: return kKindThriftProtocol;
    case Family::ThriftTransport: return kKindThriftTransport;
    case Family::ThriftApplication: return kKindThriftApplication;
  }
  return kKindProtocol;
}

convoy::Error make(Family f, int typeId, std::string text) {
  return convoy::Error::WithKind(std::move(text), std::string(kindOf(f)), typeId)
      .WithDetail(std::make_shared<ProtocolErrorInfo>(f, typeId));
}

}  // namespace

const ProtocolErrorInfo* Info(const convoy::Error& err) { return convoy::As<ProtocolErrorInfo>(err); }

bool IsProtocolError(const convoy::Error& err) {
  const auto* i = Info(err);
  return i != nullptr && i->family == Family::Protocol;
}

bool IsThriftProtocolException(const convoy::Error& err) {
  const auto* i = Info(err);
  return i != nullptr && i->family == Family::ThriftProtocol;
}

int TypeId(const convoy::Error& err) {
  const auto* i = Info(err);
  return i == nullptr ? -1 : i->typeId;
}

convoy::Error NewProtocolError(const convoy::Error& err) {
  if (!err) return {};
  if (IsProtocolError(err)) return err;
  return convoy::Error::Make(err.Text(), err).WithCode(UnknownProtocolError).WithDetail(
      std::make_shared<ProtocolErrorInfo>(Family::Protocol, UnknownProtocolError));
}

convoy::Error NewProtocolErrorWithErrMsg(const convoy::Error& err, std::string text) {
  if (!err) return {};
  if (IsProtocolError(err)) return err;
  return convoy::Error::Make(std::move(text), err).WithCode(UnknownProtocolError).WithDetail(
      std::make_shared<ProtocolErrorInfo>(Family::Protocol, UnknownProtocolError));
}

convoy::Error NewProtocolErrorWithMsg(std::string text) {
  return make(Family::Protocol, UnknownProtocolError, std::move(text));
}

convoy::Error NewProtocolErrorWithType(int typeId, std::string text) {
  return make(Family::Protocol, typeId, std::move(text));
}

convoy::Error NewThriftProtocolException(int typeId, std::string text) {
  return make(Family::ThriftProtocol, typeId, std::move(text));
}

convoy::Error NewThriftTransportException(int typeId, std::string text) {
  return make(Family::ThriftTransport, typeId, std::move(text));
}

convoy::Error NewThriftApplicationException(int typeId, std::string text) {
  return make(Family::ThriftApplication, typeId, std::move(text));
}

const convoy::Error& InvalidDataLength() {
  static const convoy::Error e = NewProtocolErrorWithType(InvalidData, "Invalid data length");
  return e;
}

convoy::Error Prepend(std::string_view prefix, const convoy::Error& err) {
  if (!err) return {};
  std::string text;
  text.reserve(prefix.size() + err.Text().size());
  text.append(prefix).append(err.Text());
  // Make keeps the kind and code of the cause; the family detail is found
  // through the cause, so the prefixed error keeps its family and type id.
  return convoy::Error::Make(std::move(text), err);
}

}  // namespace brisk::perrors
