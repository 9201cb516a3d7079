#include "lib/idlcraft/reserved/reserved.h"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace idlcraft::reserved {

namespace {

struct Table {
  std::shared_mutex mu;
  std::map<std::string, std::vector<std::string>, std::less<>> words;
};

void registerInto(Table& t, const std::string& language, const std::vector<std::string>& words) {
  std::unique_lock lock(t.mu);
  for (const std::string& w : words) {
    auto& langs = t.words[w];
    bool present = false;
    for (const auto& l : langs) present = present || l == language;
    if (!present) langs.push_back(language);
  }
}

// Filled once, at first use or at start-up (whichever comes first).
Table& table() {
  static Table* t = [] {
    auto* tb = new Table();
    registerInto(*tb, "C",
                 {"auto", "break", "case", "char", "const", "continue", "default", "do", "double", "else", "enum",
                  "extern", "float", "for", "goto", "if", "inline", "int", "long", "register", "restrict", "return",
                  "short", "signed", "sizeof", "static", "struct", "switch", "typedef", "union", "unsigned", "void",
                  "volatile", "while", "_Alignas", "_Alignof", "_Atomic", "_Bool", "_Complex", "_Decimal128",
                  "_Decimal32", "_Decimal64", "_Generic", "_Imaginary", "_Noreturn", "_Static_assert",
                  "_Thread_local"});
    registerInto(*tb, "C++",
                 {"alignas",      "alignof",     "and",          "and_eq",          "asm",
                  "atomic_cancel", "atomic_commit", "atomic_noexcept", "auto",        "bitand",
                  "bitor",        "bool",        "break",        "case",            "catch",
                  "char",         "char8_t",     "char16_t",     "char32_t",        "class",
                  "compl",        "concept",     "const",        "consteval",       "constexpr",
                  "constinit",    "const_cast",  "continue",     "co_await",        "co_return",
                  "co_yield",     "decltype",    "default",      "delete",          "do",
                  "double",       "dynamic_cast", "else",        "enum",            "explicit",
                  "export",       "extern",      "false",        "float",           "for",
                  "friend",       "goto",        "if",           "inline",          "int",
                  "long",         "mutable",     "namespace",    "new",             "noexcept",
                  "not",          "not_eq",      "nullptr",      "operator",        "or",
                  "or_eq",        "private",     "protected",    "public",          "reflexpr",
                  "register",     "reinterpret_cast", "requires", "return",         "short",
                  "signed",       "sizeof",      "static",       "static_assert",   "static_cast",
                  "struct",       "switch",      "synchronized", "template",        "this",
                  "thread_local", "throw",       "true",         "try",             "typedef",
                  "typeid",       "typename",    "union",        "unsigned",        "using",
                  "virtual",      "void",        "volatile",     "wchar_t",         "while",
                  "xor",          "xor_eq"});
    registerInto(*tb, "Java",
                 {"abstract", "assert", "boolean", "break", "byte", "case", "catch", "char", "class", "const",
                  "continue", "default", "do", "double", "else", "enum", "extends", "final", "finally", "float",
                  "for", "goto", "if", "implements", "import", "instanceof", "int", "interface", "long", "native",
                  "new", "package", "private", "protected", "public", "return", "short", "static", "strictfp",
                  "super", "switch", "synchronized", "this", "throw", "throws", "transient", "try", "void",
                  "volatile", "while"});
    registerInto(*tb, "JavaScript",
                 {"break", "case", "catch", "class", "const", "continue", "debugger", "default", "delete", "do",
                  "else", "export", "extends", "finally", "for", "function", "if", "import", "in", "instanceof",
                  "new", "return", "super", "switch", "this", "throw", "try", "typeof", "var", "void", "while",
                  "with", "yield", "enum", "implements", "interface", "let", "package", "private", "protected",
                  "public", "static", "yield", "await", "abstract", "boolean", "byte", "char", "double", "final",
                  "float", "goto", "int", "long", "native", "short", "synchronized", "throws", "transient",
                  "volatile", "null", "true", "false"});
    registerInto(*tb, "Python",
                 {"False", "None", "True", "and", "as", "assert", "async", "await", "break", "class", "continue",
                  "def", "del", "elif", "else", "except", "finally", "for", "from", "global", "if", "import", "in",
                  "is", "lambda", "nonlocal", "not", "or", "pass", "raise", "return", "try", "while", "with",
                  "yield"});
    return tb;
  }();
  return *t;
}

// The table is filled during start-up, before any caller runs.
[[maybe_unused]] const bool kFilledAtStart = (table(), true);

}  // namespace

void Register(const std::string& language, const std::vector<std::string>& words) {
  registerInto(table(), language, words);
}

std::vector<std::string> Languages(std::string_view word) {
  Table& t = table();
  std::shared_lock lock(t.mu);
  auto it = t.words.find(word);
  return it == t.words.end() ? std::vector<std::string>{} : it->second;
}

size_t Count() {
  Table& t = table();
  std::shared_lock lock(t.mu);
  return t.words.size();
}

}  // namespace idlcraft::reserved
