// Where the code that called is: the code address of a caller some frames up
// and its location, both cached per address so repeated lookups are a lock-
// free map read. Locations come from the dynamic symbol information (the
// object file); a build without line tables reports line 0.
//
//   auto loc = env::PhysicCaller(0);   // the call of PhysicCaller in this function
//   if (loc.found) use(loc.file, loc.line);
#pragma once

#include <cstdint>
#include <string>

namespace env {

struct CallerInfo {
  uintptr_t pc = 0;  // the return address minus one: inside the call instruction
  std::string file;
  int line = 0;
  bool found = false;
};

struct lineInfo {
  std::string File;
  int Line = 0;
  int Column = 0;
  bool operator==(const lineInfo&) const = default;
};

// At logical depth `skip` (0: the call of Caller itself). Inlined frames are
// not told apart here, so logical and physical depth agree.
CallerInfo Caller(int skip);
// At physical depth `skip`, one unit per stack frame.
CallerInfo PhysicCaller(int skip);

// The cached location of a code address.
lineInfo fileLineForPC(uintptr_t pc);

}  // namespace env
