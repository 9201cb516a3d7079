// Loading IDL: `ParseString` parses one text; `ParseFile` parses a file and,
// when asked, every file it includes (each once per call), linking each
// include to the tree of its file.
//
//   auto root = idlcraft::parser::ParseFile("idl/convoy/monitor.thrift", {"idl"}, true);
//   if (!root) return root.error();   // parse errors carry line and column (ParseError detail)
//   // (*root)->Includes[0]->Reference is the included file's tree; keep `*root`
//   // alive while using any tree reached through an include.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/idlcraft/parser/ast.h"
#include "lib/platform/error.h"

namespace idlcraft::parser {

// "file does not exist": what a search that found nothing wraps.
extern const convoy::Error ErrNotExist;

// Parses a file. With `recursive` the includes are found (beside the
// working directory, the including file's directory, then `includeDirs` in
// order), parsed once each and linked; `Filename` of every tree is then its
// path relative to the working directory. Without, `Filename` is `path` as given.
convoy::Result<Ref<Thrift>> ParseFile(const std::string& path, const std::vector<std::string>& includeDirs,
                                      bool recursive);

// Parses one text under `filename`; no include is followed.
convoy::Result<Ref<Thrift>> ParseString(const std::string& filename, std::string_view content);

namespace pathutil {
// Lexical path handling.
std::string Clean(std::string_view path);
std::string Join(std::string_view a, std::string_view b);
std::string Dir(std::string_view path);
std::string Base(std::string_view path);
std::string Ext(std::string_view path);
bool IsAbs(std::string_view path);
// `target` relative to `base` (both absolute and clean).
std::string Rel(std::string_view base, std::string_view target);
}  // namespace pathutil

}  // namespace idlcraft::parser
