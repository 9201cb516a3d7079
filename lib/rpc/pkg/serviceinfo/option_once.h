// A once-only guard for options: an option that guards itself and is applied
// twice to one client stops the process.
//
//   Option WithDestService(std::string svc, std::source_location at = std::source_location::current()) {
//     return [=](Options* o) { OnceOrPanic(o->once, at); o->svc = svc; };
//   }
#pragma once

#include <set>
#include <source_location>
#include <string>

namespace brisk::serviceinfo {

struct OptionOnce {
  std::set<std::string> OptMap;
};

inline OptionOnce NewOptionOnce() { return {}; }

// Records the calling option function (named from `where`); a second time
// stops the process with "Option %s has already been set". No guard: nothing.
void OnceOrPanic(OptionOnce* once, const std::source_location& where = std::source_location::current());
// The same with an explicit option name.
void OnceOrPanic(OptionOnce* once, const std::string& optionName);

}  // namespace brisk::serviceinfo
