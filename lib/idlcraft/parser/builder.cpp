#include "lib/idlcraft/parser/builder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace idlcraft::parser {

namespace {

using R = pegRule;

convoy::Error unknownRule(const node32* n) {
  return convoy::Error::New("unknown rule: " + std::string(RuleName(n ? n->rule() : R::Unknown)));
}

// The rule check every step begins with: the node's first child, or the mismatch error.
convoy::Result<const node32*> checkrule(const node32* node, pegRule rule) {
  if (node == nullptr || node->rule() != rule) {
    return convoy::Unexpected(
        convoy::Error::New("mismatch rule: " + std::string(RuleName(node ? node->rule() : R::Unknown))));
  }
  return static_cast<const node32*>(node->up);
}

const node32* findCapture(const node32* n) {
  for (; n != nullptr; n = n->next) {
    if (n->rule() == R::PegText) return n;
    if (const node32* c = findCapture(n->up)) return c;
  }
  return nullptr;
}

const node32* findRule(const node32* n, pegRule rule) {
  for (; n != nullptr; n = n->next) {
    if (n->rule() == rule) return n;
    if (const node32* c = findRule(n->up, rule)) return c;
  }
  return nullptr;
}

bool is(const node32* n, pegRule r) { return n != nullptr && n->rule() == r; }

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

convoy::Error syntaxError(std::string_view text) {
  return convoy::Error::New("parsing \"" + std::string(text) + "\": invalid syntax");
}
convoy::Error rangeError(std::string_view text) {
  return convoy::Error::New("parsing \"" + std::string(text) + "\": value out of range");
}

// Field ids: decimal with an optional sign, clamped to 64 bits, kept to 32; other forms read 0.
int32_t readFieldID(std::string_view text) {
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  unsigned __int128 v = 0;
  bool overflow = false;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > static_cast<unsigned __int128>(std::numeric_limits<uint64_t>::max())) overflow = true, v = 0;
  }
  int64_t n = 0;
  const auto limit = static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max());
  if (overflow || (!neg && v > limit) || (neg && v > limit + 1)) {
    n = neg ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  } else {
    n = neg ? static_cast<int64_t>(-static_cast<__int128>(v)) : static_cast<int64_t>(v);
  }
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(n)));
}

}  // namespace

IntReading ReadIntPrefix(std::string_view text) {
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'O')) {
    base = 8;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    base = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return {0, syntaxError(text)};
  unsigned __int128 v = 0;
  bool overflow = false;
  for (char c : s) {
    int d = digitValue(c);
    if (d >= base) return {0, syntaxError(text)};
    if (!overflow) {
      v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
      if (v > static_cast<unsigned __int128>(std::numeric_limits<uint64_t>::max())) overflow = true;
    }
  }
  const auto limit = static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max());
  if (overflow || (!neg && v > limit) || (neg && v > limit + 1)) {
    return {neg ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max(), rangeError(text)};
  }
  return {neg ? static_cast<int64_t>(-static_cast<__int128>(v)) : static_cast<int64_t>(v), {}};
}

void addField(std::vector<Ref<Field>>& list, Ref<Field> field) {
  if (field->ID == kNoFieldID) {
    field->ID = list.empty() ? 1 : static_cast<int32_t>(static_cast<uint32_t>(list.back()->ID) + 1u);
  }
  list.push_back(std::move(field));
}

int32_t Parser::lineOf(uint32_t pos) {
  if (!newlinesKnown_) {
    const std::u32string& buf = CodePoints();
    for (uint32_t i = 0; i < buf.size(); ++i)
      if (buf[i] == U'\n') newlines_.push_back(i);
    newlinesKnown_ = true;
  }
  return static_cast<int32_t>(std::lower_bound(newlines_.begin(), newlines_.end(), pos) - newlines_.begin()) + 1;
}

std::string Parser::pegText(const node32* node) const {
  const node32* cap = findCapture(node);
  if (cap == nullptr) return "";
  const std::u32string& buf = CodePoints();
  uint32_t b = cap->token.begin;
  uint32_t e = cap->token.end;
  if (e > buf.size() || b >= e) return "";
  char32_t q = b > 0 ? buf[b - 1] : 0;
  std::u32string out;
  out.reserve(e - b);
  uint32_t i = b;
  while (i + 1 < e) {
    char32_t c = buf[i];
    if (c == U'\\' && buf[i + 1] == U'\\') {
      out += c;
      out += buf[i + 1];
      i += 2;
      continue;
    }
    if (c == U'\\' && buf[i + 1] == q) {
      ++i;  // the backslash goes; the quote is copied next
      continue;
    }
    out += c;
    ++i;
  }
  if (i == e - 1) out += buf[e - 1];
  return EncodeUTF8(out);
}

convoy::Error Parser::Build() {
  NodeTree root = AST();
  if (!root || root->rule() != R::Document) return convoy::Error::New("not document");
  for (const node32* n = root->up; n != nullptr; n = n->next) {
    switch (n->rule()) {
      case R::Header: CONVOY_TRY(parseHeader(n)); break;
      case R::Definition: CONVOY_TRY(parseDefinition(n)); break;
      case R::Skip:
      case R::SkipLine: break;
      default: return unknownRule(n);
    }
  }
  return {};
}

convoy::Error Parser::parseHeader(const node32* node) {
  CONVOY_ASSIGN_OR_RETURN(const node32* n, checkrule(node, R::Header));
  if (is(n, R::Skip)) n = n->next;
  if (is(n, R::Include)) return parseInclude(n);
  if (is(n, R::CppInclude)) return parseCppInclude(n);
  if (is(n, R::Namespace)) return parseNamespace(n);
  return unknownRule(n);
}

convoy::Error Parser::parseInclude(const node32* node) {
  CONVOY_ASSIGN_OR_RETURN(const node32* n, checkrule(node, R::Include));
  std::string path = pegText(n);
  if (path.empty()) return {};
  for (const auto& inc : Thrift->Includes) {
    if (inc->Path == path) return {};
  }
  auto inc = NewInclude();
  inc->Path = std::move(path);
  Thrift->Includes.push_back(std::move(inc));
  return {};
}

convoy::Error Parser::parseCppInclude(const node32* node) {
  CONVOY_ASSIGN_OR_RETURN(const node32* n, checkrule(node, R::CppInclude));
  Thrift->CppIncludes.push_back(pegText(n));
  return {};
}

convoy::Error Parser::parseNamespace(const node32* node) {
  CONVOY_ASSIGN_OR_RETURN(const node32* n, checkrule(node, R::Namespace));
  auto ns = NewNamespace();
  const node32* scope = n ? n->next : nullptr;
  if (!is(scope, R::NamespaceScope)) return convoy::Error::New("mismatch rule: " + std::string(RuleName(scope ? scope->rule() : R::Unknown)));
  ns->Language = pegText(scope->up);
  const node32* ident = scope->next;
  if (ident != nullptr) {
    ns->Name = pegText(ident->up);
    if (is(ident->next, R::Annotations)) {
      CONVOY_ASSIGN_OR_RETURN(ns->Annotations, parseAnnotations(ident->next));
    }
  }
  Thrift->Namespaces.push_back(std::move(ns));
  return {};
}

convoy::Error Parser::parseDefinition(const node32* node) {
  CONVOY_ASSIGN_OR_RETURN(const node32* n, checkrule(node, R::Definition));
  definitionReservedComment_.clear();
  if (is(n, R::ReservedComments)) {
    CONVOY_ASSIGN_OR_RETURN(definitionReservedComment_, parseReservedComments(n, R::ReservedComments));
    n = n->next;
  }
  if (is(n, R::Skip)) n = n->next;
  if (n == nullptr) return unknownRule(n);
  switch (n->rule()) {
    case R::Const: CONVOY_TRY(parseConst(n)); break;
    case R::Typedef: CONVOY_TRY(parseTypedef(n)); break;
    case R::Enum: CONVOY_TRY(parseEnum(n)); break;
    case R::Service: CONVOY_TRY(parseService(n)); break;
    case R::Struct: CONVOY_TRY(parseStructLike(n, R::Struct, "struct", Thrift->Structs)); break;
    case R::Union: CONVOY_TRY(parseStructLike(n, R::Union, "union", Thrift->Unions)); break;
    case R::Exception: CONVOY_TRY(parseStructLike(n, R::Exception, "exception", Thrift->Exceptions)); break;
    default: return unknownRule(n);
  }
  if (is(n->next, R::Annotations) && annotations_ != nullptr) {
    CONVOY_ASSIGN_OR_RETURN(*annotations_, parseAnnotations(n->next));
  }
  return {};
}

namespace {
// The n-th child (from 0), or null.
const node32* child(const node32* first, int n) {
  for (; first != nullptr && n > 0; --n) first = first->next;
  return first;
}
}  // namespace

convoy::Error Parser::parseConst(const node32* node) {
  CONVOY_ASSIGN_OR_RETURN(const node32* n, checkrule(node, R::Const));
  auto c = NewConstant();
  CONVOY_ASSIGN_OR_RETURN(c->Type, parseFieldType(child(n, 1)));
  c->Name = pegText(child(n, 2));
  CONVOY_ASSIGN_OR_RETURN(c->Value, parseConstValue(child(n, 4)));
  c->ReservedComments = definitionReservedComment_;
  Thrift->Constants.push_back(c);
  annotations_ = &c->Annotations;
  return {};
}

convoy::Error Parser::parseTypedef(const node32* node) {
  CONVOY_ASSIGN_OR_RETURN(const node32* n, checkrule(node, R::Typedef));
  auto t = NewTypedef();
  CONVOY_ASSIGN_OR_RETURN(t->Type, parseFieldType(child(n, 1)));
  t->Alias = pegText(child(n, 2));
  t->ReservedComments = definitionReservedComment_;
  Thrift->Typedefs.push_back(t);
  annotations_ = &t->Annotations;
  return {};
}

convoy::Error Parser::parseEnum(const node32* node) {
  CONVOY_ASSIGN_OR_RETURN(const node32* n, checkrule(node, R::Enum));
  auto e = NewEnum();
  e->Name = pegText(child(n, 1));
  std::string comments;
  const node32* brace = child(n, 2);
  for (const node32* c = brace ? brace->next : nullptr; c != nullptr; c = c->next) {
    if (c->rule() == R::ReservedComments) {
      CONVOY_ASSIGN_OR_RETURN(comments, parseReservedComments(c, R::ReservedComments));
      continue;
    }
    if (c->rule() != R::Identifier) continue;
    auto v = NewEnumValue();
    v->Name = pegText(c);
    v->ReservedComments = std::move(comments);
    comments.clear();
    if (is(c->next, R::EQUAL) && c->next->next != nullptr) {
      c = c->next->next;
      v->Value = ReadIntPrefix(pegText(c)).value;  // unreadable text gives 0, beyond range the limit
    } else {
      v->Value = e->Values.empty() ? 0 : static_cast<int64_t>(static_cast<uint64_t>(e->Values.back()->Value) + 1);
    }
    if (is(c->next, R::Annotations)) {
      c = c->next;
      CONVOY_ASSIGN_OR_RETURN(v->Annotations, parseAnnotations(c));
    }
    e->Values.push_back(std::move(v));
  }
  e->ReservedComments = definitionReservedComment_;
  Thrift->Enums.push_back(e);
  annotations_ = &e->Annotations;
  return {};
}

convoy::Error Parser::parseStructLike(const node32* node, pegRule rule, const char* category,
                                      std::vector<Ref<StructLike>>& list) {
  CONVOY_ASSIGN_OR_RETURN(const node32* n, checkrule(node, rule));
  auto s = NewStructLike();
  s->Category = category;
  s->Name = pegText(child(n, 1));
  for (const node32* c = n; c != nullptr; c = c->next) {
    if (c->rule() != R::Field) continue;
    CONVOY_ASSIGN_OR_RETURN(Ref<Field> f, parseField(c));
    addField(s->Fields, std::move(f));
  }
  s->ReservedComments = definitionReservedComment_;
  list.push_back(s);
  annotations_ = &s->Annotations;
  return {};
}

convoy::Error Parser::parseService(const node32* node) {
  CONVOY_ASSIGN_OR_RETURN(const node32* n, checkrule(node, R::Service));
  auto s = NewService();
  const node32* name = child(n, 1);
  s->Name = pegText(name);
  if (name != nullptr && is(name->next, R::EXTENDS)) s->Extends = pegText(name->next);
  for (const node32* c = n; c != nullptr; c = c->next) {
    if (c->rule() != R::Function) continue;
    CONVOY_ASSIGN_OR_RETURN(Ref<Function> f, parseFunction(c));
    s->Functions.push_back(std::move(f));
  }
  s->ReservedComments = definitionReservedComment_;
  Thrift->Services.push_back(s);
  annotations_ = &s->Annotations;
  return {};
}

convoy::Result<Ref<Field>> Parser::parseField(const node32* node) {
  CONVOY_ASSIGN_OR_RETURN(const node32* n, checkrule(node, R::Field));
  auto f = NewField();
  f->ID = kNoFieldID;
  for (const node32* c = n; c != nullptr; c = c->next) {
    switch (c->rule()) {
      case R::FieldId: f->ID = readFieldID(pegText(c)); break;
      case R::FieldReq: f->Requiredness = pegText(c) == "required" ? FieldType::Required : FieldType::Optional; break;
      case R::FieldType: {
        CONVOY_ASSIGN_OR_RETURN(f->Type, parseFieldType(c));
        break;
      }
      case R::Identifier:
        f->Name = pegText(c);
        f->Line = lineOf(c->token.begin);
        break;
      case R::EQUAL: {
        if (c->next != nullptr) {
          c = c->next;
          CONVOY_ASSIGN_OR_RETURN(f->Default, parseConstValue(c));
        }
        break;
      }
      case R::Annotations: {
        CONVOY_ASSIGN_OR_RETURN(f->Annotations, parseAnnotations(c));
        break;
      }
      case R::ReservedComments: {
        CONVOY_ASSIGN_OR_RETURN(f->ReservedComments, parseReservedComments(c, R::ReservedComments));
        break;
      }
      case R::ReservedEndLineComments: {
        CONVOY_ASSIGN_OR_RETURN(std::string endLine, parseReservedComments(c, R::ReservedEndLineComments));
        if (f->ReservedComments.empty()) f->ReservedComments = std::move(endLine);
        break;
      }
      default: break;
    }
  }
  return f;
}

convoy::Result<Ref<Function>> Parser::parseFunction(const node32* node) {
  CONVOY_ASSIGN_OR_RETURN(const node32* n, checkrule(node, R::Function));
  auto fn = NewFunction();
  for (const node32* c = n; c != nullptr; c = c->next) {
    switch (c->rule()) {
      case R::Field: {
        CONVOY_ASSIGN_OR_RETURN(Ref<Field> f, parseField(c));
        addField(fn->Arguments, std::move(f));
        break;
      }
      case R::FunctionType: {
        if (is(c->up, R::FieldType)) {
          CONVOY_ASSIGN_OR_RETURN(fn->FunctionType, parseFieldType(c->up));
        } else if (is(c->up, R::VOID)) {
          fn->Void = true;
          fn->FunctionType = NewType();
          fn->FunctionType->Name = "void";
        }
        break;
      }
      case R::Throws: {
        CONVOY_ASSIGN_OR_RETURN(fn->Throws, parseThrows(c));
        break;
      }
      case R::Annotations: {
        CONVOY_ASSIGN_OR_RETURN(fn->Annotations, parseAnnotations(c));
        break;
      }
      case R::Identifier: fn->Name = pegText(c); break;
      case R::ReservedComments: {
        CONVOY_ASSIGN_OR_RETURN(fn->ReservedComments, parseReservedComments(c, R::ReservedComments));
        break;
      }
      case R::ONEWAY: fn->Oneway = true; break;
      default: break;
    }
  }
  return fn;
}

convoy::Result<std::vector<Ref<Field>>> Parser::parseThrows(const node32* node) {
  CONVOY_ASSIGN_OR_RETURN(const node32* n, checkrule(node, R::Throws));
  std::vector<Ref<Field>> list;
  for (const node32* c = n; c != nullptr; c = c->next) {
    if (c->rule() != R::Field) continue;
    CONVOY_ASSIGN_OR_RETURN(Ref<Field> f, parseField(c));
    f->Requiredness = FieldType::Optional;
    addField(list, std::move(f));
  }
  return list;
}

convoy::Result<Ref<Type>> Parser::parseFieldType(const node32* node) {
  CONVOY_ASSIGN_OR_RETURN(const node32* n, checkrule(node, R::FieldType));
  Ref<Type> t;
  if (is(n, R::BaseType) || is(n, R::Identifier)) {
    t = NewType();
    t->Name = pegText(n);
  } else if (is(n, R::ContainerType)) {
    CONVOY_ASSIGN_OR_RETURN(t, parseContainerType(n));
  } else {
    return convoy::Unexpected(unknownRule(n));
  }
  if (is(n->next, R::Annotations)) {
    CONVOY_ASSIGN_OR_RETURN(t->Annotations, parseAnnotations(n->next));
  }
  return t;
}

convoy::Result<Ref<Type>> Parser::parseContainerType(const node32* node) {
  CONVOY_ASSIGN_OR_RETURN(const node32* n, checkrule(node, R::ContainerType));
  auto t = NewType();
  if (is(n, R::MapType)) {
    t->Name = "map";
  } else if (is(n, R::SetType)) {
    t->Name = "set";
  } else if (is(n, R::ListType)) {
    t->Name = "list";
  } else {
    return convoy::Unexpected(unknownRule(n));
  }
  int types = 0;
  for (const node32* c = n->up; c != nullptr; c = c->next) {
    if (c->rule() == R::CppType) {
      t->CppType = c->up ? pegText(c->up->next) : "";
    } else if (c->rule() == R::FieldType) {
      CONVOY_ASSIGN_OR_RETURN(Ref<Type> inner, parseFieldType(c));
      if (t->Name == "map" && types == 0) {
        t->KeyType = std::move(inner);
      } else {
        t->ValueType = std::move(inner);
      }
      ++types;
    }
  }
  return t;
}

convoy::Result<Ref<ConstValue>> Parser::parseConstValue(const node32* node) {
  CONVOY_ASSIGN_OR_RETURN(const node32* n, checkrule(node, R::ConstValue));
  auto v = NewConstValue();
  v->TypedValue = NewConstTypedValue();
  auto& tv = *v->TypedValue;
  if (n == nullptr) return convoy::Unexpected(unknownRule(n));
  switch (n->rule()) {
    case R::IntConstant: {
      std::string text = pegText(n);
      IntReading r = ReadIntPrefix(text);
      if (r.err) {
        return convoy::Unexpected(
            convoy::Error::Make("parseConstValue failed at '" + text + "': " + r.err.Text(), r.err));
      }
      v->Type = ConstType::ConstInt;
      tv.Int = r.value;
      break;
    }
    case R::DoubleConstant: {
      v->Type = ConstType::ConstDouble;
      std::string text = pegText(n);
      size_t e = text.find_first_of("eE");
      std::string number = text.substr(0, e);
      if (e != std::string::npos) {
        // The exponent is the capture of the exponent's own integer, without layout.
        const node32* exponent = findRule(n->up, R::Exponent);
        std::string exp = exponent ? pegText(exponent->up) : "";
        std::string_view digits = exp;
        if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
        bool decimal = !digits.empty();
        for (char ch : digits) decimal = decimal && ch >= '0' && ch <= '9';
        if (!decimal) {
          tv.Double = 0.0;  // a hexadecimal or octal exponent spells no decimal number
          break;
        }
        number += "e" + exp;
      }
      tv.Double = std::strtod(number.c_str(), nullptr);
      break;
    }
    case R::Literal:
      v->Type = ConstType::ConstLiteral;
      tv.Literal = pegText(n);
      break;
    case R::Identifier:
      v->Type = ConstType::ConstIdentifier;
      tv.Identifier = pegText(n);
      break;
    case R::ConstList: {
      v->Type = ConstType::ConstList;
      tv.List.emplace();
      for (const node32* c = n->up; c != nullptr; c = c->next) {
        if (c->rule() != R::ConstValue) continue;
        CONVOY_ASSIGN_OR_RETURN(Ref<ConstValue> elem, parseConstValue(c));
        tv.List->push_back(std::move(elem));
      }
      break;
    }
    case R::ConstMap: {
      v->Type = ConstType::ConstMap;
      tv.Map.emplace();
      for (const node32* c = n->up; c != nullptr; c = c->next) {
        if (c->rule() != R::ConstValue) continue;
        const node32* valueNode = c->next ? c->next->next : nullptr;
        auto pair = NewMapConstValue();
        CONVOY_ASSIGN_OR_RETURN(pair->Key, parseConstValue(c));
        CONVOY_ASSIGN_OR_RETURN(pair->Value, parseConstValue(valueNode));
        tv.Map->push_back(std::move(pair));
        c = valueNode;
      }
      break;
    }
    default:
      return convoy::Unexpected(unknownRule(n));
  }
  return v;
}

convoy::Result<Annotations> Parser::parseAnnotations(const node32* node) {
  CONVOY_ASSIGN_OR_RETURN(const node32* n, checkrule(node, R::Annotations));
  parser::Annotations list;
  for (const node32* c = n; c != nullptr; c = c->next) {
    if (c->rule() != R::Annotation) continue;
    const node32* key = c->up;
    if (key == nullptr) return convoy::Unexpected(convoy::Error::New("mismatch rule: Annotation"));
    const node32* eq = key->next;
    list.Append(pegText(key), eq ? pegText(eq->next) : "");
  }
  return list;
}

convoy::Result<std::string> Parser::parseReservedComments(const node32* node, pegRule rule) {
  CONVOY_ASSIGN_OR_RETURN(const node32* skip, checkrule(node, rule));
  std::string out;
  bool first = true;
  for (const node32* c = skip ? skip->up : nullptr; c != nullptr; c = c->next) {
    if (c->rule() != R::Comment) continue;
    std::string text = EncodeUTF8(std::u32string_view(CodePoints()).substr(c->token.begin, c->token.end - c->token.begin));
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    if (!text.empty() && text[0] == '#') text.replace(0, 1, "//");
    if (text.empty()) continue;
    if (!first) out += "\n";
    out += text;
    first = false;
  }
  return out;
}

}  // namespace idlcraft::parser
