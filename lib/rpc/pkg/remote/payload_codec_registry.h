// The process-wide registry of payload codecs by payload kind, the context
// keys that name a call's compressors, and the profiler's metadata handler.
#pragma once

#include <memory>
#include <string>

#include "lib/platform/context.h"
#include "lib/rpc/pkg/remote/option.h"

namespace brisk::remote {

// The message's own payload codec, else the registered one for its payload
// kind, else "payload codec not found with codecType=<kind name>".
convoy::Result<PayloadCodec*> GetPayloadCodec(const Message& msg);
// Registers or replaces the codec for a payload kind (at start-up). The
// registry keeps the codec alive.
void PutPayloadCode(serviceinfo::PayloadCodec kind, std::shared_ptr<PayloadCodec> c);

convoy::Context SetSendCompressor(const convoy::Context& ctx, std::string name);
std::string GetSendCompressor(const convoy::Context& ctx);
convoy::Context SetRecvCompressor(const convoy::Context& ctx, std::string name);
std::string GetRecvCompressor(const convoy::Context& ctx);

// Tags every decoded request through the profiler; writes nothing.
std::shared_ptr<MetaHandler> NewProfilerMetaHandler(std::shared_ptr<Profiler> pr, TagsFunc tagging);

}  // namespace brisk::remote
