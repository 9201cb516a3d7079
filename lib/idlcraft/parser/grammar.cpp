// The IDL grammar: one matcher per rule, each following the same contract:
// on success it records its token (after the tokens of what it matched) and
// returns true; on failure it puts the position and token count back.
#include "lib/idlcraft/parser/peg.h"

#include <algorithm>
#include <iterator>

namespace idlcraft::parser {

using R = pegRule;

#define RULE_ENTER const Mark entry_ = mark()
#define RULE_FAIL        \
  do {                   \
    back(entry_);        \
    return false;        \
  } while (0)
#define RULE_OK(rule)         \
  do {                        \
    add(rule, entry_.pos);    \
    return true;              \
  } while (0)
#define NEED(expr)   \
  if (!(expr)) RULE_FAIL

template <typename F>
bool ThriftIDL::star(F&& f) {
  for (;;) {
    Mark m = mark();
    if (!f()) {
      back(m);
      return true;
    }
    if (position_ == m.pos) return true;  // an empty match would repeat for ever
  }
}

template <typename F>
bool ThriftIDL::opt(F&& f) {
  Mark m = mark();
  if (!f()) back(m);
  return true;
}

template <typename F>
bool ThriftIDL::notp(F&& f) {
  Mark m = mark();
  bool matched = f();
  back(m);
  return !matched;
}

template <typename F>
bool ThriftIDL::capture(F&& f) {
  uint32_t begin = position_;
  if (!f()) return false;
  add(R::PegText, begin);
  return true;
}

bool ThriftIDL::indents() {
  return star([&] { return call(R::Indent); });
}

// ---- document and headers ----

bool ThriftIDL::ruleDocument() {
  RULE_ENTER;
  star([&] { return call(R::Header); });
  star([&] { return call(R::Definition); });
  NEED(call(R::Skip));
  NEED(notp([&] { return matchDot(); }));
  RULE_OK(R::Document);
}

bool ThriftIDL::ruleHeader() {
  RULE_ENTER;
  NEED(call(R::Skip));
  NEED(call(R::Include) || call(R::CppInclude) || call(R::Namespace));
  NEED(call(R::SkipLine));
  RULE_OK(R::Header);
}

bool ThriftIDL::ruleInclude() {
  RULE_ENTER;
  NEED(call(R::INCLUDE) && call(R::Literal));
  RULE_OK(R::Include);
}

bool ThriftIDL::ruleCppInclude() {
  RULE_ENTER;
  NEED(call(R::CPPINCLUDE) && call(R::Literal));
  RULE_OK(R::CppInclude);
}

bool ThriftIDL::ruleNamespace() {
  RULE_ENTER;
  NEED(call(R::NAMESPACE) && call(R::NamespaceScope) && call(R::Identifier));
  opt([&] { return call(R::Annotations); });
  RULE_OK(R::Namespace);
}

bool ThriftIDL::ruleNamespaceScope() {
  RULE_ENTER;
  Mark m = mark();
  if (call(R::Skip) && capture([&] { return ch('*'); })) {
    indents();
    RULE_OK(R::NamespaceScope);
  }
  back(m);
  NEED(call(R::Identifier));
  RULE_OK(R::NamespaceScope);
}

// ---- definitions ----

bool ThriftIDL::ruleDefinition() {
  RULE_ENTER;
  NEED(call(R::ReservedComments) && call(R::Skip));
  NEED(call(R::Const) || call(R::Typedef) || call(R::Enum) || call(R::Service) || call(R::Struct) ||
       call(R::Union) || call(R::Exception));
  opt([&] { return call(R::Annotations); });
  NEED(call(R::SkipLine));
  RULE_OK(R::Definition);
}

bool ThriftIDL::ruleConst() {
  RULE_ENTER;
  NEED(call(R::CONST) && call(R::FieldType) && call(R::Identifier) && call(R::EQUAL) && call(R::ConstValue));
  opt([&] { return call(R::ListSeparator); });
  RULE_OK(R::Const);
}

bool ThriftIDL::ruleTypedef() {
  RULE_ENTER;
  NEED(call(R::TYPEDEF) && call(R::FieldType) && call(R::Identifier));
  RULE_OK(R::Typedef);
}

bool ThriftIDL::ruleEnum() {
  RULE_ENTER;
  NEED(call(R::ENUM) && call(R::Identifier) && call(R::LWING));
  star([&] {
    if (!call(R::ReservedComments) || !call(R::Identifier)) return false;
    opt([&] { return call(R::EQUAL) && call(R::IntConstant); });
    opt([&] { return call(R::Annotations); });
    opt([&] { return call(R::ListSeparator); });
    return call(R::SkipLine);
  });
  NEED(call(R::RWING));
  RULE_OK(R::Enum);
}

bool ThriftIDL::ruleService() {
  RULE_ENTER;
  NEED(call(R::SERVICE) && call(R::Identifier));
  opt([&] { return call(R::EXTENDS) && call(R::Identifier); });
  NEED(call(R::LWING));
  star([&] { return call(R::Function); });
  NEED(call(R::RWING));
  RULE_OK(R::Service);
}

bool ThriftIDL::ruleStructLike(pegRule self, pegRule keyword) {
  RULE_ENTER;
  NEED(call(keyword) && call(R::Identifier) && call(R::LWING));
  star([&] { return call(R::Field); });
  NEED(call(R::RWING));
  RULE_OK(self);
}
bool ThriftIDL::ruleStruct() { return ruleStructLike(R::Struct, R::STRUCT); }
bool ThriftIDL::ruleUnion() { return ruleStructLike(R::Union, R::UNION); }
bool ThriftIDL::ruleException() { return ruleStructLike(R::Exception, R::EXCEPTION); }

// ---- fields and functions ----

bool ThriftIDL::ruleField() {
  RULE_ENTER;
  NEED(call(R::ReservedComments) && call(R::Skip));
  opt([&] { return call(R::FieldId); });
  opt([&] { return call(R::FieldReq); });
  NEED(call(R::FieldType) && call(R::Identifier));
  opt([&] { return call(R::EQUAL) && call(R::ConstValue); });
  opt([&] { return call(R::Annotations); });
  opt([&] { return call(R::ListSeparator); });
  NEED(call(R::ReservedEndLineComments) && call(R::SkipLine));
  RULE_OK(R::Field);
}

bool ThriftIDL::ruleFieldId() {
  RULE_ENTER;
  NEED(call(R::Skip) && call(R::IntConstant) && call(R::COLON));
  indents();
  RULE_OK(R::FieldId);
}

bool ThriftIDL::ruleFieldReq() {
  RULE_ENTER;
  NEED(call(R::Skip));
  NEED(capture([&] { return lit("required") || lit("optional"); }));
  indents();
  RULE_OK(R::FieldReq);
}

bool ThriftIDL::ruleFunction() {
  RULE_ENTER;
  NEED(call(R::ReservedComments) && call(R::Skip));
  opt([&] { return call(R::ONEWAY); });
  NEED(call(R::FunctionType) && call(R::Identifier) && call(R::LPAR));
  star([&] { return call(R::Field); });
  NEED(call(R::RPAR));
  opt([&] { return call(R::Throws); });
  opt([&] { return call(R::Annotations); });
  opt([&] { return call(R::ListSeparator); });
  NEED(call(R::SkipLine));
  RULE_OK(R::Function);
}

bool ThriftIDL::ruleFunctionType() {
  RULE_ENTER;
  NEED(call(R::VOID) || call(R::FieldType));
  RULE_OK(R::FunctionType);
}

bool ThriftIDL::ruleThrows() {
  RULE_ENTER;
  NEED(call(R::THROWS) && call(R::LPAR));
  star([&] { return call(R::Field); });
  NEED(call(R::RPAR));
  RULE_OK(R::Throws);
}

// ---- types ----

bool ThriftIDL::ruleFieldType() {
  RULE_ENTER;
  NEED(call(R::ContainerType) || call(R::BaseType) || call(R::Identifier));
  opt([&] { return call(R::Annotations); });
  RULE_OK(R::FieldType);
}

bool ThriftIDL::ruleBaseType() {
  RULE_ENTER;
  NEED(call(R::BOOL) || call(R::BYTE) || call(R::I8) || call(R::I16) || call(R::I32) || call(R::I64) ||
       call(R::DOUBLE) || call(R::STRING) || call(R::BINARY));
  RULE_OK(R::BaseType);
}

bool ThriftIDL::ruleContainerType() {
  RULE_ENTER;
  NEED(call(R::MapType) || call(R::SetType) || call(R::ListType));
  RULE_OK(R::ContainerType);
}

bool ThriftIDL::ruleMapType() {
  RULE_ENTER;
  NEED(call(R::MAP));
  opt([&] { return call(R::CppType); });
  NEED(call(R::LPOINT) && call(R::FieldType) && call(R::COMMA) && call(R::FieldType) && call(R::RPOINT));
  RULE_OK(R::MapType);
}

bool ThriftIDL::ruleSetType() {
  RULE_ENTER;
  NEED(call(R::SET));
  opt([&] { return call(R::CppType); });
  NEED(call(R::LPOINT) && call(R::FieldType) && call(R::RPOINT));
  RULE_OK(R::SetType);
}

bool ThriftIDL::ruleListType() {
  RULE_ENTER;
  NEED(call(R::LIST) && call(R::LPOINT) && call(R::FieldType) && call(R::RPOINT));
  opt([&] { return call(R::CppType); });
  RULE_OK(R::ListType);
}

bool ThriftIDL::ruleCppType() {
  RULE_ENTER;
  NEED(call(R::CPPTYPE) && call(R::Literal));
  RULE_OK(R::CppType);
}

// ---- constant values ----

bool ThriftIDL::ruleConstValue() {
  RULE_ENTER;
  NEED(call(R::DoubleConstant) || call(R::IntConstant) || call(R::Literal) || call(R::Identifier) ||
       call(R::ConstList) || call(R::ConstMap));
  RULE_OK(R::ConstValue);
}

bool ThriftIDL::ruleIntConstant() {
  RULE_ENTER;
  NEED(call(R::Skip));
  NEED(capture([&] {
    Mark m = mark();
    if (lit("0x")) {
      auto hexDigit = [&] { return rng('0', '9') || rng('A', 'Z') || rng('a', 'z'); };
      if (hexDigit()) {
        star(hexDigit);
        return true;
      }
    }
    back(m);
    if (lit("0o") && call(R::Digit)) {
      star([&] { return call(R::Digit); });
      return true;
    }
    back(m);
    opt([&] { return ch('+') || ch('-'); });
    if (call(R::Digit)) {
      star([&] { return call(R::Digit); });
      return true;
    }
    back(m);
    return false;
  }));
  indents();
  RULE_OK(R::IntConstant);
}

bool ThriftIDL::ruleDoubleConstant() {
  RULE_ENTER;
  NEED(call(R::Skip));
  NEED(capture([&] {
    opt([&] { return ch('+') || ch('-'); });
    Mark m = mark();
    star([&] { return call(R::Digit); });
    if (ch('.') && call(R::Digit)) {
      star([&] { return call(R::Digit); });
      opt([&] { return call(R::Exponent); });
      return true;
    }
    back(m);
    if (call(R::Digit)) {
      star([&] { return call(R::Digit); });
      if (call(R::Exponent)) return true;
    }
    back(m);
    return false;
  }));
  indents();
  RULE_OK(R::DoubleConstant);
}

bool ThriftIDL::ruleExponent() {
  RULE_ENTER;
  NEED(ch('e') || ch('E'));
  NEED(call(R::IntConstant));
  RULE_OK(R::Exponent);
}

bool ThriftIDL::ruleAnnotations() {
  RULE_ENTER;
  NEED(call(R::LPAR) && call(R::Annotation));
  star([&] { return call(R::Annotation); });
  NEED(call(R::RPAR));
  RULE_OK(R::Annotations);
}

bool ThriftIDL::ruleAnnotation() {
  RULE_ENTER;
  NEED(call(R::Identifier) && call(R::EQUAL) && call(R::Literal));
  opt([&] { return call(R::ListSeparator); });
  RULE_OK(R::Annotation);
}

bool ThriftIDL::ruleConstList() {
  RULE_ENTER;
  NEED(call(R::LBRK));
  star([&] {
    if (!call(R::ConstValue)) return false;
    opt([&] { return call(R::ListSeparator); });
    return true;
  });
  NEED(call(R::RBRK));
  RULE_OK(R::ConstList);
}

bool ThriftIDL::ruleConstMap() {
  RULE_ENTER;
  NEED(call(R::LWING));
  star([&] {
    if (!call(R::ConstValue) || !call(R::COLON) || !call(R::ConstValue)) return false;
    opt([&] { return call(R::ListSeparator); });
    return true;
  });
  NEED(call(R::RWING));
  RULE_OK(R::ConstMap);
}

// ---- identifiers and literals ----

bool ThriftIDL::ruleEscapeLiteralChar() {
  RULE_ENTER;
  NEED(ch('\\'));
  NEED(ch('"') || ch('\''));
  RULE_OK(R::EscapeLiteralChar);
}

bool ThriftIDL::ruleLiteral() {
  RULE_ENTER;
  for (char32_t quote : {U'"', U'\''}) {
    Mark m = mark();
    bool ok = call(R::Skip) && ch(quote) && capture([&] {
                return star([&] {
                  if (call(R::EscapeLiteralChar)) return true;
                  return notp([&] { return ch(quote); }) && matchDot();
                });
              }) && ch(quote);
    if (ok) {
      indents();
      RULE_OK(R::Literal);
    }
    back(m);
  }
  RULE_FAIL;
}

bool ThriftIDL::ruleIdentifier() {
  RULE_ENTER;
  NEED(call(R::Skip));
  NEED(capture([&] {
    if (!call(R::Letter)) return false;
    star([&] { return call(R::Letter) || call(R::Digit) || ch('.'); });
    return true;
  }));
  indents();
  RULE_OK(R::Identifier);
}

bool ThriftIDL::ruleListSeparator() {
  RULE_ENTER;
  NEED(call(R::Skip));
  NEED(ch(',') || ch(';'));
  indents();
  RULE_OK(R::ListSeparator);
}

bool ThriftIDL::ruleLetter() {
  RULE_ENTER;
  NEED(rng('A', 'Z') || rng('a', 'z') || ch('_'));
  RULE_OK(R::Letter);
}

bool ThriftIDL::ruleLetterOrDigit() {
  RULE_ENTER;
  NEED(rng('a', 'z') || rng('A', 'Z') || rng('0', '9') || ch('_') || ch('$'));
  RULE_OK(R::LetterOrDigit);
}

bool ThriftIDL::ruleDigit() {
  RULE_ENTER;
  NEED(rng('0', '9'));
  RULE_OK(R::Digit);
}

bool ThriftIDL::ruleReservedComments() {
  RULE_ENTER;
  NEED(call(R::Skip));
  RULE_OK(R::ReservedComments);
}

bool ThriftIDL::ruleReservedEndLineComments() {
  RULE_ENTER;
  NEED(call(R::SkipLine));
  RULE_OK(R::ReservedEndLineComments);
}

// ---- layout ----

bool ThriftIDL::ruleSkip() {
  RULE_ENTER;
  star([&] { return call(R::Space) || call(R::Comment); });
  RULE_OK(R::Skip);
}

bool ThriftIDL::ruleSkipLine() {
  RULE_ENTER;
  star([&] { return call(R::Indent) || call(R::Comment); });
  RULE_OK(R::SkipLine);
}

bool ThriftIDL::ruleSpace() {
  RULE_ENTER;
  auto one = [&] { return call(R::Indent) || call(R::CarriageReturnLineFeed); };
  NEED(one());
  star(one);
  RULE_OK(R::Space);
}

bool ThriftIDL::ruleIndent() {
  RULE_ENTER;
  NEED(ch(' ') || ch('\t') || ch('\v'));
  RULE_OK(R::Indent);
}

bool ThriftIDL::ruleCarriageReturnLineFeed() {
  RULE_ENTER;
  NEED(ch('\r') || ch('\n'));
  RULE_OK(R::CarriageReturnLineFeed);
}

bool ThriftIDL::ruleComment() {
  RULE_ENTER;
  NEED(call(R::LongComment) || call(R::LineComment) || call(R::UnixComment));
  RULE_OK(R::Comment);
}

bool ThriftIDL::ruleLongComment() {
  RULE_ENTER;
  NEED(lit("/*"));
  star([&] { return notp([&] { return lit("*/"); }) && matchDot(); });
  NEED(lit("*/"));
  RULE_OK(R::LongComment);
}

bool ThriftIDL::ruleLineComment() {
  RULE_ENTER;
  NEED(lit("//"));
  star([&] { return notp([&] { return ch('\r') || ch('\n'); }) && matchDot(); });
  RULE_OK(R::LineComment);
}

bool ThriftIDL::ruleUnixComment() {
  RULE_ENTER;
  NEED(ch('#'));
  star([&] { return notp([&] { return ch('\r') || ch('\n'); }) && matchDot(); });
  RULE_OK(R::UnixComment);
}

// ---- keywords and punctuation ----

namespace {
constexpr std::string_view keywordText(pegRule r) {
  switch (r) {
    case R::BOOL: return "bool";
    case R::BYTE: return "byte";
    case R::I8: return "i8";
    case R::I16: return "i16";
    case R::I32: return "i32";
    case R::I64: return "i64";
    case R::DOUBLE: return "double";
    case R::STRING: return "string";
    case R::BINARY: return "binary";
    case R::CONST: return "const";
    case R::ONEWAY: return "oneway";
    case R::TYPEDEF: return "typedef";
    case R::MAP: return "map";
    case R::SET: return "set";
    case R::LIST: return "list";
    case R::VOID: return "void";
    case R::THROWS: return "throws";
    case R::EXCEPTION: return "exception";
    case R::EXTENDS: return "extends";
    case R::SERVICE: return "service";
    case R::STRUCT: return "struct";
    case R::UNION: return "union";
    case R::ENUM: return "enum";
    case R::INCLUDE: return "include";
    case R::CPPINCLUDE: return "cpp_include";
    case R::NAMESPACE: return "namespace";
    case R::CPPTYPE: return "cpp_type";
    default: return "";
  }
}
constexpr char32_t punctChar(pegRule r) {
  switch (r) {
    case R::LBRK: return '[';
    case R::RBRK: return ']';
    case R::LWING: return '{';
    case R::RWING: return '}';
    case R::EQUAL: return '=';
    case R::LPOINT: return '<';
    case R::RPOINT: return '>';
    case R::COMMA: return ',';
    case R::LPAR: return '(';
    case R::RPAR: return ')';
    case R::COLON: return ':';
    default: return 0;
  }
}
}  // namespace

bool ThriftIDL::keyword(pegRule self, std::string_view word, bool captures) {
  RULE_ENTER;
  NEED(call(R::Skip));
  uint32_t begin = position_;
  NEED(lit(word));
  if (captures) add(R::PegText, begin);
  NEED(notp([&] { return call(R::LetterOrDigit); }));
  indents();
  RULE_OK(self);
}

bool ThriftIDL::punct(pegRule self, char32_t c) {
  RULE_ENTER;
  NEED(call(R::Skip));
  NEED(ch(c));
  indents();
  RULE_OK(self);
}

template <pegRule K>
bool ThriftIDL::ruleKeyword() {
  return keyword(K, keywordText(K), K <= R::BINARY);
}

template <pegRule P>
bool ThriftIDL::rulePunct() {
  return punct(P, punctChar(P));
}

void ThriftIDL::installRules() {
  static constexpr RuleFn kTable[kRuleCount] = {
      nullptr,
      &ThriftIDL::ruleDocument,
      &ThriftIDL::ruleHeader,
      &ThriftIDL::ruleInclude,
      &ThriftIDL::ruleCppInclude,
      &ThriftIDL::ruleNamespace,
      &ThriftIDL::ruleNamespaceScope,
      &ThriftIDL::ruleDefinition,
      &ThriftIDL::ruleConst,
      &ThriftIDL::ruleTypedef,
      &ThriftIDL::ruleEnum,
      &ThriftIDL::ruleService,
      &ThriftIDL::ruleStruct,
      &ThriftIDL::ruleUnion,
      &ThriftIDL::ruleException,
      &ThriftIDL::ruleField,
      &ThriftIDL::ruleFieldId,
      &ThriftIDL::ruleFieldReq,
      &ThriftIDL::ruleFunction,
      &ThriftIDL::ruleFunctionType,
      &ThriftIDL::ruleThrows,
      &ThriftIDL::ruleFieldType,
      &ThriftIDL::ruleBaseType,
      &ThriftIDL::ruleContainerType,
      &ThriftIDL::ruleMapType,
      &ThriftIDL::ruleSetType,
      &ThriftIDL::ruleListType,
      &ThriftIDL::ruleCppType,
      &ThriftIDL::ruleConstValue,
      &ThriftIDL::ruleIntConstant,
      &ThriftIDL::ruleDoubleConstant,
      &ThriftIDL::ruleExponent,
      &ThriftIDL::ruleAnnotations,
      &ThriftIDL::ruleAnnotation,
      &ThriftIDL::ruleConstList,
      &ThriftIDL::ruleConstMap,
      &ThriftIDL::ruleEscapeLiteralChar,
      &ThriftIDL::ruleLiteral,
      &ThriftIDL::ruleIdentifier,
      &ThriftIDL::ruleListSeparator,
      &ThriftIDL::ruleLetter,
      &ThriftIDL::ruleLetterOrDigit,
      &ThriftIDL::ruleDigit,
      &ThriftIDL::ruleReservedComments,
      &ThriftIDL::ruleReservedEndLineComments,
      &ThriftIDL::ruleSkip,
      &ThriftIDL::ruleSkipLine,
      &ThriftIDL::ruleSpace,
      &ThriftIDL::ruleIndent,
      &ThriftIDL::ruleCarriageReturnLineFeed,
      &ThriftIDL::ruleComment,
      &ThriftIDL::ruleLongComment,
      &ThriftIDL::ruleLineComment,
      &ThriftIDL::ruleUnixComment,
      &ThriftIDL::ruleKeyword<pegRule::BOOL>,
      &ThriftIDL::ruleKeyword<pegRule::BYTE>,
      &ThriftIDL::ruleKeyword<pegRule::I8>,
      &ThriftIDL::ruleKeyword<pegRule::I16>,
      &ThriftIDL::ruleKeyword<pegRule::I32>,
      &ThriftIDL::ruleKeyword<pegRule::I64>,
      &ThriftIDL::ruleKeyword<pegRule::DOUBLE>,
      &ThriftIDL::ruleKeyword<pegRule::STRING>,
      &ThriftIDL::ruleKeyword<pegRule::BINARY>,
      &ThriftIDL::ruleKeyword<pegRule::CONST>,
      &ThriftIDL::ruleKeyword<pegRule::ONEWAY>,
      &ThriftIDL::ruleKeyword<pegRule::TYPEDEF>,
      &ThriftIDL::ruleKeyword<pegRule::MAP>,
      &ThriftIDL::ruleKeyword<pegRule::SET>,
      &ThriftIDL::ruleKeyword<pegRule::LIST>,
      &ThriftIDL::ruleKeyword<pegRule::VOID>,
      &ThriftIDL::ruleKeyword<pegRule::THROWS>,
      &ThriftIDL::ruleKeyword<pegRule::EXCEPTION>,
      &ThriftIDL::ruleKeyword<pegRule::EXTENDS>,
      &ThriftIDL::ruleKeyword<pegRule::SERVICE>,
      &ThriftIDL::ruleKeyword<pegRule::STRUCT>,
      &ThriftIDL::ruleKeyword<pegRule::UNION>,
      &ThriftIDL::ruleKeyword<pegRule::ENUM>,
      &ThriftIDL::ruleKeyword<pegRule::INCLUDE>,
      &ThriftIDL::ruleKeyword<pegRule::CPPINCLUDE>,
      &ThriftIDL::ruleKeyword<pegRule::NAMESPACE>,
      &ThriftIDL::ruleKeyword<pegRule::CPPTYPE>,
      &ThriftIDL::rulePunct<pegRule::LBRK>,
      &ThriftIDL::rulePunct<pegRule::RBRK>,
      &ThriftIDL::rulePunct<pegRule::LWING>,
      &ThriftIDL::rulePunct<pegRule::RWING>,
      &ThriftIDL::rulePunct<pegRule::EQUAL>,
      &ThriftIDL::rulePunct<pegRule::LPOINT>,
      &ThriftIDL::rulePunct<pegRule::RPOINT>,
      &ThriftIDL::rulePunct<pegRule::COMMA>,
      &ThriftIDL::rulePunct<pegRule::LPAR>,
      &ThriftIDL::rulePunct<pegRule::RPAR>,
      &ThriftIDL::rulePunct<pegRule::COLON>,
      nullptr,
  };
  std::copy(std::begin(kTable), std::end(kTable), std::begin(rules_));
}

}  // namespace idlcraft::parser
