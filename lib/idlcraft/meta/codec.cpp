// Text and byte string values of the reflective codec.
#include "lib/idlcraft/meta/descriptor.h"

namespace idlcraft::meta {

convoy::Error ValueCodec<std::string>::Read(const convoy::Context& ctx, Protocol& p, const TypeMeta& tm,
                                            std::string& out, int) {
  if (tm.TypeID != TTypeID::STRING) Fatal("cannot decode " + String(tm.TypeID) + " into a text field");
  CONVOY_ASSIGN_OR_RETURN(out, p.ReadString(ctx));
  return {};
}

convoy::Error ValueCodec<std::string>::Write(const convoy::Context& ctx, Protocol& p, const TypeMeta& tm,
                                             const std::string& v) {
  if (tm.TypeID != TTypeID::STRING) Fatal("cannot encode a text field as " + String(tm.TypeID));
  return p.WriteString(ctx, v);
}

convoy::Error ValueCodec<std::optional<std::vector<uint8_t>>>::Read(const convoy::Context& ctx, Protocol& p,
                                                                    const TypeMeta& tm, V& out, int) {
  if (tm.TypeID != TTypeID::STRING) Fatal("cannot decode " + String(tm.TypeID) + " into a byte string field");
  CONVOY_ASSIGN_OR_RETURN(out, p.ReadBinary(ctx));
  return {};
}

convoy::Error ValueCodec<std::optional<std::vector<uint8_t>>>::Write(const convoy::Context& ctx, Protocol& p,
                                                                     const TypeMeta& tm, const V& v) {
  if (tm.TypeID != TTypeID::STRING) Fatal("cannot encode a byte string field as " + String(tm.TypeID));
  static const std::vector<uint8_t> empty;
  return p.WriteBinary(ctx, v ? *v : empty);
}

}  // namespace idlcraft::meta
