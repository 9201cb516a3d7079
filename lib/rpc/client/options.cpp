#include "lib/rpc/client/options.h"

#include <stdexcept>

#include "lib/platform/duration.h"
#include "lib/platform/format.h"
#include "lib/rpc/client/callopt/callopt.h"
#include "lib/rpc/pkg/remote/codec/default_codec.h"
#include "lib/rpc/pkg/remote/connpool/pools.h"
#include "lib/rpc/pkg/remote/trans/tidewheel/binding.h"
#include "lib/rpc/pkg/rpclog/logger.h"
#include "lib/rpc/pkg/transmeta/handlers.h"

namespace brisk::client {

namespace {

void logText(DebugInfo* di, std::string s) { di->push_back(DebugEntry{std::move(s), nullptr}); }

// Refuses a second use of a once-only option in one options list.
void once(Options* o, const std::string& name) {
  if (!o->Once.OptMap.insert(name).second)
    throw std::invalid_argument(convoy::Sprintf("Option %s has already been set", name));
}

std::string joinList(const std::vector<std::string>& v, const char* sep) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) s += sep;
    s += v[i];
  }
  return s;
}

void appendTexts(const DebugInfo& di, const std::string& indent, std::vector<std::string>& out) {
  for (const auto& e : di) {
    if (e.Suite) {
      out.push_back(indent + e.Suite->Suite);
      appendTexts(e.Suite->Options, indent + "  ", out);
    } else {
      out.push_back(indent + e.Text);
    }
  }
}

}  // namespace

void Options::Apply(const std::vector<Option>& opts) {
  for (const auto& op : opts) op.F(this, &DebugInfo);
}

discovery::IdleConfig DefaultPoolConfig() { return {0, 10, 100, std::chrono::seconds(60)}; }

std::unique_ptr<Options> NewOptions(const std::vector<Option>& opts) {
  auto o = std::make_unique<Options>();
  o->Cli.Tags = rpcinfo::Tags{};
  o->Svr.Tags = rpcinfo::Tags{};
  o->Configs = rpcinfo::NewRPCConfig();
  o->MetaHandlers.push_back(transmeta::MetainfoClientHandler());
  o->RemoteOpt.CliHandlerFactory = remote::trans::tidewheelbind::NewCliTransHandlerFactory();
  o->RemoteOpt.Dialer = remote::trans::tidewheelbind::NewDialer();
  o->RemoteOpt.Codec = codec::NewDefaultCodec();
  o->HTTPResolver = discovery::NewDefaultResolver();
  o->Bus = event::NewEventBus();
  o->Events = event::NewQueue(event::kMaxEventNum);
  o->TracerCtl = std::make_shared<rpcinfo::TraceController>();
  o->Apply(opts);
  if (!o->RemoteOpt.ConnPool) {
    if (!o->PoolCfg) {
      o->RemoteOpt.ConnPool = remote::connpool::NewLongPool(o->Svr.ServiceName, DefaultPoolConfig());
    } else {
      const auto& c = *o->PoolCfg;
      if (c.MinIdlePerAddress == 0 && c.MaxIdlePerAddress == 0 && c.MaxIdleGlobal == 0 &&
          c.MaxIdleTimeout == convoy::Duration::zero())
        o->RemoteOpt.ConnPool = remote::connpool::NewShortPool(o->Svr.ServiceName);
      else
        o->RemoteOpt.ConnPool = remote::connpool::NewLongPool(o->Svr.ServiceName, c);
    }
  }
  if (!o->StatsLevel) o->StatsLevel = rpcinfo::HasTracer(o->TracerCtl.get()) ? stats::Level::Detailed : stats::Level::Disabled;
  return o;
}

Option WithTransportProtocol(serviceinfo::Protocol tp) {
  return Option{[tp](Options* o, DebugInfo* di) {
    std::string name = serviceinfo::ProtocolString(tp);
    logText(di, convoy::Sprintf("WithTransportProtocol(%s)", name));
    if (name == "Unknown") throw std::invalid_argument(convoy::Sprintf("WithTransportProtocol: invalid '%v'", name));
    (void)rpcinfo::AsMutableRPCConfig(o->Configs)->SetTransportProtocol(tp);
  }};
}

Option WithSuite(std::shared_ptr<Suite> suite) {
  return Option{[suite](Options* o, DebugInfo* di) {
    auto rec = std::make_shared<SuiteRecord>();
    rec->Suite = suite->String();
    for (const auto& op : suite->Options()) op.F(o, &rec->Options);
    di->push_back(DebugEntry{{}, rec});
  }};
}

Option WithMiddleware(endpoint::Middleware mw, std::string name) {
  return Option{[mw, name](Options* o, DebugInfo* di) {
    logText(di, convoy::Sprintf("WithMiddleware(%+v)", name));
    o->MWBs.push_back([mw](const convoy::Context&) { return mw; });
  }};
}

Option WithInstanceMW(endpoint::Middleware mw, std::string name) {
  return Option{[mw, name](Options* o, DebugInfo* di) {
    logText(di, convoy::Sprintf("WithInstanceMW(%+v)", name));
    o->IMWBs.push_back([mw](const convoy::Context&) { return mw; });
  }};
}

Option WithDestService(std::string svr) {
  return Option{[svr](Options* o, DebugInfo* di) {
    once(o, "WithDestService");
    logText(di, convoy::Sprintf("WithDestService(%s)", svr));
    o->Svr.ServiceName = svr;
  }};
}

Option WithHostPorts(std::vector<std::string> hostports) {
  return Option{[hostports](Options* o, DebugInfo* di) {
    logText(di, "WithHostPorts([" + joinList(hostports, " ") + "])");
    if (hostports.empty()) throw std::invalid_argument("WithHostPorts() requires at least one argument");
    std::vector<std::shared_ptr<discovery::Instance>> ins;
    for (const auto& hp : hostports) ins.push_back(discovery::NewInstance(callopt::networkOf(hp), hp, 10));
    o->Targets = joinList(hostports, ",");
    auto r = std::make_shared<discovery::SynthesizedResolver>();
    std::string targets = o->Targets;
    r->ResolveFunc = [ins](const convoy::Context&, const std::string&) -> convoy::Result<discovery::Result> {
      return discovery::Result{true, "fixed", ins};
    };
    r->NameFunc = [targets] { return targets; };
    r->TargetFunc = [targets](const convoy::Context&, const std::shared_ptr<rpcinfo::EndpointInfo>&) { return targets; };
    o->Resolver = r;
  }};
}

Option WithLongConnection(discovery::IdleConfig cfg) {
  return Option{[cfg](Options* o, DebugInfo* di) {
    logText(di, convoy::Sprintf("WithLongConnection({MinIdlePerAddress:%d MaxIdlePerAddress:%d MaxIdleGlobal:%d "
                                "MaxIdleTimeout:%v})",
                                cfg.MinIdlePerAddress, cfg.MaxIdlePerAddress, cfg.MaxIdleGlobal, cfg.MaxIdleTimeout));
    o->PoolCfg = discovery::CheckPoolConfig(cfg);
  }};
}

Option WithRPCTimeout(convoy::Duration d) {
  return Option{[d](Options* o, DebugInfo* di) {
    logText(di, convoy::Sprintf("WithRPCTimeout(%dms)",
                                std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
    (void)rpcinfo::AsMutableRPCConfig(o->Configs)->SetRPCTimeout(d);
    o->Locks.Bits |= rpcinfo::kBitRPCTimeout;
  }};
}

Option WithConnectTimeout(convoy::Duration d) {
  return Option{[d](Options* o, DebugInfo* di) {
    logText(di, convoy::Sprintf("WithConnectTimeout(%dms)",
                                std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
    (void)rpcinfo::AsMutableRPCConfig(o->Configs)->SetConnectTimeout(d);
    o->Locks.Bits |= rpcinfo::kBitConnectTimeout;
  }};
}

Option WithTracer(std::shared_ptr<rpcinfo::Tracer> t, std::string name) {
  return Option{[t, name](Options* o, DebugInfo* di) {
    logText(di, convoy::Sprintf("WithTracer(%s{})", name));
    if (!o->TracerCtl) o->TracerCtl = std::make_shared<rpcinfo::TraceController>();
    o->TracerCtl->Append(t);
  }};
}

Option WithMetaHandler(std::shared_ptr<remote::MetaHandler> h, std::string name) {
  return Option{[h, name](Options* o, DebugInfo* di) {
    logText(di, convoy::Sprintf("WithMetaHandler(%s)", name));
    o->MetaHandlers.push_back(h);
  }};
}

Option WithConnPool(std::shared_ptr<remote::ConnPool> pool, std::string name) {
  return Option{[pool, name](Options* o, DebugInfo* di) {
    logText(di, convoy::Sprintf("WithConnPool(%s)", name));
    if (o->RemoteOpt.ConnPool) {
      rpclog::Warnf("The connection pool has been initialized. The call to WithConnPool will not take effect.");
      return;
    }
    o->RemoteOpt.ConnPool = pool;
  }};
}

Option WithCloseCallbacks(CloseCallback cb, std::string name) {
  return Option{[cb, name](Options* o, DebugInfo* di) {
    logText(di, convoy::Sprintf("WithCloseCallbacks(%+v)", name));
    if (!cb) throw std::invalid_argument("invalid Close Callback: nil");
    o->CloseCallbacks.push_back(cb);
  }};
}

Option WithErrorHandler(ErrHandler h, std::string name) {
  return Option{[h, name](Options* o, DebugInfo* di) {
    once(o, "WithErrorHandler");
    logText(di, convoy::Sprintf("WithErrorHandler(%+v)", name));
    o->ErrHandle = h;
  }};
}

Option WithACLRules(std::vector<acl::RejectFunc> rules) {
  return Option{[rules](Options* o, DebugInfo* di) {
    logText(di, convoy::Sprintf("WithACLRules(%d rules)", rules.size()));
    o->ACLRules.insert(o->ACLRules.end(), rules.begin(), rules.end());
  }};
}

Option WithTimeoutProvider(std::shared_ptr<rpcinfo::TimeoutProvider> p) {
  return Option{[p](Options* o, DebugInfo* di) {
    logText(di, "WithTimeoutProvider()");
    o->Timeouts = p;
  }};
}

std::vector<std::string> DebugTexts(const DebugInfo& di) {
  std::vector<std::string> out;
  appendTexts(di, "", out);
  return out;
}

}  // namespace brisk::client
