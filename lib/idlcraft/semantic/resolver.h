// The semantic resolver: completes a loaded family of syntax trees in place
// (categories of names and types, references into included files, typedef
// chains, constant value meanings, used includes, optional union fields) and
// reports the first inconsistency.
//
//   auto root = idlcraft::parser::ParseFile(path, includeDirs, true);
//   CONVOY_TRY(idlcraft::semantic::ResolveSymbols(root->get()));
//   // every Type now has its Category; a dotted name has a Reference whose
//   // Index selects (*root)->Includes[Index]->Reference.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/idlcraft/parser/ast.h"
#include "lib/platform/error.h"

namespace idlcraft::semantic {

// Resolves `ast` and, before it, every tree it includes that is not resolved
// yet. A tree whose Name2Category is present counts as resolved and is left
// as it is (also after a failed resolution).
convoy::Error ResolveSymbols(parser::Thrift* ast);

// "" gives {}; "a" gives {"a"}; "a.b.c" gives {"a.b", "c"}.
std::vector<std::string> SplitType(std::string_view name);
// "a.b.c" gives {{"a.b", "c"}, {"a", "b", "c"}}; "a.b" gives {{"a", "b"}}; "a" gives {{"a"}}.
std::vector<std::vector<std::string>> SplitValue(std::string_view name);
// The prefix by which includers name a file: its last element less the extension.
std::string IDLPrefix(std::string_view path);

// The category of each base and container type name ("i8" and "byte" are Byte).
const std::map<std::string, parser::Category, std::less<>>& BaseTypeCategories();

}  // namespace idlcraft::semantic
