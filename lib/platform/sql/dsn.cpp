#include "lib/platform/sql/dsn.h"

#include <cctype>

namespace convoy::sql {
namespace {

const Error ErrInvalidDSN = Error::New("invalid connection string: no slash before the database name");

std::string format(const DSNConfig& c, bool withPassword) {
  std::string out;
  if (!c.user.empty() || !c.passwd.empty()) {
    out += c.user;
    if (withPassword && !c.passwd.empty()) out += ":" + c.passwd;
    out += "@";
  }
  if (!c.net.empty()) out += c.net + "(" + c.addr + ")";
  out += "/" + c.dbName;
  char sep = '?';
  for (const auto& [k, v] : c.params) {
    out += sep;
    out += k + "=" + v;
    sep = '&';
  }
  return out;
}

}  // namespace

std::string DSNConfig::Param(const std::string& key) const {
  for (const auto& [k, v] : params)
    if (k == key) return v;
  return {};
}

void DSNConfig::SetParam(const std::string& key, const std::string& value) {
  for (auto& [k, v] : params)
    if (k == key) {
      v = value;
      return;
    }
  params.emplace_back(key, value);
}

std::string DSNConfig::FormatDSN() const { return format(*this, true); }
std::string DSNConfig::Redacted() const { return format(*this, false); }

Result<DSNConfig> ParseDSN(const std::string& dsn, bool anyNetwork) {
  DSNConfig c;
  // The database name follows the last slash that is not inside the address.
  size_t slash = std::string::npos;
  size_t close = dsn.rfind(')');
  size_t from = close == std::string::npos ? 0 : close;
  slash = dsn.find('/', from);
  if (close == std::string::npos) slash = dsn.find('/');
  if (slash == std::string::npos) return Unexpected(ErrInvalidDSN);
  std::string head = dsn.substr(0, slash);
  std::string tail = dsn.substr(slash + 1);
  if (auto q = tail.find('?'); q != std::string::npos) {
    std::string ps = tail.substr(q + 1);
    tail.resize(q);
    size_t pos = 0;
    while (pos <= ps.size()) {
      size_t amp = ps.find('&', pos);
      if (amp == std::string::npos) amp = ps.size();
      std::string kv = ps.substr(pos, amp - pos);
      if (!kv.empty()) {
        auto eq = kv.find('=');
        if (eq == std::string::npos) return Unexpected(Error::New("invalid connection string: parameter without a value"));
        c.params.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
      }
      pos = amp + 1;
    }
  }
  c.dbName = tail;
  // The user part ends at the last '@' (passwords may hold '@').
  if (auto at = head.rfind('@'); at != std::string::npos) {
    std::string up = head.substr(0, at);
    head = head.substr(at + 1);
    if (auto colon = up.find(':'); colon != std::string::npos) {
      c.user = up.substr(0, colon);
      c.passwd = up.substr(colon + 1);
    } else {
      c.user = up;
    }
  }
  if (!head.empty()) {
    auto open = head.find('(');
    if (open == std::string::npos || head.back() != ')')
      return Unexpected(Error::New("invalid connection string: unclosed address"));
    c.net = head.substr(0, open);
    c.addr = head.substr(open + 1, head.size() - open - 2);
    bool known = c.net == "tcp" || c.net == "unix";
    // A wrapping driver may name networks of its own (a word).
    if (!known && anyNetwork) {
      known = !c.net.empty();
      for (char ch : c.net) known = known && (std::isalnum(static_cast<unsigned char>(ch)) || ch == '_');
    }
    if (!known) return Unexpected(Error::New("invalid connection string: unknown network " + c.net));
  }
  return c;
}

std::string RedactDSN(const std::string& dsn) {
  auto c = ParseDSN(dsn);
  return c ? c->Redacted() : "<invalid dsn>";
}

}  // namespace convoy::sql
