// Messages of the protobuf runtime as payload records: the codecs serialise
// and parse them through the runtime's own message interface.
//
//   auto v = std::make_shared<google::protobuf::StringValue>();
//   remote::Data d = pbruntime::Of(v);
#pragma once

#include <concepts>
#include <memory>

#include <google/protobuf/message_lite.h>

#include "lib/rpc/pkg/remote/payload_data.h"

namespace brisk::codec::protobuf::pbruntime {

// The operations of every runtime message (whole-message marshalling).
const remote::DataOps& MessageLiteOps();

template <typename T>
  requires std::derived_from<T, google::protobuf::MessageLite>
remote::Data Of(std::shared_ptr<T> m) {
  if (!m) return {};
  google::protobuf::MessageLite* raw = m.get();
  return remote::Data::WithOps(m, raw, &MessageLiteOps(), std::any(m));
}

}  // namespace brisk::codec::protobuf::pbruntime
