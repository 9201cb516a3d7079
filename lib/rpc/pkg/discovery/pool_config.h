// Idle settings of the long-connection pool and their normalisation.
#pragma once

#include "lib/platform/clock.h"

namespace brisk::discovery {

struct IdleConfig {
  int MinIdlePerAddress = 0;
  int MaxIdlePerAddress = 0;
  int MaxIdleGlobal = 0;
  convoy::Duration MaxIdleTimeout{};
};

// A normalised copy: idle timeout 0 -> 30 s, below 2 s -> 2 s; minimum per
// address within 0..5; maxima at least 1 and not below the level under them.
IdleConfig CheckPoolConfig(IdleConfig c);

}  // namespace brisk::discovery
