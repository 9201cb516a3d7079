// The process-wide state of the "orvtmysql" driver: who the process is (for
// hints, metric names and span tags), sidecar mode, the credential service's
// addresses and clients, and the replaceable lookup and wrapping functions.
// Built once at start from the environment and only read afterwards.
//
//   orvtmysql::Init();                                  // start-up: registers "orvtmysql"
//   const orvtmysql::Package& p = orvtmysql::Pkg();     // p.hintTail, p.meshTag, ...
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/env/discovery.h"
#include "lib/env/lookup_env.h"
#include "lib/platform/clock.h"
#include "lib/platform/context.h"
#include "lib/platform/error.h"
#include "lib/platform/sql/driver.h"
#include "lib/platform/sql/dsn.h"

namespace env::asyncache {
class Asyncache;
}
namespace env::httpclient {
class HttpClient;
}
namespace convoy::http {
class Client;
}

namespace convoy::mysql::orvtmysql {

inline constexpr const char* kDriverName = "orvtmysql";
inline constexpr const char* kComponent = "orvtmysql";
inline constexpr const char* kVersion = "1.1.9";
inline constexpr const char* kLanguage = "cpp";
// Statement and hint together never grow past this.
inline constexpr size_t kMaxHintedSize = 4194304;

struct Config;

// The wire connection lookup and wrapping functions.
using LookupFunc = std::function<Result<std::vector<std::string>>(const std::string& name)>;
using WrapFunc = std::function<Result<std::unique_ptr<sql::Conn>>(std::unique_ptr<sql::Conn> conn, Config cfg)>;

// What the package state is built from; the defaults read the real process.
struct PackageSettings {
  env::Lookup vars = env::ProcessLookup();
  // Identity, cluster, data centre and addresses; from the environment when empty.
  std::function<std::string()> moniker, cluster, idc, hostIP, ipStr;
  int pid = 0;  // the process id when 0
  // The workload identity token; the process's token source when empty.
  std::function<Result<std::string>()> token;
  // The credential service by discovery name, and its fallback: a whole URL
  // ("http://host:port/getdbinfo"); empty means no fallback.
  std::string credentialService = "plover.mysql.sealgate_service";
  std::string credentialFallbackURL;
  Duration credentialTimeout = std::chrono::seconds(1);
  Duration credentialRefresh = std::chrono::seconds(120);
  // The discovery client behind the credential service's name and the
  // endpoint lookup of "sd" addresses; the process's agent when null.
  std::shared_ptr<env::discovery::Consul> discovery;
  Clock* clock = nullptr;  // RealClock() when null
};

struct Package {
  Clock* clock = nullptr;
  std::string moniker;           // as the environment gives it ("-" when none)
  std::string hintIdentity;      // cut and neutralised, for hints
  std::string metricIdentity;    // "plover.unknown.unknown" for "-"
  std::string cluster, ipStr;
  // The data centre, found on first use (finding it may run commands).
  const std::string& idc() const;
  std::function<std::string()> idcSource;
  std::string hintHead;          // " /* moniker=<identity>, logid="
  std::string hintTail;          // "ip=<host>, pid=<pid> */ "
  std::string hintTailLower;
  std::string successThroughput, successLatency, errorThroughput, errorLatency;
  bool sidecar = false;
  std::string sidecarAddr;
  std::string meshTag = "0";
  env::Lookup vars;
  std::function<Result<std::string>()> token;
  std::string credentialService;
  std::string credentialFallbackURL;
  Duration credentialTimeout{0};
  std::shared_ptr<env::httpclient::HttpClient> discoveryClient;
  std::shared_ptr<http::Client> plainClient;
  std::shared_ptr<env::asyncache::Asyncache> credentialCache;
  LookupFunc lookup;
  WrapFunc wrap;
  // Puts the endpoints of one opening in the order they are tried (uniformly
  // random by default).
  std::function<void(std::vector<std::string>&)> shuffle;
  bool traceConnSetup = true;

 private:
  mutable std::once_flag idcOnce_;
  mutable std::string idc_;
};

// Builds a package (starts its credential cache's refresher).
std::shared_ptr<Package> NewPackage(PackageSettings settings = {});

// The process-wide package; built from the environment on first use.
const Package& Pkg();
// Replaces the process-wide package; for start-up wiring and tests, never
// while statements run.
void SetPackage(std::shared_ptr<Package> p);

// Start-up: builds the package, registers the span metric tags and the
// driver under "orvtmysql". Runs once; later calls do nothing.
void Init();

}  // namespace convoy::mysql::orvtmysql
