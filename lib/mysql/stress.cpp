#include "lib/mysql/stress.h"

#include <re2/re2.h>

#include <any>
#include <cctype>

namespace convoy::mysql {
namespace {

struct Patterns {
  // A named table: start or space, optional backquote; the name; then an
  // optional backquote with whitespace and "AS ", or a closing backquote at the end.
  re2::RE2 a{"(?i)((?:^| )`?)([a-z0-9_]+)(`?\\s+AS |`$)"};
  // A FROM clause: "FROM " and optional backquote; the name; optional backquote and a space or ")".
  re2::RE2 b{"(?i)(FROM `?)([a-z0-9_]+)(`? |`?\\))"};
};

const Patterns& patterns() {
  static const Patterns* p = new Patterns();
  return *p;
}

struct Match {
  size_t begin, end;
  std::string_view g1, g2, g3;
};

std::vector<Match> findAll(const re2::RE2& re, std::string_view text) {
  std::vector<Match> out;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece sub[4];
  size_t pos = 0;
  while (pos <= text.size() && re.Match(input, pos, text.size(), re2::RE2::UNANCHORED, sub, 4)) {
    Match m;
    m.begin = static_cast<size_t>(sub[0].data() - text.data());
    m.end = m.begin + sub[0].size();
    m.g1 = std::string_view(sub[1].data(), sub[1].size());
    m.g2 = std::string_view(sub[2].data(), sub[2].size());
    m.g3 = std::string_view(sub[3].data(), sub[3].size());
    out.push_back(m);
    pos = m.end > pos ? m.end : pos + 1;
  }
  return out;
}

}  // namespace

void InitStressPatterns() { (void)patterns(); }

bool isTestRequest(const Context& ctx) {
  const std::any* v = ctx.Value(kStressKey);
  if (!v) return false;
  if (auto* s = std::any_cast<std::string>(v)) return !s->empty();
  return false;
}

bool shouldSkipStressTestsForRead(const Context& ctx) {
  const std::any* v = ctx.Value(kSkipStressKey);
  if (!v) return false;
  if (auto* b = std::any_cast<bool>(v)) return *b;
  return false;
}

std::pair<std::string, bool> getPostfixedTableNameFromBytes(std::string_view name) {
  if (name.ends_with(kShadowSuffix)) return {std::string(name), false};
  return {std::string(name) + kShadowSuffix, true};
}

std::string getPostfixedTableName(std::string_view name) { return getPostfixedTableNameFromBytes(name).first; }

std::string replaceWithShadowTable(std::string_view text) {
  const Patterns& p = patterns();
  bool fromClause = false;
  std::vector<Match> ms = findAll(p.a, text);
  if (ms.empty()) {
    ms = findAll(p.b, text);
    fromClause = true;
  }
  if (ms.empty()) return std::string(text);
  std::string out;
  size_t last = 0;
  for (const Match& m : ms) {
    out.append(text.substr(last, m.begin - last));
    auto [shadow, added] = getPostfixedTableNameFromBytes(m.g2);
    out.append(m.g1);
    out.append(shadow);
    if (fromClause && added) {
      // The shadow table keeps the old name as its alias, so column
      // references qualified by the table name still resolve.
      if (!m.g3.empty() && m.g3.front() == '`') out += '`';
      out += " AS ";
      out.append(m.g2);
      out += m.g3.back();
    } else {
      out.append(m.g3);
    }
    last = m.end;
  }
  out.append(text.substr(last));
  return out;
}

sql::Callback StressTestCallback(StressMode mode) {
  return [mode](sql::Statement& st) {
    if (st.dryRun || !isTestRequest(st.ctx)) return;
    bool skipRead = shouldSkipStressTestsForRead(st.ctx);
    if (mode == StressMode::Read && skipRead) return;
    if (!st.sql.empty()) {
      if (skipRead && st.sql.size() > 6) {
        bool select = true;
        for (size_t i = 0; i < 6; ++i)
          if (std::tolower(static_cast<unsigned char>(st.sql[i])) != "select"[i]) select = false;
        if (select) return;
      }
      st.sql = replaceWithShadowTable(st.sql);
    } else if (!st.tableExpr.empty()) {
      st.tableExpr = replaceWithShadowTable(st.tableExpr);
    } else {
      st.table = getPostfixedTableName(st.table);
    }
  };
}

void RegisterStressTestCallbacks(sql::Orm& db) {
  auto& cb = db.Callback();
  cb.Register(sql::Chain::Query, kStressCallbackName, StressTestCallback(StressMode::Read));
  cb.Register(sql::Chain::Row, kStressCallbackName, StressTestCallback(StressMode::Read));
  cb.Register(sql::Chain::Create, kStressCallbackName, StressTestCallback(StressMode::Write));
  cb.Register(sql::Chain::Delete, kStressCallbackName, StressTestCallback(StressMode::Write));
  cb.Register(sql::Chain::Update, kStressCallbackName, StressTestCallback(StressMode::Write));
  cb.Register(sql::Chain::Raw, kStressCallbackName, StressTestCallback(StressMode::Write));
}

}  // namespace convoy::mysql
