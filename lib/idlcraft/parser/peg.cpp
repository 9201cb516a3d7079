#include "lib/idlcraft/parser/peg.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "lib/platform/quote.h"
#include "lib/platform/utf8.h"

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
  for (size_t i = 0; i < s.size();) {
    auto [r, w] = convoy::DecodeRune(s.substr(i));
    out += r;
    i += w;
  }
  return out;
}

std::string EncodeUTF8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) convoy::AppendRune(out, c);
  return out;
}

std::string QuoteCodePoints(std::u32string_view s) { return convoy::Quote(EncodeUTF8(s)); }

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
