#include "lib/idlcraft/meta/types.h"

namespace idlcraft::meta {

std::string String(TTypeID v) {
  switch (v) {
    case TTypeID::STOP: return "STOP";
    case TTypeID::VOID: return "VOID";
    case TTypeID::BOOL: return "BOOL";
    case TTypeID::BYTE: return "BYTE";
    case TTypeID::DOUBLE: return "DOUBLE";
    case TTypeID::I16: return "I16";
    case TTypeID::I32: return "I32";
    case TTypeID::I64: return "I64";
    case TTypeID::STRING: return "STRING";
    case TTypeID::STRUCT: return "STRUCT";
    case TTypeID::MAP: return "MAP";
    case TTypeID::SET: return "SET";
    case TTypeID::LIST: return "LIST";
    case TTypeID::UTF8: return "UTF8";
    case TTypeID::UTF16: return "UTF16";
  }
  return "<UNSET>";
}

std::string String(TMessageType v) {
  switch (v) {
    case TMessageType::INVALID_MESSAGE_TYPE: return "INVALID_MESSAGE_TYPE";
    case TMessageType::CALL: return "CALL";
    case TMessageType::REPLY: return "REPLY";
    case TMessageType::EXCEPTION: return "EXCEPTION";
    case TMessageType::ONEWAY: return "ONEWAY";
  }
  return "<UNSET>";
}

std::string String(TRequiredness v) {
  switch (v) {
    case TRequiredness::DEFAULT: return "DEFAULT";
    case TRequiredness::REQUIRED: return "REQUIRED";
    case TRequiredness::OPTIONAL: return "OPTIONAL";
  }
  return "<UNSET>";
}

namespace {
template <typename E>
convoy::Error scanAs(E& v, const SqlValue& src) {
  int64_t n = 0;
  convoy::Error err = ScanEnum(n, src);
  v = static_cast<E>(n);
  return err;
}
template <typename E>
SqlValue valueOf(const E* v) {
  if (v == nullptr) return std::monostate{};
  return static_cast<int64_t>(*v);
}
}  // namespace

convoy::Error Scan(TTypeID& v, const SqlValue& src) { return scanAs(v, src); }
convoy::Error Scan(TMessageType& v, const SqlValue& src) { return scanAs(v, src); }
convoy::Error Scan(TRequiredness& v, const SqlValue& src) { return scanAs(v, src); }
SqlValue Value(const TTypeID* v) { return valueOf(v); }
SqlValue Value(const TMessageType* v) { return valueOf(v); }
SqlValue Value(const TRequiredness* v) { return valueOf(v); }

}  // namespace idlcraft::meta
