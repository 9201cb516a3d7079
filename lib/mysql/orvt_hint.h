// Statement texts of the "orvtmysql" driver: the hint comment put after a
// statement's first word (who sent it, for the database side), and the
// operation and table read from the text to label metrics and traces.
//
//   std::string q = orvtmysql::interpolate(ctx, "SELECT a FROM t");
//   // "SELECT /* moniker=..., logid=..., ip=..., pid=... */  a FROM t"
//   auto [op, end] = orvtmysql::getOperation(q);          // "select"
//   orvtmysql::getTableName(op, q);                        // "t"
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "lib/platform/context.h"

namespace convoy::mysql::orvtmysql {

struct Package;

// Trimmed, lower-cased, and defused: "*" and the words delete, drop and
// update cannot survive into a comment.
std::string validate(std::string_view s);
// Blank, tab, line feed, carriage return.
inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// The lower-cased first word and the position just after it.
std::pair<std::string, size_t> getOperation(std::string_view sql);
std::string getInterpolatedHint(const Package& p, const Context& ctx);
std::string interpolate(const Package& p, const Context& ctx, const std::string& sql);
std::string interpolate(const Context& ctx, const std::string& sql);  // the process-wide package
std::string getNextWord(std::string_view s, size_t pos);
std::string getTableName(const Package& p, std::string_view operation, std::string_view sql);
std::string getTableName(std::string_view operation, std::string_view sql);

}  // namespace convoy::mysql::orvtmysql
