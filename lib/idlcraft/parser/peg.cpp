#include "lib/idlcraft/parser/peg.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace idlcraft::parser {

namespace {

constexpr std::string_view kRuleNames[kRuleCount] = {
    "Unknown", "Document", "Header", "Include", "CppInclude", "Namespace", "NamespaceScope", "Definition",
    "Const", "Typedef", "Enum", "Service", "Struct", "Union", "Exception", "Field", "FieldId", "FieldReq",
    "Function", "FunctionType", "Throws", "FieldType", "BaseType", "ContainerType", "MapType", "SetType",
    "ListType", "CppType", "ConstValue", "IntConstant", "DoubleConstant", "Exponent", "Annotations",
    "Annotation", "ConstList", "ConstMap", "EscapeLiteralChar", "Literal", "Identifier", "ListSeparator",
    "Letter", "LetterOrDigit", "Digit", "ReservedComments", "ReservedEndLineComments", "Skip", "SkipLine",
    "Space", "Indent", "CarriageReturnLineFeed", "Comment", "LongComment", "LineComment", "UnixComment",
    "BOOL", "BYTE", "I8", "I16", "I32", "I64", "DOUBLE", "STRING", "BINARY", "CONST", "ONEWAY", "TYPEDEF",
    "MAP", "SET", "LIST", "VOID", "THROWS", "EXCEPTION", "EXTENDS", "SERVICE", "STRUCT", "UNION", "ENUM",
    "INCLUDE", "CPPINCLUDE", "NAMESPACE", "CPPTYPE", "LBRK", "RBRK", "LWING", "RWING", "EQUAL", "LPOINT",
    "RPOINT", "COMMA", "LPAR", "RPAR", "COLON", "PegText",
};

// Printable as the error texts show them: letters, marks, numbers,
// punctuation, symbols and the space; controls, format characters,
// separators other than the space, private use and non-characters are not.
bool isPrint(char32_t c) {
  if (c < 0x20 || c == 0x7F) return false;
  if (c < 0x7F) return true;
  if (c >= 0x80 && c <= 0xA0) return false;
  if (c == 0xAD) return false;
  if (c == 0x1680 || (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F)) return false;
  if (c >= 0x205F && c <= 0x206F) return false;
  if (c == 0x3000 || c == 0xFEFF) return false;
  if (c >= 0xD800 && c <= 0xF8FF) return false;  // surrogates and private use
  if (c >= 0xFFF0 && c <= 0xFFFB) return false;
  if ((c & 0xFFFE) == 0xFFFE) return false;  // non-characters U+xxFFFE/U+xxFFFF
  if (c >= 0xFDD0 && c <= 0xFDEF) return false;
  if (c >= 0xE0000 && c <= 0xE0FFF) return false;  // tags and variation selectors supplement
  if (c >= 0xF0000) return false;                  // supplementary private use
  return true;
}

void appendUTF8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c <= 0x10FFFF) {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    appendUTF8(out, 0xFFFD);
  }
}

void printNodes(const node32* node, std::ostream& w, std::u32string_view buffer, bool pretty, int depth) {
  for (; node != nullptr; node = node->next) {
    for (int i = 0; i < depth; ++i) w << ' ';
    uint32_t b = std::min<uint32_t>(node->token.begin, static_cast<uint32_t>(buffer.size()));
    uint32_t e = std::min<uint32_t>(std::max(node->token.end, b), static_cast<uint32_t>(buffer.size()));
    std::string text = QuoteCodePoints(buffer.substr(b, e - b));
    if (pretty) {
      w << "\x1b[36m" << RuleName(node->token.rule) << "\x1b[m " << text << "\n";
    } else {
      w << RuleName(node->token.rule) << " " << text << "\n";
    }
    if (node->up != nullptr) printNodes(node->up, w, buffer, pretty, depth + 1);
  }
}

}  // namespace

std::string_view RuleName(pegRule r) {
  auto i = static_cast<size_t>(r);
  return i < kRuleCount ? kRuleNames[i] : std::string_view("<UNSET>");
}

std::u32string DecodeUTF8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size() + 1);
  size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      out += c;
      ++i;
      continue;
    }
    size_t len = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2, cp = c & 0x1F, minimum = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, cp = c & 0x0F, minimum = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, cp = c & 0x07, minimum = 0x10000;
    }
    bool ok = len != 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) {
        ok = false;
      } else {
        cp = (cp << 6) | (p[i + k] & 0x3F);
      }
    }
    ok = ok && cp >= minimum && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (ok) {
      out += cp;
      i += len;
    } else {
      out += static_cast<char32_t>(0xFFFD);
      ++i;
    }
  }
  return out;
}

std::string EncodeUTF8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) appendUTF8(out, c);
  return out;
}

std::string QuoteCodePoints(std::u32string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char32_t c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 7 && c <= 13) {
      out += '\\';
      out += "abtnvfr"[c - 7];
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    } else if (isPrint(c)) {
      appendUTF8(out, c);
    } else if (c <= 0xFFFF) {
      out += "\\u";
      for (int sh = 12; sh >= 0; sh -= 4) out += kHex[(c >> sh) & 0xF];
    } else {
      out += "\\U";
      for (int sh = 28; sh >= 0; sh -= 4) out += kHex[(c >> sh) & 0xF];
    }
  }
  out += '"';
  return out;
}

std::string Quote(std::string_view s) { return QuoteCodePoints(DecodeUTF8(s)); }

std::string token32::String() const {
  return "\x1b[34m" + std::string(RuleName(rule)) + "\x1b[m " + std::to_string(begin) + " " + std::to_string(end);
}

void node32::Print(std::ostream& w, std::u32string_view buffer) const { printNodes(this, w, buffer, false, 0); }
void node32::PrettyPrint(std::ostream& w, std::u32string_view buffer) const { printNodes(this, w, buffer, true, 0); }

void tokens32::Add(pegRule rule, uint32_t begin, uint32_t end, uint32_t index) {
  token32 t{rule, begin, end};
  if (index < tree_.size()) {
    tree_[index] = t;
  } else {
    tree_.push_back(t);
  }
}

NodeTree tokens32::AST() const {
  auto nodes = std::make_shared<std::vector<node32>>();
  nodes->reserve(tree_.size());  // no reallocation: node pointers stay valid
  std::vector<node32*> stack;
  for (const token32& t : tree_) {
    if (t.begin == t.end) continue;
    nodes->push_back(node32{t, nullptr, nullptr});
    node32* node = &nodes->back();
    while (!stack.empty() && stack.back()->token.begin >= t.begin && stack.back()->token.end <= t.end) {
      node32* child = stack.back();
      stack.pop_back();
      child->next = node->up;
      node->up = child;
    }
    stack.push_back(node);
  }
  if (stack.empty()) return nullptr;
  return NodeTree(nodes, stack.back());
}

void tokens32::Print(std::ostream& w) const {
  for (const token32& t : tree_) w << t.String() << "\n";
}
void tokens32::PrintSyntaxTree(std::ostream& w, std::u32string_view buffer) const {
  if (auto root = AST()) root->Print(w, buffer);
}
void tokens32::PrettyPrintSyntaxTree(std::ostream& w, std::u32string_view buffer) const {
  if (auto root = AST()) root->PrettyPrint(w, buffer);
}
void tokens32::WriteSyntaxTree(std::ostream& w, std::u32string_view buffer) const {
  if (auto root = AST()) root->Print(w, buffer);
}

std::vector<std::pair<int, textPosition>> translatePositions(std::u32string_view buffer, std::vector<int>& positions) {
  std::sort(positions.begin(), positions.end());
  std::vector<std::pair<int, textPosition>> out;
  size_t j = 0;
  int line = 1;
  int symbol = 0;
  for (size_t i = 0; i < buffer.size() && j < positions.size(); ++i) {
    if (buffer[i] == U'\n') {
      ++line;
      symbol = 0;
    } else {
      ++symbol;
    }
    if (static_cast<int>(i) == positions[j]) {
      out.emplace_back(positions[j], textPosition{line, symbol});
      while (j < positions.size() && positions[j] == static_cast<int>(i)) ++j;
    }
  }
  return out;
}

ThriftIDL::ThriftIDL() = default;

convoy::Error ThriftIDL::Init(const std::vector<Option>& options) {
  for (const Option& opt : options) {
    if (convoy::Error err = opt(*this)) return err;
  }
  max_ = token32{};
  Reset();
  installRules();
  initialized_ = true;
  return {};
}

void ThriftIDL::Reset() {
  max_ = token32{};
  position_ = 0;
  tokenIndex_ = 0;
  depth_ = 0;
  buffer_ = DecodeUTF8(Buffer);
  buffer_ += endMarker;
}

void ThriftIDL::add(pegRule rule, uint32_t begin) {
  Add(rule, begin, position_, tokenIndex_);
  ++tokenIndex_;
  if (begin != position_ && position_ > max_.end) max_ = token32{rule, begin, position_};
}

bool ThriftIDL::matchDot() {
  if (buffer_[position_] == endMarker) return false;
  ++position_;
  return true;
}

bool ThriftIDL::lit(std::string_view s) {
  uint32_t p0 = position_;
  for (char c : s) {
    if (buffer_[position_] != static_cast<unsigned char>(c)) {
      position_ = p0;
      return false;
    }
    ++position_;
  }
  return true;
}

bool ThriftIDL::call(pegRule r) {
  RuleFn fn = rules_[static_cast<size_t>(r)];
  if (fn == nullptr) return false;
  if (depth_ >= kMaxRuleDepth) return false;  // too deeply nested: this branch fails
  ++depth_;
  bool ok = (this->*fn)();
  --depth_;
  return ok;
}

convoy::Error ThriftIDL::Parse(int rule) {
  if (!initialized_) return convoy::Error::New("parser is not initialized");
  if (rule < 1 || rule > 91) return convoy::Error::New("rule " + std::to_string(rule) + " is no grammar rule");
  bool matched = call(static_cast<pegRule>(rule));
  if (matched) {
    Trim(tokenIndex_);
    return {};
  }
  return parseError();
}

convoy::Error ThriftIDL::parseError() const {
  std::vector<int> positions = {static_cast<int>(max_.begin), static_cast<int>(max_.end)};
  auto translated = translatePositions(buffer_, positions);
  auto at = [&](uint32_t pos) {
    for (const auto& [p, tp] : translated)
      if (p == static_cast<int>(pos)) return tp;
    return textPosition{};
  };
  auto detail = std::make_shared<ParseError>();
  detail->rule = max_.rule;
  detail->begin = at(max_.begin);
  detail->end = at(max_.end);
  uint32_t b = std::min<uint32_t>(max_.begin, static_cast<uint32_t>(buffer_.size()));
  uint32_t e = std::min<uint32_t>(std::max(max_.end, b), static_cast<uint32_t>(buffer_.size()));
  detail->text = QuoteCodePoints(std::u32string_view(buffer_).substr(b, e - b));
  std::string name(RuleName(max_.rule));
  if (Pretty) name = "\x1b[34m" + name + "\x1b[m";
  std::string text = "\nparse error near " + name + " (line " + std::to_string(detail->begin.line) + " symbol " +
                     std::to_string(detail->begin.symbol) + " - line " + std::to_string(detail->end.line) +
                     " symbol " + std::to_string(detail->end.symbol) + "):\n" + detail->text + "\n";
  return convoy::Error::New(std::move(text)).WithDetail(detail);
}

void ThriftIDL::PrintSyntaxTree(std::ostream& w) const {
  if (Pretty) {
    tokens32::PrettyPrintSyntaxTree(w, DecodeUTF8(Buffer));
  } else {
    tokens32::PrintSyntaxTree(w, DecodeUTF8(Buffer));
  }
}
void ThriftIDL::WriteSyntaxTree(std::ostream& w) const { tokens32::WriteSyntaxTree(w, DecodeUTF8(Buffer)); }
std::string ThriftIDL::SprintSyntaxTree() const {
  std::ostringstream out;
  WriteSyntaxTree(out);
  return out.str();
}

}  // namespace idlcraft::parser
