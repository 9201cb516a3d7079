// The C++ message generator: from one resolved IDL file, a header and a
// source that declare each enumeration, message and call envelope with its
// static descriptor; every behaviour lives in the bthrift message runtime.
//
//   auto out = idlgen::GenerateCpp(*ast, "convoy/monitor.thrift");
//   // out->header, out->source; out->headerPath == "convoy/monitor/monitor.h"
#pragma once

#include <string>

#include "lib/idlcraft/parser/ast.h"
#include "lib/platform/error.h"

namespace convoy::tools::idlgen {

struct GeneratedFiles {
  std::string headerPath;  // relative to the output root
  std::string sourcePath;
  std::string header;
  std::string source;
};

// `relPath` is the IDL file's path below the IDL root ("convoy/monitor.thrift").
convoy::Result<GeneratedFiles> GenerateCpp(const idlcraft::parser::Thrift& ast, const std::string& relPath);

// Where the generated header of an IDL file lies below the output root.
std::string HeaderPathFor(const std::string& relPath);

}  // namespace convoy::tools::idlgen
