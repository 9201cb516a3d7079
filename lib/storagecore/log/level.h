// The storage logger's levels, with their line tags and configuration names.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/platform/error.h"

namespace YAML {
class Node;
}

namespace storagecore::log {

// A message level; values outside 0..5 exist (configuration may name any
// integer) but are never written.
class Level {
 public:
  constexpr Level() = default;
  constexpr Level(int64_t v) : v_(v) {}  // NOLINT: a level is a number
  constexpr operator int64_t() const { return v_; }

  bool Valid() const { return v_ >= 0 && v_ <= 5; }
  // "DEBUG" … "FATAL", or "" for a level that is not valid.
  std::string_view String() const;

  // A decimal integer (taken unchecked) or a level name in any case, as a
  // JSON string; anything else fails with "invalid log level: <raw text>".
  convoy::Error UnmarshalJSON(std::string_view raw);
  // A level name in any case.
  convoy::Error UnmarshalYAML(const YAML::Node& node);

 private:
  int64_t v_ = 0;
};

inline constexpr Level LevelDebug{0};
inline constexpr Level LevelInfo{1};
inline constexpr Level LevelWarn{2};
inline constexpr Level LevelError{3};
inline constexpr Level LevelPanic{4};
inline constexpr Level LevelFatal{5};

}  // namespace storagecore::log
