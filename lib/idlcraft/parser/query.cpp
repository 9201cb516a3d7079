#include "lib/idlcraft/parser/query.h"

#include <cctype>
#include <cstdio>
#include <set>
#include <thread>

#include "lib/idlcraft/meta/record.h"
#include "lib/idlcraft/parser/descriptions.h"

namespace idlcraft::parser {

namespace {

template <typename L>
auto findBy(const L& list, std::string_view key, auto keyOf) -> std::pair<typename L::value_type, bool> {
  for (const auto& e : list) {
    if (e && keyOf(*e) == key) return {e, true};
  }
  return {nullptr, false};
}

std::string_view lastElement(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

void Annotations::Append(const std::string& key, const std::string& value) {
  for (auto& a : *this) {
    if (a && a->Key == key) {
      a->Values.push_back(value);
      return;
    }
  }
  auto a = NewAnnotation();
  a->Key = key;
  a->Values.push_back(value);
  push_back(std::move(a));
}

const std::vector<std::string>* Annotations::Get(std::string_view key) const {
  for (const auto& a : *this) {
    if (a && a->Key == key) return &a->Values;
  }
  return nullptr;
}

std::pair<Ref<Service>, bool> Thrift::GetService(std::string_view name) const {
  return findBy(Services, name, [](const Service& s) -> const std::string& { return s.Name; });
}
std::pair<Ref<StructLike>, bool> Thrift::GetStruct(std::string_view name) const {
  return findBy(Structs, name, [](const StructLike& s) -> const std::string& { return s.Name; });
}
std::pair<Ref<StructLike>, bool> Thrift::GetUnion(std::string_view name) const {
  return findBy(Unions, name, [](const StructLike& s) -> const std::string& { return s.Name; });
}
std::pair<Ref<StructLike>, bool> Thrift::GetException(std::string_view name) const {
  return findBy(Exceptions, name, [](const StructLike& s) -> const std::string& { return s.Name; });
}
std::pair<Ref<Typedef>, bool> Thrift::GetTypedef(std::string_view alias) const {
  return findBy(Typedefs, alias, [](const Typedef& t) -> const std::string& { return t.Alias; });
}
std::pair<Ref<Constant>, bool> Thrift::GetConstant(std::string_view name) const {
  return findBy(Constants, name, [](const Constant& c) -> const std::string& { return c.Name; });
}
std::pair<Ref<Enum>, bool> Thrift::GetEnum(std::string_view name) const {
  return findBy(Enums, name, [](const Enum& e) -> const std::string& { return e.Name; });
}
std::pair<Ref<Field>, bool> StructLike::GetField(std::string_view name) const {
  return findBy(Fields, name, [](const Field& f) -> const std::string& { return f.Name; });
}

std::string RefName(std::string_view path) {
  std::string_view last = lastElement(path);
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return "";
  return std::string(last.substr(0, dot));
}

std::pair<Ref<Thrift>, bool> Thrift::GetReference(std::string_view name) const {
  for (const auto& inc : Includes) {
    if (!inc || !inc->Reference) continue;
    if (RefName(inc->Path) == name) return {inc->Reference, true};
  }
  return {nullptr, false};
}

std::pair<std::string, bool> Thrift::GetNamespace(std::string_view language) const {
  const Namespace* fallback = nullptr;
  for (const auto& ns : Namespaces) {
    if (!ns) continue;
    if (ns->Language == language) return {ns->Name, true};
    if (ns->Language == "*") fallback = ns.get();
  }
  if (fallback != nullptr) return {fallback->Name, true};
  return {"", false};
}

std::string Thrift::GetNamespaceOrReferenceName(std::string_view language) const {
  if (auto [name, ok] = GetNamespace(language); ok) return name;
  std::string_view last = lastElement(Filename);
  size_t dot = last.rfind('.');
  std::string out(dot == std::string_view::npos ? last : last.substr(0, dot));
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::vector<Ref<StructLike>> Thrift::GetStructLikes() const {
  std::vector<Ref<StructLike>> out;
  out.reserve(Structs.size() + Unions.size() + Exceptions.size());
  out.insert(out.end(), Structs.begin(), Structs.end());
  out.insert(out.end(), Unions.begin(), Unions.end());
  out.insert(out.end(), Exceptions.begin(), Exceptions.end());
  return out;
}

convoy::Chan<Ref<Thrift>> DepthFirstSearch(const Ref<Thrift>& root) {
  convoy::Chan<Ref<Thrift>> ch;  // unbuffered: every hand-off waits for the taker
  if (!root) {
    ch.Close();
    return ch;
  }
  std::thread([ch, root]() mutable {
    std::set<std::string> visited;
    convoy::Context ctx;
    bool stopped = false;
    auto visit = [&](auto& self, const Ref<Thrift>& t) -> void {
      if (stopped || !t || visited.count(t->Filename) != 0) return;
      visited.insert(t->Filename);
      for (const auto& inc : t->Includes) {
        if (inc) self(self, inc->Reference);
      }
      // A caller that closes the channel early ends the walk.
      if (!stopped && ch.Send(ctx, t)) stopped = true;
    };
    visit(visit, root);
    ch.Close();
  }).detach();
  return ch;
}

std::string Indent(std::string_view text, std::string_view prefix) {
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    out += prefix;
    if (nl == std::string_view::npos) {
      out += text.substr(start);
      return out;
    }
    out += text.substr(start, nl - start + 1);
    start = nl + 1;
  }
}

std::string ConstValue::String() const {
  const ConstTypedValue* tv = TypedValue.get();
  std::string body;
  switch (Type) {
    case ConstType::ConstDouble: {
      char buf[512];
      std::snprintf(buf, sizeof buf, "%f", tv ? tv->GetDouble() : 0.0);
      body = buf;
      break;
    }
    case ConstType::ConstInt: body = std::to_string(tv ? tv->GetInt() : 0); break;
    case ConstType::ConstLiteral:
      body = '"';
      body += tv ? tv->GetLiteral() : std::string();
      body += '"';
      break;
    case ConstType::ConstIdentifier: body = tv ? tv->GetIdentifier() : std::string(); break;
    case ConstType::ConstList: {
      if (!tv || tv->GetList().empty()) return "{}";
      body.assign(1, '[');
      for (const auto& v : tv->GetList()) {
        body += '\n';
        body += Indent(parser::String(v), "  ");
      }
      body += "\n]";
      break;
    }
    case ConstType::ConstMap: {
      if (!tv || tv->GetMap().empty()) return "{}";
      body.assign(1, '{');
      for (const auto& kv : tv->GetMap()) {
        std::string k = kv ? parser::String(kv->Key) : "<nil>";
        std::string v = kv ? parser::String(kv->Value) : "<nil>";
        body += '\n';
        body += Indent(k.append(": ").append(v), "  ");
      }
      body += "\n}";
      break;
    }
    default:
      return meta::RecordString(ConstValueRecord(), this, "ConstValue");
  }
  return parser::String(Type) + "(" + body + ")";
}

std::string Type::String() const {
  if (Name == "map") return "map<" + parser::String(KeyType) + "," + parser::String(ValueType) + ">";
  if (Name == "set") return "set<" + parser::String(ValueType) + ">";
  if (Name == "list") return "list<" + parser::String(ValueType) + ">";
  return Name;
}

}  // namespace idlcraft::parser
