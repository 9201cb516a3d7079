// The v1 sender: turns batches of measurements into MessagePack datagrams for
// the local metrics agent, over a probed agent socket (batch datagrams) or
// one record per datagram to any other address, through per-address writers
// that keep up to 4 idle connected sockets.
//
//   auto s = metrics::newSender(metrics::DefaultAgentAddress());
//   s->SendCounter(batch);   // sums counters of one key, then sends
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/env/lookup_env.h"
#include "lib/metrics/record.h"
#include "lib/platform/error.h"

namespace metrics {

// Largest batch datagram: 3 + the records' sizes stays below this.
inline constexpr size_t kMaxBatchDatagram = 32768;
// Idle connections a writer keeps per address.
inline constexpr size_t kMaxIdleConns = 4;

// Where datagrams go: one datagram per Write.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual convoy::Result<size_t> Write(std::string_view datagram) = 0;
  virtual const std::string& addr() const = 0;
  virtual bool discarding() const { return false; }
};

// The shared writer of an address; "blackhole" gives the discarding writer.
// Writers live as long as the process.
Writer* getOrCreateWriter(const std::string& addr);

// A connected socket for the address: Unix sequenced-packet for a path ending
// in "seqpacket.sock", Unix datagram for any other path, UDP for host:port.
convoy::Result<int> dialAgent(const std::string& addr);

// The agent settings of the process, settled when the metrics runtime starts.
struct AgentSettings {
  std::string defaultAddr = "127.0.0.1:9123";
  std::string socketPath;  // the probed agent socket, "" when none answered
  bool debug = false;
  std::vector<std::string> candidates;  // what a re-probe tries
};
AgentSettings CurrentAgentSettings();
void SetAgentSettings(AgentSettings s);
std::string DefaultAgentAddress();
bool DebugEnabled();

// Candidate agent sockets: the sidecar directory when GAUGEHUB2_SIDECAR is "1".
std::vector<std::string> defaultSocketCandidates(const env::Lookup& vars);
bool isAgentSidecar(const env::Lookup& vars);
// The default agent address from CORRAL_HOST_IP (trimmed) or 127.0.0.1.
std::string defaultAgentAddress(const env::Lookup& vars);
// The first candidate that accepts a connection, or "".
std::string getSocketPath(const std::vector<std::string>& candidates, bool debug);

class senderInterface {
 public:
  virtual ~senderInterface() = default;
  virtual void Send(std::span<metricEntity> ms) = 0;
  // Sums counter kinds of one key (when aggregation is on), then sends.
  virtual void SendCounter(metricEntities& ms) = 0;
  virtual void DisableCounterAggregator(bool disable) = 0;
};

class sender : public senderInterface {
 public:
  sender(Writer* w, bool batch);
  void Send(std::span<metricEntity> ms) override;
  void SendCounter(metricEntities& ms) override;
  void DisableCounterAggregator(bool disable) override { agg_.store(!disable, std::memory_order_relaxed); }

  bool batchMode() const { return mode_.load(std::memory_order_acquire)->batch; }
  Writer* writer() const { return mode_.load(std::memory_order_acquire)->w; }

 private:
  struct Mode {
    bool batch;
    Writer* w;
  };
  size_t sendbunch(Writer* w, std::span<const metricEntity> ms);
  void sendSingle(Writer* w, std::span<const metricEntity> ms);

  std::atomic<bool> agg_{true};
  std::unique_ptr<Mode> initial_;
  std::unique_ptr<Mode> probed_;
  std::once_flag switchOnce_;
  std::atomic<const Mode*> mode_;
};

// The sender of a client: batch mode over the probed socket when `addr` is the
// default agent address and a socket was found, else single mode to `addr`.
std::unique_ptr<senderInterface> newSender(const std::string& addr);

// Sums counter measurements of one key in place; returns how many remain at the front.
size_t mergeCounters(metricEntities& ms);

}  // namespace metrics
