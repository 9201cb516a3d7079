// The quoted, pure-ASCII text form in which the task store keeps listing
// markers and listing states, and its reverse.
//
//   QuoteToASCII("a\"b\xe4\xb8\xad")  == R"("a\"b\u4e2d")"
//   Unquote(R"("a\"b\u4e2d")")         == "a\"b\xe4\xb8\xad"
#pragma once

#include <string>
#include <string_view>

#include "lib/platform/error.h"
#include "lib/platform/quote.h"

namespace convoy::server::model {

// Double-quoted literal using only printable ASCII: \" and \\ escaped, the
// control characters \a \b \f \n \r \t \v by name, other control characters,
// DEL and bytes that are not valid UTF-8 as \xHH, other non-ASCII characters
// as \uHHHH or \UHHHHHHHH (lower-case hex).
using ::convoy::QuoteToASCII;

// Removes one level of literal quoting: "double" (with escapes), `raw` or a
// 'c' character literal. Fails with "invalid syntax" on anything else. Unlike
// convoy::Unquote, bytes that are not UTF-8 between the quotes are kept as
// they are, so a key that is not UTF-8 reads back unchanged.
Result<std::string> Unquote(std::string_view s);

// The store's reading rule: "" stays ""; a literal is unquoted; text that is
// not one is returned unchanged (logged at Debug "decode failed, err = %s").
std::string UnquoteString(std::string_view s);

// "invalid syntax"
using ::convoy::ErrSyntax;

}  // namespace convoy::server::model
