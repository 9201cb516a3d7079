#include "lib/mysql/orvt_hint.h"

#include <array>
#include <cctype>

#include "lib/env/logid.h"
#include "lib/mysql/orvt_package.h"

namespace convoy::mysql::orvtmysql {
namespace {

// ASCII only: statement keywords and the hint are ASCII, other bytes stay.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  return out;
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

bool isHintedOperation(std::string_view op) {
  return op == "delete" || op == "insert" || op == "select" || op == "update" || op == "replace";
}

// Found at a position after the first byte.
bool holdsPastFirst(std::string_view s, std::string_view what) {
  size_t at = s.find(what);
  return at != std::string_view::npos && at > 0;
}

}  // namespace

std::string validate(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  std::string out = lower(s.substr(b, e - b));
  replaceAll(out, "*", "#");
  replaceAll(out, "delete", "de##te");
  replaceAll(out, "drop", "dr#p");
  replaceAll(out, "update", "up##te");
  return out;
}

std::pair<std::string, size_t> getOperation(std::string_view sql) {
  size_t b = 0;
  while (b < sql.size() && isSpace(sql[b])) ++b;
  size_t e = b;
  while (e < sql.size() && !isSpace(sql[e])) ++e;
  return {lower(sql.substr(b, e - b)), e};
}

std::string getInterpolatedHint(const Package& p, const Context& ctx) {
  std::string id = env::ctxvalues::LogIDDefault(ctx);
  replaceAll(id, "*", "#");
  std::string hint;
  hint.reserve(p.hintHead.size() + id.size() + 2 + p.hintTail.size());
  hint += p.hintHead;
  hint += id;
  hint += ", ";
  hint += p.hintTail;
  return hint;
}

std::string interpolate(const Package& p, const Context& ctx, const std::string& sql) {
  if (holdsPastFirst(sql, "/*") && holdsPastFirst(sql, "*/") && holdsPastFirst(sql, "moniker=")) return sql;
  std::string hint = getInterpolatedHint(p, ctx);
  if (sql.size() + hint.size() > kMaxHintedSize) return sql;
  auto [op, end] = getOperation(sql);
  if (!isHintedOperation(op)) return sql;
  std::string out;
  out.reserve(sql.size() + hint.size());
  out.append(sql, 0, end);
  out += hint;
  out.append(sql, end, std::string::npos);
  return out;
}

std::string interpolate(const Context& ctx, const std::string& sql) { return interpolate(Pkg(), ctx, sql); }

std::string getNextWord(std::string_view s, size_t pos) {
  while (pos < s.size() && isSpace(s[pos])) ++pos;
  size_t e = pos;
  while (e < s.size() && !isSpace(s[e])) ++e;
  return std::string(s.substr(pos, e - pos));
}

std::string getTableName(const Package& p, std::string_view operation, std::string_view sql) {
  std::string op = lower(operation);
  if (op.size() != 6) return "unknown";
  std::string text = lower(sql);
  std::string_view keyword;
  if (op == "delete" || op == "select") {
    keyword = "from";
  } else if (op == "insert") {
    keyword = "into";
  } else if (op == "update") {
    keyword = p.hintTailLower;
  } else {
    return "unknown";
  }
  // The keyword stands as a whole word: "from_id" or "datafrom" is no "from".
  // The hint tail ends in a blank and is found as it is.
  size_t at = 0;
  for (;;) {
    at = text.find(keyword, at);
    if (at == std::string::npos) return "unknown";
    if (op == "update") break;
    auto boundary = [&](size_t i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      return !(std::isalnum(c) || c == '_' || c == '$');
    };
    bool before = at == 0 || boundary(at - 1);
    bool after = at + keyword.size() >= text.size() || boundary(at + keyword.size());
    if (before && after) break;
    at += 1;
  }
  std::string word = getNextWord(text, at + keyword.size());
  if (word.size() >= 2) {
    for (char q : std::array<char, 3>{'"', '\'', '`'}) {
      if (word.front() == q && word.back() == q) return word.substr(1, word.size() - 2);
    }
  }
  return word;
}

std::string getTableName(std::string_view operation, std::string_view sql) {
  return getTableName(Pkg(), operation, sql);
}

}  // namespace convoy::mysql::orvtmysql
