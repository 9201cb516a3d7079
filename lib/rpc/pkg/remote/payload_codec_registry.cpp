#include "lib/rpc/pkg/remote/payload_codec_registry.h"

#include <map>
#include <shared_mutex>

#include "lib/platform/format.h"

namespace brisk::remote {

namespace {

struct Registry {
  std::shared_mutex mu;
  std::map<serviceinfo::PayloadCodec, std::shared_ptr<PayloadCodec>> codecs;
};

Registry& registry() {
  static auto* r = new Registry();
  return *r;
}

const convoy::ContextKey<std::string> kSendCompressorKey{"brisk.sendCompressor"};
const convoy::ContextKey<std::string> kRecvCompressorKey{"brisk.recvCompressor"};

class profilerMetaHandler final : public MetaHandler {
 public:
  profilerMetaHandler(std::shared_ptr<Profiler> p, TagsFunc f) : profiler_(std::move(p)), tagging_(std::move(f)) {}
  CtxErr WriteMeta(const convoy::Context& ctx, Message&) override { return {ctx, {}}; }
  CtxErr ReadMeta(const convoy::Context& ctx, Message& msg) override {
    auto [c, tags] = tagging_(ctx, msg);
    return {profiler_->Tag(c, tags), {}};
  }

 private:
  std::shared_ptr<Profiler> profiler_;
  TagsFunc tagging_;
};

}  // namespace

convoy::Result<PayloadCodec*> GetPayloadCodec(const Message& msg) {
  if (msg.PayloadCodec() != nullptr) return msg.PayloadCodec();
  auto kind = msg.ProtocolInfo().CodecType;
  {
    auto& r = registry();
    std::shared_lock lock(r.mu);
    auto it = r.codecs.find(kind);
    if (it != r.codecs.end()) return it->second.get();
  }
  std::string name = kind == serviceinfo::PayloadCodec::Thrift     ? "Thrift"
                     : kind == serviceinfo::PayloadCodec::Protobuf ? "Protobuf"
                                                                    : convoy::Sprintf("%d", int(kind));
  return convoy::Unexpected(convoy::Error::New("payload codec not found with codecType=" + name));
}

void PutPayloadCode(serviceinfo::PayloadCodec kind, std::shared_ptr<PayloadCodec> c) {
  auto& r = registry();
  std::unique_lock lock(r.mu);
  // Replaced codecs stay alive: messages may still point at them.
  static auto* retired = new std::vector<std::shared_ptr<PayloadCodec>>();
  if (auto it = r.codecs.find(kind); it != r.codecs.end()) retired->push_back(it->second);
  r.codecs[kind] = std::move(c);
}

convoy::Context SetSendCompressor(const convoy::Context& ctx, std::string name) {
  return convoy::WithValue(ctx, kSendCompressorKey, std::move(name));
}
std::string GetSendCompressor(const convoy::Context& ctx) {
  const auto* v = ctx.Value(kSendCompressorKey);
  return v ? *v : std::string();
}
convoy::Context SetRecvCompressor(const convoy::Context& ctx, std::string name) {
  return convoy::WithValue(ctx, kRecvCompressorKey, std::move(name));
}
std::string GetRecvCompressor(const convoy::Context& ctx) {
  const auto* v = ctx.Value(kRecvCompressorKey);
  return v ? *v : std::string();
}

std::shared_ptr<MetaHandler> NewProfilerMetaHandler(std::shared_ptr<Profiler> pr, TagsFunc tagging) {
  return std::make_shared<profilerMetaHandler>(std::move(pr), std::move(tagging));
}

}  // namespace brisk::remote
