#include "lib/rpc/pkg/remote/codec/protobuf/pbruntime/pb_message.h"

#include <string>

namespace brisk::codec::protobuf::pbruntime {

namespace {

google::protobuf::MessageLite* lite(void* r) { return static_cast<google::protobuf::MessageLite*>(r); }
const google::protobuf::MessageLite* lite(const void* r) { return static_cast<const google::protobuf::MessageLite*>(r); }

convoy::Result<std::vector<uint8_t>> serialize(const void* r) {
  std::string s;
  if (!lite(r)->SerializeToString(&s))
    return convoy::Unexpected(convoy::Error::New("proto: cannot serialize " + lite(r)->GetTypeName()));
  return std::vector<uint8_t>(s.begin(), s.end());
}

convoy::Error parse(void* r, std::span<const uint8_t> b) {
  if (!lite(r)->ParseFromArray(b.data(), int(b.size())))
    return convoy::Error::New("proto: cannot parse invalid wire-format data into " + lite(r)->GetTypeName());
  return {};
}

remote::DataOps makeOps() {
  remote::DataOps o;
  o.typeName = "google.protobuf.MessageLite";
  o.pbMarshal = [](const void* r, std::vector<uint8_t> in) -> convoy::Result<std::vector<uint8_t>> {
    auto b = serialize(r);
    if (!b) return b;
    in.insert(in.end(), b->begin(), b->end());
    return in;
  };
  o.pbUnmarshal = parse;
  o.pbRuntimeMarshal = serialize;
  o.pbRuntimeUnmarshal = parse;
  return o;
}

}  // namespace

const remote::DataOps& MessageLiteOps() {
  static const remote::DataOps ops = makeOps();
  return ops;
}

}  // namespace brisk::codec::protobuf::pbruntime
