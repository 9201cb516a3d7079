// idlgen: generates the C++ message code of IDL files.
//
//   idlgen --root idl --out build/gen convoy/monitor.thrift
//   -> build/gen/convoy/monitor/monitor.h and monitor.cpp
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/idlcraft/parser/loader.h"
#include "lib/idlcraft/semantic/resolver.h"
#include "tools/idlgen/cpp_generator.h"

namespace {

bool writeIfChanged(const std::filesystem::path& path, const std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (old == text) return true;
  }
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return bool(out);
}

int usage() {
  std::fprintf(stderr, "usage: idlgen --root <idl dir> --out <output dir> <file.thrift relative to root>...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root = ".", out;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--root" && i + 1 < argc) root = argv[++i];
    else if (a == "--out" && i + 1 < argc) out = argv[++i];
    else if (!a.empty() && a[0] == '-') return usage();
    else files.push_back(a);
  }
  if (out.empty() || files.empty()) return usage();
  for (const auto& rel : files) {
    std::string path = (std::filesystem::path(root) / rel).string();
    auto ast = idlcraft::parser::ParseFile(path, {root}, true);
    if (!ast) {
      std::fprintf(stderr, "idlgen: %s: %s\n", path.c_str(), ast.error().Text().c_str());
      return 1;
    }
    if (auto e = idlcraft::semantic::ResolveSymbols(ast->get())) {
      std::fprintf(stderr, "idlgen: %s: %s\n", path.c_str(), e.Text().c_str());
      return 1;
    }
    auto gen = convoy::tools::idlgen::GenerateCpp(**ast, rel);
    if (!gen) {
      std::fprintf(stderr, "idlgen: %s\n", gen.error().Text().c_str());
      return 1;
    }
    if (!writeIfChanged(std::filesystem::path(out) / gen->headerPath, gen->header) ||
        !writeIfChanged(std::filesystem::path(out) / gen->sourcePath, gen->source)) {
      std::fprintf(stderr, "idlgen: cannot write below %s\n", out.c_str());
      return 1;
    }
  }
  return 0;
}
