// The rule that renames objects on their way to the target: every match of a
// regular expression (RE2 syntax, leftmost-first) is replaced by a template
// in which $1, ${1}, $name, ${name} stand for submatches and $$ for "$".
//
//   auto f = NewRenameFilter(R"(^logs/(\d+)/)", "archive/${1}-");
//   if (!f) return f.error();
//   auto renamed = f->Rename("logs/2023/a.txt");   // "archive/2023-a.txt"
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/platform/error.h"

namespace re2 {
class RE2;
}

namespace convoy::server::model {

// Longest object name the target accepts.
inline constexpr size_t kMaxRenamedNameBytes = 696;

class RenameFilter {
 public:
  const std::string& GetPatternStr() const { return pattern_; }
  const std::string& GetReplaceStr() const { return replace_; }

  // The new name of `name`. Errors (the new name is returned with them):
  // "the renamed object name cannot be empty", one longer than 696 bytes,
  // one that is not valid UTF-8.
  struct Renamed {
    std::string name;
    Error err;
  };
  Renamed Rename(std::string_view name) const;

  // Tries the filter on a sample key; the error of the rename, if any.
  Error PreCheck(std::string_view sampleKey) const;

  // The replacement alone, without the checks of Rename.
  std::string ReplaceAll(std::string_view name) const;

 private:
  friend Result<std::shared_ptr<const RenameFilter>> NewRenameFilter(std::string_view, std::string_view);
  RenameFilter() = default;

  std::string pattern_;
  std::string replace_;
  std::shared_ptr<const re2::RE2> re_;
};

// Compiles the pattern; a pattern that does not compile gives no filter and
// the compiler's error.
Result<std::shared_ptr<const RenameFilter>> NewRenameFilter(std::string_view pattern, std::string_view replacement);

// Whether `s` is entirely valid UTF-8.
bool IsValidUTF8(std::string_view s);

}  // namespace convoy::server::model
