// The process-wide pseudo-random source of node and name-service choices.
#pragma once

#include <cstdint>

namespace objstore::v1 {

// Uniform in [0, n); 0 for n <= 0.
int64_t randInt63n(int64_t n);
// Uniform in [0, 1).
float randFloat32();

}  // namespace objstore::v1
