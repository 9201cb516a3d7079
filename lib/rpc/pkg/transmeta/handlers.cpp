#include "lib/rpc/pkg/transmeta/handlers.h"

#include <chrono>

#include "lib/basekit/metainfo.h"
#include "lib/env/env.h"
#include "lib/env/logid.h"
#include "lib/platform/format.h"
#include "lib/rpc/pkg/localsession/ctx_keys.h"
#include "lib/rpc/pkg/remote/codec/plv_header.h"
#include "lib/rpc/pkg/remoteinfo/remote_info.h"

namespace brisk::transmeta {

namespace {

namespace mi = basekit::metainfo;
using codec::IntKey;
using remote::CtxErr;
using remote::Message;

bool isPlvHeader(const Message& m) {
  return (uint32_t(m.ProtocolInfo().TransProto) & uint32_t(serviceinfo::Protocol::PlvHeader)) != 0;
}
bool isMeshHeader(Message& m) { return m.Tags().count(codec::kMeshHeaderKey) != 0; }

std::pair<std::string, bool> tagOf(const std::shared_ptr<rpcinfo::EndpointInfo>& e, const std::string& key) {
  if (!e) return {"", false};
  return e->Tag(key);
}

class passThrough : public Handler {
 public:
  CtxErr ReadMeta(const convoy::Context& ctx, Message&) override { return {ctx, {}}; }
  CtxErr WriteMeta(const convoy::Context& ctx, Message&) override { return {ctx, {}}; }
  CtxErr OnConnectStream(const convoy::Context& ctx) override { return {ctx, {}}; }
  CtxErr OnReadStream(const convoy::Context& ctx) override { return {ctx, {}}; }
};

class metainfoClientHandler final : public passThrough {
 public:
  CtxErr WriteMeta(const convoy::Context& ctx, Message& msg) override {
    if (!mi::HasMetaInfo(ctx)) return {ctx, {}};
    mi::Map m;
    mi::SaveMetaInfoToMap(ctx, &m);
    remote::StrInfo kv(m.begin(), m.end());
    msg.TransInfo().PutTransStrInfo(&kv);
    return {ctx, {}};
  }
  CtxErr ReadMeta(const convoy::Context& ctx, Message& msg) override {
    auto& strs = msg.TransInfo().TransStrInfo();
    if (!strs.empty()) mi::SetBackwardValuesFromMap(ctx, mi::Map(strs.begin(), strs.end()));
    return {ctx, {}};
  }
};

class metainfoServerHandler final : public passThrough {
 public:
  CtxErr ReadMeta(const convoy::Context& ctx, Message& msg) override {
    convoy::Context c = ctx;
    auto& strs = msg.TransInfo().TransStrInfo();
    if (!strs.empty()) c = mi::SetMetaInfoFromMap(c, mi::Map(strs.begin(), strs.end()));
    return {mi::WithBackwardValuesToSend(c), {}};
  }
  CtxErr WriteMeta(const convoy::Context& ctx, Message& msg) override {
    if (auto m = mi::AllBackwardValuesToSend(ctx); m && !m->empty()) {
      remote::StrInfo kv(m->begin(), m->end());
      msg.TransInfo().PutTransStrInfo(&kv);
    }
    return {ctx, {}};
  }
};

class clientPlvHeaderHandler final : public passThrough {
 public:
  CtxErr WriteMeta(const convoy::Context& ctx, Message& msg) override {
    if (!isPlvHeader(msg)) return {ctx, {}};
    auto ri = msg.RPCInfo();
    if (!ri) return {ctx, {}};
    auto from = ri->From();
    auto to = ri->To();
    remote::IntInfo h;
    bool framed = (uint32_t(msg.ProtocolInfo().TransProto) & uint32_t(serviceinfo::Protocol::Framed)) != 0;
    h[IntKey::TransportType] = framed ? "framed" : "unframed";
    h[IntKey::LogID] = ctx.StringValue(localsession::kLogIDKey);
    h[IntKey::SourceService] = from ? from->ServiceName() : "";
    auto cluster = tagOf(from, "cluster");
    h[IntKey::SourceCluster] = cluster.first.empty() ? "default" : cluster.first;
    h[IntKey::SourceIDC] = tagOf(from, "idc").first;
    h[IntKey::DestinationService] = to ? to->ServiceName() : "";
    if (auto t = tagOf(to, "cluster"); t.second && !t.first.empty()) h[IntKey::DestinationCluster] = t.first;
    if (auto t = tagOf(to, "idc"); t.second && !t.first.empty()) h[IntKey::DestinationIDC] = t.first;
    h[IntKey::DestinationMethod] = to ? to->Method() : "";
    h[IntKey::Env] = localsession::GetEnvFromCtx(ctx, "prod");
    if (auto t = tagOf(to, "user_inst_list"); t.second) h[IntKey::DestinationAddr] = t.first;
    if (auto cfg = rpcinfo::AsMutableRPCConfig(ri->Config())) {
      auto ms = [](convoy::Duration d) {
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
      };
      if (cfg->IsRPCTimeoutLocked()) h[IntKey::RequestTimeout] = ms(ri->Config()->RPCTimeout());
      if (cfg->IsConnectTimeoutLocked()) h[IntKey::ConnectTimeout] = ms(ri->Config()->ConnectTimeout());
    }
    if (const auto* hash = ctx.Value(kRingHashKey)) h[IntKey::RequestHash] = *hash;
    h[IntKey::MeshFilterType] = "3";
    if (auto [span, ok] = SpanStringFromContext(ctx); ok) h[IntKey::SpanContext] = span;
    h[IntKey::SourceMethod] = from ? from->Method() : "";
    if (auto stress = ctx.StringValue(kStressKey); !stress.empty()) h[IntKey::StressTag] = stress;
    h[IntKey::MsgType] = std::to_string(int(msg.MessageType()));
    if (const auto* lb = ctx.Value(kLBTypeKey)) h[IntKey::LBType] = std::to_string(*lb);
    msg.TransInfo().PutTransIntInfo(&h);
    if (auto t = tagOf(to, "combine"); t.second) {
      remote::StrInfo s{{"combine", t.first}};
      msg.TransInfo().PutTransStrInfo(&s);
    }
    return {ctx, {}};
  }

  CtxErr ReadMeta(const convoy::Context& ctx, Message& msg) override {
    if (!isPlvHeader(msg) && !isMeshHeader(msg)) return {ctx, {}};
    auto ri = msg.RPCInfo();
    auto to = ri ? std::dynamic_pointer_cast<remoteinfo::RemoteInfo>(ri->To()) : nullptr;
    if (!to) return {ctx, {}};
    auto& strs = msg.TransInfo().TransStrInfo();
    auto get = [&](const char* k) {
      auto it = strs.find(k);
      return it == strs.end() ? std::string() : it->second;
    };
    std::string rip = get("rip"), tc = get("tc"), ti = get("ti"), crrst = get("crrst");
    if (!tc.empty()) to->ForceSetTag("cluster", tc);
    if (!ti.empty()) {
      to->ForceSetTag("idc", ti);
    } else if (!rip.empty()) {
      auto colon = rip.rfind(':');
      if (colon != std::string::npos && colon > 0) {
        std::string host = rip.substr(0, colon);
        if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        to->ForceSetTag("idc", env::GetIDCFromHost(host));
      }
    }
    if (!rip.empty()) {
      to->SetRemoteAddr(utils::NewNetAddr("tcp", rip));
      mi::SetBackwardValue(ctx, "remoteAddr", rip);
    }
    if (!crrst.empty()) to->ForceSetTag("crrst", crrst);
    return {ctx, {}};
  }
};

class serverPlvHeaderHandler final : public passThrough {
 public:
  CtxErr ReadMeta(const convoy::Context& ctx, Message& msg) override {
    if (!isPlvHeader(msg)) return {ctx, {}};
    convoy::Context c = ctx;
    auto& ints = msg.TransInfo().TransIntInfo();
    auto& strs = msg.TransInfo().TransStrInfo();
    auto key = [&](uint16_t k) {
      auto it = ints.find(k);
      return it == ints.end() ? std::string() : it->second;
    };
    auto ri = msg.RPCInfo();
    auto from = ri ? rpcinfo::AsMutableEndpointInfo(ri->From()) : nullptr;
    if (from) {
      auto view = ri->From();
      if (!view->Address()) {
        if (auto it = strs.find("rip"); it != strs.end() && !it->second.empty())
          (void)from->SetAddress(utils::NewNetAddr("tcp", it->second));
      }
      if (IsNilServiceName(view->ServiceName())) {
        std::string src = key(IntKey::SourceService);
        (void)from->SetServiceName(src.empty() || src == "-" ? "none" : src);
      }
      if (auto v = key(IntKey::SourceCluster); !v.empty()) (void)from->SetTag("cluster", v);
      if (auto v = key(IntKey::SourceIDC); !v.empty()) (void)from->SetTag("idc", v);
      if (auto v = key(IntKey::Env); !v.empty()) c = localsession::NewCtxWithEnv(c, v);
      if (auto v = key(IntKey::StressTag); !v.empty()) c = convoy::WithValue(c, kStressKey, std::any(v));
      if (auto it = strs.find("combine"); it != strs.end() && !it->second.empty()) (void)from->SetTag("combine", it->second);
      (void)from->SetTag("ingress_span_ctx", key(IntKey::SpanContext));
    }
    c = checkOrGenLogID(c, key(IntKey::LogID));
    auto now = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
    mi::SendBackwardValue(c, "K_ProcessAtTime", std::to_string(now.count()));
    return {c, {}};
  }
  CtxErr WriteMeta(const convoy::Context& ctx, Message& msg) override {
    if (!isPlvHeader(msg)) return {ctx, {}};
    remote::IntInfo h{{IntKey::MsgType, std::to_string(int(msg.MessageType()))}};
    msg.TransInfo().PutTransIntInfo(&h);
    return {ctx, {}};
  }
};

}  // namespace

bool IsNilServiceName(std::string_view s) { return s.empty() || s == "-" || s == "none"; }

std::pair<std::string, bool> SpanStringFromContext(const convoy::Context&) { return {"", false}; }

convoy::Context checkOrGenLogID(const convoy::Context& ctx, const std::string& received) {
  if (localsession::HasLogIDInCtx(ctx)) return ctx;
  std::string id = received.empty() ? env::logid::GenLogID() : received;
  convoy::Context c = convoy::WithValue(ctx, localsession::kLogIDKey, std::any(id));
  localsession::SetCtxLogIDPointer(c, id);
  return c;
}

std::shared_ptr<Handler> MetainfoClientHandler() {
  static const auto h = std::make_shared<metainfoClientHandler>();
  return h;
}
std::shared_ptr<Handler> MetainfoServerHandler() {
  static const auto h = std::make_shared<metainfoServerHandler>();
  return h;
}
std::shared_ptr<Handler> ClientPlvHeaderHandler() {
  static const auto h = std::make_shared<clientPlvHeaderHandler>();
  return h;
}
std::shared_ptr<Handler> ServerPlvHeaderHandler() {
  static const auto h = std::make_shared<serverPlvHeaderHandler>();
  return h;
}
// The gRPC transport's header metadata does not exist yet: both stream
// operations and the reply read pass the context through.
std::shared_ptr<Handler> ClientHTTP2Handler() {
  static const auto h = std::make_shared<passThrough>();
  return h;
}
std::shared_ptr<Handler> ServerHTTP2Handler() {
  static const auto h = std::make_shared<passThrough>();
  return h;
}

}  // namespace brisk::transmeta
