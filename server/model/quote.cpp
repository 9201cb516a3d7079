#include "server/model/quote.h"

#include "lib/platform/utf8.h"
#include "server/model/model_log.h"

namespace convoy::server::model {

Result<std::string> Unquote(std::string_view s) {
  if (s.size() < 2) return Unexpected(ErrSyntax);
  char quote = s.front();
  if (quote != '"' && quote != '\'') return ::convoy::Unquote(s);  // raw literals and the rest
  if (quote != s.back()) return Unexpected(ErrSyntax);
  std::string_view body = s.substr(1, s.size() - 2);
  if (body.find('\n') != std::string_view::npos) return Unexpected(ErrSyntax);
  std::string out;
  out.reserve(body.size());
  size_t chars = 0;
  for (size_t i = 0; i < body.size(); ++chars) {
    CONVOY_ASSIGN_OR_RETURN(UnquotedChar ch, UnquoteChar(body.substr(i), quote));
    if (static_cast<unsigned char>(body[i]) >= kRuneSelf) {
      out.append(body.substr(i, ch.width));  // raw bytes are kept as they are, valid or not
    } else if (ch.multibyte) {
      AppendRune(out, ch.value);
    } else {
      out += static_cast<char>(ch.value);
    }
    i += ch.width;
  }
  if (quote == '\'' && chars != 1) return Unexpected(ErrSyntax);
  return out;
}

std::string UnquoteString(std::string_view s) {
  if (s.empty()) return "";
  auto r = Unquote(s);
  if (!r) {
    Log(LogLevel::kDebug, "decode failed, err = " + r.error().Text());
    return std::string(s);
  }
  return std::move(*r);
}

}  // namespace convoy::server::model
