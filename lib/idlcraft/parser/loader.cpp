#include "lib/idlcraft/parser/loader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "lib/idlcraft/parser/builder.h"

namespace idlcraft::parser {

const convoy::Error ErrNotExist = convoy::Error::New("file does not exist");

namespace pathutil {

bool IsAbs(std::string_view path) { return !path.empty() && path[0] == '/'; }

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    size_t j = i;
    while (j < path.size() && path[j] != '/') ++j;
    std::string_view elem = path.substr(i, j - i);
    i = j;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string Join(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return Clean(b);
  if (b.empty()) return Clean(a);
  return Clean(std::string(a) + "/" + std::string(b));
}

std::string Dir(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view dir = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
  return Clean(dir);
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos && path.size() > 1) path = path.substr(slash + 1);
  return std::string(path);
}

std::string Ext(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (path[i - 1] == '/') break;
    if (path[i - 1] == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

std::string Rel(std::string_view base, std::string_view target) {
  auto split = [](std::string_view p) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < p.size()) {
      while (i < p.size() && p[i] == '/') ++i;
      size_t j = i;
      while (j < p.size() && p[j] != '/') ++j;
      if (j > i) out.push_back(p.substr(i, j - i));
      i = j;
    }
    return out;
  };
  auto b = split(base);
  auto t = split(target);
  size_t common = 0;
  while (common < b.size() && common < t.size() && b[common] == t[common]) ++common;
  std::string out;
  for (size_t k = common; k < b.size(); ++k) out += out.empty() ? ".." : "/..";
  for (size_t k = common; k < t.size(); ++k) {
    if (!out.empty()) out += '/';
    out += t[k];
  }
  return out.empty() ? "." : out;
}

}  // namespace pathutil

namespace {

using namespace pathutil;

convoy::Result<std::string> workingDir() {
  std::string buf(4096, '\0');
  if (::getcwd(buf.data(), buf.size()) == nullptr) {
    return convoy::Unexpected(convoy::Error::New(std::string("getwd: ") + std::strerror(errno)));
  }
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

bool exists(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return !S_ISDIR(st.st_mode);
}

std::string normalizeFilename(const std::string& path) {
  auto wd = workingDir();
  std::string abs;
  if (IsAbs(path)) {
    abs = Clean(path);
  } else {
    if (!wd) return path;
    abs = Join(*wd, path);
  }
  if (!wd) return abs;
  return Rel(*wd, abs);
}

convoy::Result<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int e = errno;
    std::string text = "open " + path + ": " + std::strerror(e);
    if (e == ENOENT) return convoy::Unexpected(convoy::Error::Make(text, ErrNotExist));
    return convoy::Unexpected(convoy::Error::New(text));
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return convoy::Unexpected(convoy::Error::New("read " + path + ": " + std::strerror(errno)));
  return ss.str();
}

convoy::Result<std::string> search(const std::string& path, const std::string& dir,
                                   const std::vector<std::string>& includeDirs) {
  std::vector<std::string> candidates = {path, Join(dir, path)};
  for (const auto& inc : includeDirs) candidates.push_back(Join(inc, path));
  for (const auto& c : candidates) {
    if (exists(c)) return normalizeFilename(c);
  }
  return convoy::Unexpected(convoy::Error::Make("search " + path + ": " + ErrNotExist.Text(), ErrNotExist));
}

convoy::Result<Ref<Thrift>> parseString(const std::string& filename, std::string_view content,
                                        const std::vector<std::string>& includeDirs) {
  Parser p;
  p.IncludeDirs = includeDirs;
  p.Thrift->Filename = filename;
  p.Buffer = std::string(content);
  CONVOY_TRY(p.Init());
  CONVOY_TRY(p.Parse());
  CONVOY_TRY(p.Build());
  return p.Thrift;
}

// The trees of one recursive load. They own each other only through this
// set, so include cycles cannot keep anything alive on their own.
struct LoadSet {
  std::vector<Ref<Thrift>> trees;
  std::map<std::string, Thrift*> byPath;
};

// A handle that refers to a tree of the set without owning it.
Ref<Thrift> borrowed(Thrift* t) { return Ref<Thrift>(std::shared_ptr<void>(), t); }

convoy::Result<Thrift*> parseFileRecursively(const std::string& path, const std::string& dir,
                                             const std::vector<std::string>& includeDirs, LoadSet& set) {
  CONVOY_ASSIGN_OR_RETURN(std::string found, search(path, dir, includeDirs));
  if (auto it = set.byPath.find(found); it != set.byPath.end()) return it->second;
  CONVOY_ASSIGN_OR_RETURN(std::string content, readFile(found));
  auto tree = parseString(found, content, includeDirs);
  if (!tree) {
    return convoy::Unexpected(
        convoy::Error::Make("parse " + found + " err: " + tree.error().Text(), tree.error()));
  }
  Thrift* t = tree->get();
  set.trees.push_back(*tree);
  set.byPath.emplace(found, t);
  const std::string ownDir = Dir(found);
  for (size_t i = 0; i < t->Includes.size(); ++i) {
    auto& inc = t->Includes[i];
    CONVOY_ASSIGN_OR_RETURN(Thrift* sub, parseFileRecursively(inc->Path, ownDir, includeDirs, set));
    inc->Reference = borrowed(sub);
  }
  return t;
}

}  // namespace

convoy::Result<Ref<Thrift>> ParseString(const std::string& filename, std::string_view content) {
  return parseString(filename, content, {});
}

convoy::Result<Ref<Thrift>> ParseFile(const std::string& path, const std::vector<std::string>& includeDirs,
                                      bool recursive) {
  if (!recursive) {
    CONVOY_ASSIGN_OR_RETURN(std::string content, readFile(path));
    return parseString(path, content, includeDirs);
  }
  auto set = std::make_shared<LoadSet>();
  CONVOY_ASSIGN_OR_RETURN(Thrift* root,
                          parseFileRecursively(path, Dir(normalizeFilename(path)), includeDirs, *set));
  set->byPath.clear();
  // The root handle owns the whole set.
  return Ref<Thrift>(set, root);
}

}  // namespace idlcraft::parser
