// The exported-variable registry over HTTP: "/meter/keys" lists the names and
// kinds, "/meter/vars" prints every variable, "/meter/var?key=…" the asked
// ones. GET only, ten requests a second at most across the three paths.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/platform/error.h"
#include "lib/platform/expvar/expvar.h"
#include "lib/storagecore/timex/instant.h"

namespace storagecore::meter {

// One line of the key listing; `Subtype` is left out of the JSON when empty.
struct ExpVar {
  std::string Key;
  std::string Type;
  std::string Subtype;
  bool operator==(const ExpVar&) const = default;
};

// The figures the "runtime" variable would show. Nothing fills its holder,
// so the variable shows null.
struct RuntimeStats {
  int64_t Threads = 0;
  int64_t RSS = 0;
};

std::string varType(const convoy::expvar::Var* v);
ExpVar VarType(const std::string& key, const convoy::expvar::Var* v);
// Every variable but "memstats" and "cmdline", in name order.
std::vector<ExpVar> ExportKeys();
std::string MarshalKeys(const std::vector<ExpVar>& keys);

// "{\n\t\"name\": text,\n…\n}\n"; entries stop being added once 4 MiB are
// written. Nothing when writing fails.
std::optional<std::string> Export();
// The same into `write`, which appends bytes and may fail.
convoy::Error export_(const std::function<convoy::Error(std::string_view)>& write);

bool handlerChecking(const httplib::Request& req, httplib::Response& res);
void meterKeysHandler(const httplib::Request& req, httplib::Response& res);
void meterVarsHandler(const httplib::Request& req, httplib::Response& res);
void meterVarHandler(const httplib::Request& req, httplib::Response& res);

std::shared_ptr<const RuntimeStats> runtimeStats();

// Start-up, once: the request limiter (10 a second, burst 10, empty now), the
// three paths on the default handler table, and the "runtime" variable.
void Init();
// Restarts the request limiter empty at `now`; for tests.
void resetRequestLimiterForTesting(timex::Instant now);

}  // namespace storagecore::meter
