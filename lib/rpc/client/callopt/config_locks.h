// The settings of a call that a client option or call option fixed: lock
// bits of the RPC configuration and locked callee tag names. Applied to each
// call's own configuration once its call options ran.
//
//   ConfigLocks l = NewConfigLocks();
//   l.Bits |= rpcinfo::kBitRPCTimeout;
//   l.ApplyLocks(cfg.get(), to.get());
#pragma once

#include <set>
#include <string>

#include "lib/rpc/pkg/remoteinfo/remote_info.h"
#include "lib/rpc/pkg/rpcinfo/rpc_config.h"

namespace brisk::client {

struct ConfigLocks {
  int Bits = 0;
  std::set<std::string> Tags;

  // Either argument may be null.
  void ApplyLocks(rpcinfo::MutableRPCConfig* cfg, remoteinfo::RemoteInfo* svr) const {
    if (cfg != nullptr) cfg->LockConfig(Bits);
    if (svr != nullptr)
      for (const auto& t : Tags) svr->SetTagLock(t);
  }
  void Merge(const ConfigLocks& other) {
    Bits |= other.Bits;
    Tags.insert(other.Tags.begin(), other.Tags.end());
  }
  void Zero() {
    Bits = 0;
    Tags.clear();
  }
};

inline ConfigLocks NewConfigLocks() { return {}; }

}  // namespace brisk::client
