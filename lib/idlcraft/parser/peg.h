// The PEG parse engine of the IDL grammar: a backtracking matcher whose rules
// record post-order tokens (rule, begin, end) in a flat list, turned into a
// node tree on demand; a failed parse yields an error naming the rule and the
// lines and columns (in code points) where the parse reached furthest.
//
//   idlcraft::parser::ThriftIDL p;
//   p.Buffer = text;
//   CONVOY_TRY(p.Init());
//   CONVOY_TRY(p.Parse());            // error detail: idlcraft::parser::ParseError
//   auto root = p.AST();              // the Document node, or null for an empty text
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "lib/platform/error.h"

namespace idlcraft::parser {

// Rule numbers: 1..91 are grammar rules, 0 names the empty token and 92 a
// captured piece of text.
enum class pegRule : uint8_t {
  Unknown, Document, Header, Include, CppInclude, Namespace, NamespaceScope, Definition, Const, Typedef,
  Enum, Service, Struct, Union, Exception, Field, FieldId, FieldReq, Function, FunctionType, Throws,
  FieldType, BaseType, ContainerType, MapType, SetType, ListType, CppType, ConstValue, IntConstant,
  DoubleConstant, Exponent, Annotations, Annotation, ConstList, ConstMap, EscapeLiteralChar, Literal,
  Identifier, ListSeparator, Letter, LetterOrDigit, Digit, ReservedComments, ReservedEndLineComments,
  Skip, SkipLine, Space, Indent, CarriageReturnLineFeed, Comment, LongComment, LineComment, UnixComment,
  BOOL, BYTE, I8, I16, I32, I64, DOUBLE, STRING, BINARY, CONST, ONEWAY, TYPEDEF, MAP, SET, LIST, VOID,
  THROWS, EXCEPTION, EXTENDS, SERVICE, STRUCT, UNION, ENUM, INCLUDE, CPPINCLUDE, NAMESPACE, CPPTYPE,
  LBRK, RBRK, LWING, RWING, EQUAL, LPOINT, RPOINT, COMMA, LPAR, RPAR, COLON, PegText,
};
inline constexpr int kRuleCount = 93;

// The name of a rule number ("Document", "PegText", ...).
std::string_view RuleName(pegRule r);

// One code point above the largest Unicode one; it ends every decoded buffer.
inline constexpr char32_t endMarker = 1114112;

// A matched range [begin, end) of code points.
struct token32 {
  pegRule rule = pegRule::Unknown;
  uint32_t begin = 0;
  uint32_t end = 0;
  // Rule name in blue, begin and end.
  std::string String() const;
};

struct node32 {
  token32 token;
  node32* up = nullptr;    // first child
  node32* next = nullptr;  // next sibling
  pegRule rule() const { return token.rule; }
  // Prints the node, its following siblings and their subtrees, one line each.
  void Print(std::ostream& w, std::u32string_view buffer) const;
  void PrettyPrint(std::ostream& w, std::u32string_view buffer) const;
};

// A node tree; every node lives as long as any handle to it.
using NodeTree = std::shared_ptr<const node32>;

class tokens32 {
 public:
  const std::vector<token32>& Tokens() const { return tree_; }
  void Trim(uint32_t length) {
    if (length < tree_.size()) tree_.resize(length);
  }
  // Writes the token into slot `index`, or appends it at the end.
  void Add(pegRule rule, uint32_t begin, uint32_t end, uint32_t index);
  // The node tree of the token list; null when every token is empty.
  NodeTree AST() const;
  void Print(std::ostream& w) const;
  void PrintSyntaxTree(std::ostream& w, std::u32string_view buffer) const;
  void PrettyPrintSyntaxTree(std::ostream& w, std::u32string_view buffer) const;
  void WriteSyntaxTree(std::ostream& w, std::u32string_view buffer) const;

 protected:
  std::vector<token32> tree_;
};

// Line (from 1) and column (code points, from 1) of a position.
struct textPosition {
  int line = 0;
  int symbol = 0;
};

// Line and symbol of each position (sorted in place); every position must lie within `buffer`.
std::vector<std::pair<int, textPosition>> translatePositions(std::u32string_view buffer, std::vector<int>& positions);

// The detail of a parse error: the furthest token and its positions.
struct ParseError : convoy::ErrorDetail {
  pegRule rule = pegRule::Unknown;
  textPosition begin;
  textPosition end;
  std::string text;  // the quoted text between the two positions
};

// Quotes code points between double quotes, escaping as the error texts do.
std::string QuoteCodePoints(std::u32string_view s);
// The same for a UTF-8 text (invalid bytes count as U+FFFD).
std::string Quote(std::string_view s);
// Decodes UTF-8; each byte outside a valid sequence becomes U+FFFD.
std::u32string DecodeUTF8(std::string_view s);
std::string EncodeUTF8(std::u32string_view s);

class ThriftIDL : public tokens32 {
 public:
  using Option = std::function<convoy::Error(ThriftIDL&)>;

  std::string Buffer;  // the text, set before Init
  bool Pretty = false;

  ThriftIDL();
  // Runs the options, then decodes Buffer and builds the rule table.
  convoy::Error Init(const std::vector<Option>& options = {});
  // Matches from position 0 with `rule` (Document by default). On failure the
  // error's detail is a ParseError.
  convoy::Error Parse(int rule = 1);
  // Back to the start with the current Buffer, keeping the token array.
  void Reset();

  // The decoded text followed by endMarker.
  const std::u32string& CodePoints() const { return buffer_; }

  void PrintSyntaxTree(std::ostream& w) const;
  void WriteSyntaxTree(std::ostream& w) const;
  std::string SprintSyntaxTree() const;

  // Nested rule calls allowed before a branch fails; bounds the stack that
  // deeply nested input can take.
  static constexpr int kMaxRuleDepth = 1200;

 private:
  using RuleFn = bool (ThriftIDL::*)();
  struct Mark {
    uint32_t pos;
    uint32_t tok;
  };

  void installRules();
  convoy::Error parseError() const;
  void add(pegRule rule, uint32_t begin);
  bool matchDot();

  // Operators used by the rules.
  Mark mark() const { return {position_, tokenIndex_}; }
  void back(Mark m) {
    position_ = m.pos;
    tokenIndex_ = m.tok;
  }
  bool ch(char32_t c) {
    if (buffer_[position_] != c) return false;
    ++position_;
    return true;
  }
  bool rng(char32_t lo, char32_t hi) {
    char32_t c = buffer_[position_];
    if (c < lo || c > hi) return false;
    ++position_;
    return true;
  }
  bool lit(std::string_view s);
  bool call(pegRule r);
  template <typename F>
  bool star(F&& f);
  template <typename F>
  bool opt(F&& f);
  template <typename F>
  bool notp(F&& f);
  template <typename F>
  bool capture(F&& f);
  bool keyword(pegRule self, std::string_view word, bool captures);
  bool punct(pegRule self, char32_t c);
  bool indents();

  bool ruleDocument();
  bool ruleHeader();
  bool ruleInclude();
  bool ruleCppInclude();
  bool ruleNamespace();
  bool ruleNamespaceScope();
  bool ruleDefinition();
  bool ruleConst();
  bool ruleTypedef();
  bool ruleEnum();
  bool ruleService();
  bool ruleStructLike(pegRule self, pegRule keyword);
  bool ruleStruct();
  bool ruleUnion();
  bool ruleException();
  bool ruleField();
  bool ruleFieldId();
  bool ruleFieldReq();
  bool ruleFunction();
  bool ruleFunctionType();
  bool ruleThrows();
  bool ruleFieldType();
  bool ruleBaseType();
  bool ruleContainerType();
  bool ruleMapType();
  bool ruleSetType();
  bool ruleListType();
  bool ruleCppType();
  bool ruleConstValue();
  bool ruleIntConstant();
  bool ruleDoubleConstant();
  bool ruleExponent();
  bool ruleAnnotations();
  bool ruleAnnotation();
  bool ruleConstList();
  bool ruleConstMap();
  bool ruleEscapeLiteralChar();
  bool ruleLiteral();
  bool ruleIdentifier();
  bool ruleListSeparator();
  bool ruleLetter();
  bool ruleLetterOrDigit();
  bool ruleDigit();
  bool ruleReservedComments();
  bool ruleReservedEndLineComments();
  bool ruleSkip();
  bool ruleSkipLine();
  bool ruleSpace();
  bool ruleIndent();
  bool ruleCarriageReturnLineFeed();
  bool ruleComment();
  bool ruleLongComment();
  bool ruleLineComment();
  bool ruleUnixComment();
  template <pegRule R>
  bool ruleKeyword();
  template <pegRule R>
  bool rulePunct();

  std::u32string buffer_;
  RuleFn rules_[kRuleCount] = {};
  bool initialized_ = false;
  uint32_t position_ = 0;
  uint32_t tokenIndex_ = 0;
  token32 max_;
  int depth_ = 0;
};

}  // namespace idlcraft::parser
