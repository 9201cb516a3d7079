// Log call arguments and call sites: the printf arguments of one call, held
// by reference on the caller's stack, and the format text together with the
// place in the source that passed it.
//
//   template <typename... A> void Info(FormatLoc f, const A&... a);
//   Info("copied %d", n);      // f.loc names this line
#pragma once

#include <deque>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/platform/format.h"

namespace logs {

// One argument; refers to the caller's value, so it lives only during the call.
using Arg = convoy::internal::FmtArg;
using ArgSpan = std::span<const Arg>;

template <typename T>
Arg MakeArg(const T& v) {
  return convoy::internal::makeArg(v);
}

// Appends format applied to args (the format itself when there are none:
// no formatting pass over text that was never meant as a format).
inline void AppendMessage(std::string& out, std::string_view format, ArgSpan args) {
  if (args.empty()) {
    out.append(format);
  } else {
    convoy::internal::formatTo(out, format, args.data(), args.size());
  }
}

// A format text with the call site it came from. Converting a text into it
// at a log call records that call's file and line.
struct FormatLoc {
  template <typename S>
    requires std::convertible_to<const S&, std::string_view>
  FormatLoc(const S& s, std::source_location l = std::source_location::current())  // NOLINT
      : text(s), loc(l) {}
  FormatLoc(std::string_view s, std::source_location l) : text(s), loc(l) {}

  std::string_view text;
  std::source_location loc;
};

// The base name of a source path ("a/b/c.cpp" -> "c.cpp").
inline std::string_view BaseName(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Appends "file.cpp:123".
void AppendLocation(std::string& out, const std::source_location& loc);

// The arguments a processor sees and may change. A processor that replaces
// an argument by a text of its own keeps the text here (`Own`).
class ArgList {
 public:
  ArgList() = default;
  explicit ArgList(ArgSpan args) : args_(args.begin(), args.end()) {}
  std::vector<Arg>& Args() { return args_; }
  const std::vector<Arg>& Args() const { return args_; }
  // Keeps `text` alive for the rest of the call; returns an argument for it.
  Arg Own(std::string text) {
    owned_.push_back(std::move(text));
    return MakeArg(owned_.back());
  }

 private:
  std::vector<Arg> args_;
  std::deque<std::string> owned_;
};

}  // namespace logs
