// The exception message's descriptor, registered with the protobuf runtime
// once at start, so the runtime's reflection (text form, dynamic messages)
// knows "protobuf.ErrorProto" as declared in
// "brisk/pkg/remote/codec/protobuf/error.proto".
#pragma once

#include <memory>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

namespace brisk::codec::protobuf::pbruntime {

const google::protobuf::Descriptor* ErrorProtoDescriptor();
// A new, empty runtime message of that type.
std::unique_ptr<google::protobuf::Message> NewErrorProtoMessage();

}  // namespace brisk::codec::protobuf::pbruntime
