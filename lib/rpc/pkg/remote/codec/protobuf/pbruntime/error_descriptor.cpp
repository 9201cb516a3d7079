#include "lib/rpc/pkg/remote/codec/protobuf/pbruntime/error_descriptor.h"

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>

namespace brisk::codec::protobuf::pbruntime {

namespace {

using google::protobuf::FieldDescriptorProto;

struct Registry {
  Registry() : pool(google::protobuf::DescriptorPool::generated_pool()), factory(&pool) {
    google::protobuf::FileDescriptorProto file;
    file.set_name("brisk/pkg/remote/codec/protobuf/error.proto");
    file.set_package("protobuf");
    file.set_syntax("proto3");
    auto* msg = file.add_message_type();
    msg->set_name("ErrorProto");
    auto* typeID = msg->add_field();
    typeID->set_name("TypeID");
    typeID->set_json_name("TypeID");
    typeID->set_number(1);
    typeID->set_type(FieldDescriptorProto::TYPE_INT32);
    typeID->set_label(FieldDescriptorProto::LABEL_OPTIONAL);
    auto* message = msg->add_field();
    message->set_name("Message");
    message->set_json_name("Message");
    message->set_number(2);
    message->set_type(FieldDescriptorProto::TYPE_STRING);
    message->set_label(FieldDescriptorProto::LABEL_OPTIONAL);
    const auto* fd = pool.BuildFile(file);
    descriptor = fd ? fd->FindMessageTypeByName("ErrorProto") : nullptr;
  }
  google::protobuf::DescriptorPool pool;
  google::protobuf::DynamicMessageFactory factory;
  const google::protobuf::Descriptor* descriptor = nullptr;
};

Registry& registry() {
  static auto* r = new Registry();
  return *r;
}

// Registered when the process starts.
[[maybe_unused]] const bool kRegistered = (registry(), true);

}  // namespace

const google::protobuf::Descriptor* ErrorProtoDescriptor() { return registry().descriptor; }

std::unique_ptr<google::protobuf::Message> NewErrorProtoMessage() {
  auto& r = registry();
  if (!r.descriptor) return nullptr;
  return std::unique_ptr<google::protobuf::Message>(r.factory.GetPrototype(r.descriptor)->New());
}

}  // namespace brisk::codec::protobuf::pbruntime
