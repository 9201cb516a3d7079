// Call statistics: the latest record of each event (above the record's
// level nothing is recorded), the sizes sent and received, the call's error
// and panic value.
//
//   auto st = NewRPCStats();
//   AsMutableRPCStats(st)->SetLevel(stats::Level::Base);
//   st->Record(ctx, stats::RPCStart, stats::Status::Info, "");
//   if (auto ev = st->GetEvent(stats::RPCStart)) use(ev->Time());
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "lib/platform/clock.h"
#include "lib/platform/context.h"
#include "lib/platform/error.h"
#include "lib/rpc/pkg/stats/event.h"

namespace brisk::rpcinfo {

// One recorded occurrence of an event.
class Event {
 public:
  virtual ~Event() = default;
  virtual const stats::Event* GetEvent() const = 0;
  virtual std::string Info() const = 0;
  virtual bool IsNil() const = 0;
  virtual stats::Status Status() const = 0;
  virtual convoy::TimePoint Time() const = 0;
};

class RPCStats {
 public:
  virtual ~RPCStats() = default;
  virtual convoy::Error Error() const = 0;
  // The latest record of the event, or null.
  virtual std::shared_ptr<const rpcinfo::Event> GetEvent(const stats::Event& e) const = 0;
  virtual stats::Level Level() const = 0;
  // True and the value when a panic value is stored.
  virtual std::pair<bool, std::any> Panicked() const = 0;
  // The context is accepted and not used.
  virtual void Record(const convoy::Context& ctx, const stats::Event& e, stats::Status status, std::string info) = 0;
  virtual uint64_t RecvSize() const = 0;
  virtual uint64_t SendSize() const = 0;
};

class MutableRPCStats {
 public:
  virtual ~MutableRPCStats() = default;
  virtual std::shared_ptr<RPCStats> ImmutableView() = 0;
  // Level 0, no error or panic, sizes 0, every slot emptied.
  virtual void Reset() = 0;
  virtual void SetError(convoy::Error err) = 0;
  virtual void SetLevel(stats::Level level) = 0;
  virtual void SetPanicked(std::any value) = 0;
  virtual void SetRecvSize(uint64_t n) = 0;
  virtual void SetSendSize(uint64_t n) = 0;
};

// The first call closes the event registry and fixes the slot count.
std::shared_ptr<RPCStats> NewRPCStats();
// The same record only when it is the framework's own statistics record.
std::shared_ptr<MutableRPCStats> AsMutableRPCStats(const std::shared_ptr<RPCStats>& s);

}  // namespace brisk::rpcinfo
