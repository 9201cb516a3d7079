// Where environment variables come from: the process environment by default,
// or a map in tests, so one process can look at several environments.
//
//   env::Lookup vars = env::MapLookup({{"SERVICE_CLUSTER", "c1"}});
//   env::Identity id = env::ReadIdentity(vars);
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace env {

// The value of a variable; unset and empty read alike ("").
using Lookup = std::function<std::string(std::string_view name)>;

// Reads the process environment on every call.
Lookup ProcessLookup();
// Reads a fixed map (tests, or values captured once).
Lookup MapLookup(std::map<std::string, std::string, std::less<>> vars);

// The first non-empty value of the names, "" when all are empty.
std::string FirstOf(const Lookup& vars, std::initializer_list<std::string_view> names);

}  // namespace env
