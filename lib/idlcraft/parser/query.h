// Walks over a loaded family of trees: `DepthFirstSearch` hands every file
// over a channel after the files it includes, the root last.
//
//   auto ch = idlcraft::parser::DepthFirstSearch(root);
//   for (;;) {
//     auto t = ch.Recv(ctx);
//     if (!t) break;                 // closed right after the root
//     generate(**t);
//   }
#pragma once

#include <string>
#include <string_view>

#include "lib/idlcraft/parser/ast.h"
#include "lib/platform/chan.h"

namespace idlcraft::parser {

// Starts a task that visits `root` and its includes depth first, each file
// name once, handing each file over an unbuffered channel in post-order and
// closing it after the root. Take files until the channel closes (or close it
// yourself to stop early). A null root hands nothing over and closes at once.
convoy::Chan<Ref<Thrift>> DepthFirstSearch(const Ref<Thrift>& root);

// The name by which includers refer to an included path: the last element
// less its extension ("common/base.thrift" gives "base"; no dot gives "").
std::string RefName(std::string_view path);

// Prefixes every line of `text` with `prefix`.
std::string Indent(std::string_view text, std::string_view prefix);

}  // namespace idlcraft::parser
