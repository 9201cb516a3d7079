#include "lib/idlcraft/semantic/resolver.h"

#include <set>
#include <string_view>
#include <unordered_map>

#include "lib/idlcraft/parser/peg.h"

namespace idlcraft::semantic {

using parser::Category;
using parser::ConstType;
using parser::Ref;
using parser::Thrift;

namespace {

// Failures that end a tree's resolution with their own text only, without
// the context that returned failures gain on their way up.
const std::string kRaised = "idlcraft.semantic.raised";

std::string q(std::string_view s) { return parser::Quote(s); }

convoy::Error wrapf(const std::string& text, const convoy::Error& cause) {
  if (cause.Kind() == kRaised) return cause;
  return convoy::Error::Make(text + ": " + cause.Text(), cause);
}

convoy::Error fault(const std::string& what) { return convoy::Error::New("malformed tree: " + what); }

bool isTypeCategory(Category c) {
  return c == Category::Enum || c == Category::Struct || c == Category::Union || c == Category::Exception ||
         c == Category::Typedef;
}

struct TypedefPair {
  parser::Type* type;
  Thrift* ast;
  std::string name;
};

struct EnumFound {
  const parser::Enum* enm = nullptr;
  int index = -1;
};

// The enumeration a name stands for in a tree (following typedefs), with the
// include position it was reached through (-1 for the tree itself).
convoy::Result<EnumFound> getEnum(const Thrift* ast, const std::string& name, std::set<const void*>& seen) {
  const auto& names = ast->GetName2Category();
  auto it = names.find(name);
  if (it == names.end()) return EnumFound{};
  if (it->second == Category::Enum) {
    auto [e, ok] = ast->GetEnum(name);
    if (!ok) {
      return convoy::Unexpected(convoy::Error::WithKind(
          "expect " + q(name) + " to be an enum in " + q(ast->Filename) + ", not found", kRaised));
    }
    return EnumFound{e.get(), -1};
  }
  if (it->second == Category::Typedef) {
    auto [td, ok] = ast->GetTypedef(name);
    if (!ok) {
      return convoy::Unexpected(convoy::Error::WithKind(
          "expect " + q(name) + " to be an typedef in " + q(ast->Filename) + ", not found", kRaised));
    }
    if (!td->Type || !seen.insert(td.get()).second) return EnumFound{};  // a typedef cycle names nothing
    const parser::Type& target = *td->Type;
    if (target.Reference) {
      int idx = target.Reference->Index;
      if (idx >= 0 && static_cast<size_t>(idx) < ast->Includes.size() && ast->Includes[idx]->Reference) {
        CONVOY_ASSIGN_OR_RETURN(EnumFound inner, getEnum(ast->Includes[idx]->Reference.get(),
                                                         target.Reference->Name, seen));
        if (inner.enm != nullptr) return EnumFound{inner.enm, idx};
      }
    }
    return getEnum(ast, target.Name, seen);
  }
  return EnumFound{};
}

class Resolver {
 public:
  explicit Resolver(Thrift* ast) : ast_(ast) {}

  convoy::Error ResolveAST() {
    convoy::Error err = resolveAll();
    // A raised failure ends this tree with its own text; includers wrap it as usual.
    if (err && err.Kind() == kRaised) return convoy::Error::New(err.Text());
    return err;
  }

 private:
  convoy::Error resolveAll() {
    for (const auto& inc : ast_->Includes) {
      if (!inc) return fault("include without record");
      if (!inc->Reference) {
        return convoy::Error::New("reference " + q(inc->Path) + " of " + q(ast_->Filename) + " is not parsed");
      }
      if (convoy::Error err = ResolveSymbols(inc->Reference.get())) {
        return convoy::Error::Make("resolve include " + q(inc->Path) + ": " + err.Text(), err);
      }
    }
    CONVOY_TRY(RegisterNames());
    for (const auto& td : ast_->Typedefs) {
      if (!td || !td->Type) return fault("typedef without type");
      CONVOY_TRY(ResolveType(*td->Type));
    }
    for (const auto& c : ast_->Constants) {
      if (!c || !c->Type || !c->Value) return fault("constant without type or value");
      CONVOY_TRY(ResolveType(*c->Type));
      CONVOY_TRY(ResolveConstValue(*c->Value));
    }
    for (const auto& s : ast_->GetStructLikes()) {
      if (!s) return fault("struct-like without record");
      if (s->Category == "union") {
        for (const auto& f : s->Fields)
          if (f) f->Requiredness = parser::FieldType::Optional;
      }
      for (const auto& f : s->Fields) {
        if (!f) return fault("field without record");
        CONVOY_TRY(ResolveStructField(s->Name, *f));
      }
    }
    for (const auto& svc : ast_->Services) {
      if (!svc) return fault("service without record");
      for (const auto& fn : svc->Functions) {
        if (!fn) return fault("function without record");
        CONVOY_TRY(ResolveFunction(svc->Name, *fn));
      }
      CONVOY_TRY(ResolveBaseService(*svc));
    }
    return ResolveTypedefs();
  }

  convoy::Error AddName(const std::string& name, Category c) {
    auto& names = *ast_->Name2Category;
    if (names.count(name) != 0) {
      return convoy::Error::New(ast_->Filename + ": multiple definition of " + q(name));
    }
    names.emplace(name, c);
    return {};
  }

  convoy::Error RegisterNames() {
    for (const auto& td : ast_->Typedefs) CONVOY_TRY(AddName(td->Alias, Category::Typedef));
    for (const auto& c : ast_->Constants) CONVOY_TRY(AddName(c->Name, Category::Constant));
    for (const auto& e : ast_->Enums) {
      if (!e) return fault("enum without record");
      CONVOY_TRY(AddName(e->Name, Category::Enum));
    }
    for (const auto& s : ast_->GetStructLikes()) {
      if (!s) return fault("struct-like without record");
      Category c;
      if (s->Category == "struct") {
        c = Category::Struct;
      } else if (s->Category == "union") {
        c = Category::Union;
      } else if (s->Category == "exception") {
        c = Category::Exception;
      } else {
        break;  // an unknown kind stops the struct-likes here
      }
      CONVOY_TRY(AddName(s->Name, c));
    }
    for (const auto& svc : ast_->Services) {
      if (!svc) return fault("service without record");
      CONVOY_TRY(AddName(svc->Name, Category::Service));
    }
    return {};
  }

  convoy::Error ResolveType(parser::Type& t) {
    const auto& base = BaseTypeCategories();
    if (auto it = base.find(t.Name); it != base.end()) {
      t.Category = it->second;
      if (t.Name == "map") {
        if (!t.KeyType || !t.ValueType) return fault("map type without key or value type");
        CONVOY_TRY(ResolveType(*t.KeyType));
        return ResolveType(*t.ValueType);
      }
      if (t.Name == "list" || t.Name == "set") {
        if (!t.ValueType) return fault(t.Name + " type without element type");
        return ResolveType(*t.ValueType);
      }
      return {};
    }
    std::vector<std::string> parts = SplitType(t.Name);
    if (parts.empty()) return convoy::Error::New("invalid type name " + q(t.Name));
    if (parts.size() == 1) {
      const auto& names = *ast_->Name2Category;
      auto it = names.find(parts[0]);
      if (it == names.end()) return convoy::Error::New("undefined type: " + q(t.Name));
      if (!isTypeCategory(it->second)) {
        return convoy::Error::New("unexpected type category '" + parser::String(it->second) + "' of type '" +
                                  t.Name + "'");
      }
      if (it->second == Category::Typedef) {
        typedefs_.push_back({&t, ast_, parts[0]});
        t.IsTypedef = true;
      }
      t.Category = it->second;
      return {};
    }
    for (size_t i = 0; i < ast_->Includes.size(); ++i) {
      auto& inc = *ast_->Includes[i];
      if (IDLPrefix(inc.Path) != parts[0] || !inc.Reference) continue;
      const auto& names = inc.Reference->GetName2Category();
      auto it = names.find(parts[1]);
      if (it == names.end() || !isTypeCategory(it->second)) continue;
      if (it->second == Category::Typedef) {
        typedefs_.push_back({&t, inc.Reference.get(), parts[1]});
        t.IsTypedef = true;
      }
      t.Category = it->second;
      t.Reference = parser::NewReference();
      t.Reference->Name = parts[1];
      t.Reference->Index = static_cast<int32_t>(i);
      inc.Used = true;
      return {};
    }
    return convoy::Error::New("undefined type: " + q(t.Name));
  }

  convoy::Error ResolveStructField(const std::string& owner, parser::Field& f) {
    if (!f.Type) return fault("field " + q(f.Name) + " without type");
    if (convoy::Error err = ResolveType(*f.Type)) {
      return wrapf("resolve field " + q(f.Name) + " of " + q(owner), err);
    }
    if (f.Default) {
      if (convoy::Error err = ResolveConstValue(*f.Default)) {
        return wrapf("resolve default value of " + q(f.Name) + " of " + q(owner), err);
      }
    }
    return {};
  }

  convoy::Error ResolveFunction(const std::string& svc, parser::Function& fn) {
    if (!fn.Void) {
      if (!fn.FunctionType) return fault("function " + q(fn.Name) + " without result type");
      if (convoy::Error err = ResolveType(*fn.FunctionType)) {
        return wrapf("function " + q(fn.Name) + " of service " + q(svc), err);
      }
    }
    for (const auto& a : fn.Arguments) {
      if (!a || !a->Type) return fault("argument without type");
      if (convoy::Error err = ResolveType(*a->Type)) {
        return wrapf("resolve argument " + q(a->Name) + " of " + q(fn.Name) + " of " + q(svc), err);
      }
    }
    for (const auto& e : fn.Throws) {
      if (!e || !e->Type) return fault("exception field without type");
      if (convoy::Error err = ResolveType(*e->Type)) {
        return wrapf("resolve exception " + q(e->Name) + " of " + q(fn.Name) + " of " + q(svc), err);
      }
    }
    return {};
  }

  convoy::Error ResolveBaseService(parser::Service& svc) {
    std::vector<std::string> parts = SplitType(svc.Extends);
    auto notFound = [&] {
      return convoy::Error::New("base service " + q(svc.Extends) + " not found for " + q(svc.Name));
    };
    if (parts.empty()) return {};
    if (parts.size() == 1) {
      const auto& names = *ast_->Name2Category;
      auto it = names.find(parts[0]);
      if (it == names.end() || it->second != Category::Service) return notFound();
      return {};
    }
    for (size_t i = 0; i < ast_->Includes.size(); ++i) {
      auto& inc = *ast_->Includes[i];
      if (IDLPrefix(inc.Path) != parts[0] || !inc.Reference) continue;
      const auto& names = inc.Reference->GetName2Category();
      auto it = names.find(parts[1]);
      if (it == names.end() || it->second != Category::Service) continue;
      svc.Reference = parser::NewReference();
      svc.Reference->Name = parts[1];
      svc.Reference->Index = static_cast<int32_t>(i);
      inc.Used = true;
      return {};
    }
    return notFound();
  }

  convoy::Error ResolveConstValue(parser::ConstValue& v) {
    if (!v.TypedValue) return fault("constant value without value");
    auto& tv = *v.TypedValue;
    switch (v.Type) {
      case ConstType::ConstList:
        for (const auto& e : tv.GetList()) {
          if (!e) return fault("list element without value");
          CONVOY_TRY(ResolveConstValue(*e));
        }
        return {};
      case ConstType::ConstMap:
        for (const auto& kv : tv.GetMap()) {
          if (!kv || !kv->Key || !kv->Value) return fault("map entry without key or value");
          CONVOY_TRY(ResolveConstValue(*kv->Key));
          CONVOY_TRY(ResolveConstValue(*kv->Value));
        }
        return {};
      case ConstType::ConstIdentifier:
        break;
      default:
        return {};
    }
    const std::string& id = tv.GetIdentifier();
    if (id == "true" || id == "false") return {};
    std::vector<Ref<parser::ConstValueExtra>> found;
    std::vector<parser::Include*> used;
    auto extra = [&](bool isEnum, int index, const std::string& name, const std::string& sel) {
      auto e = parser::NewConstValueExtra();
      e->IsEnum = isEnum;
      e->Index = index;
      e->Name = name;
      e->Sel = sel;
      found.push_back(std::move(e));
    };
    const auto& names = *ast_->Name2Category;
    for (const auto& cand : SplitValue(id)) {
      if (cand.size() == 1) {
        auto it = names.find(cand[0]);
        if (it != names.end() && it->second == Category::Constant) extra(false, -1, cand[0], "");
      } else if (cand.size() == 2) {
        std::set<const void*> seen;
        CONVOY_ASSIGN_OR_RETURN(EnumFound e, getEnum(ast_, cand[0], seen));
        if (e.enm != nullptr) {
          for (const auto& ev : e.enm->Values)
            if (ev && ev->Name == cand[1]) extra(true, e.index, cand[1], cand[0]);
        }
        for (size_t i = 0; i < ast_->Includes.size(); ++i) {
          auto& inc = *ast_->Includes[i];
          if (IDLPrefix(inc.Path) != cand[0] || !inc.Reference) continue;
          const auto& inner = inc.Reference->GetName2Category();
          auto it = inner.find(cand[1]);
          if (it != inner.end() && it->second == Category::Constant) {
            extra(false, static_cast<int>(i), cand[1], cand[0]);
            used.push_back(&inc);
          }
        }
      } else if (cand.size() == 3) {
        for (size_t i = 0; i < ast_->Includes.size(); ++i) {
          auto& inc = *ast_->Includes[i];
          if (IDLPrefix(inc.Path) != cand[0] || !inc.Reference) continue;
          std::set<const void*> seen;
          CONVOY_ASSIGN_OR_RETURN(EnumFound e, getEnum(inc.Reference.get(), cand[1], seen));
          if (e.enm == nullptr) continue;
          bool any = false;
          for (const auto& ev : e.enm->Values) {
            if (ev && ev->Name == cand[2]) {
              extra(true, static_cast<int>(i), cand[2], cand[1]);
              any = true;
            }
          }
          if (any) used.push_back(&inc);
        }
      }
    }
    for (parser::Include* inc : used) inc->Used = true;
    if (found.empty()) return convoy::Error::New("undefined value: " + q(id));
    if (found.size() > 1) {
      return convoy::Error::New("ambiguous const value " + q(id) + " (" + std::to_string(found.size()) +
                                " possible explainations)");
    }
    v.Extra = found.front();
    return {};
  }

  // The typedef a pair names, looked up through a per-tree index (a linear
  // search per lookup made long typedef chains cubic).
  const parser::Typedef* lookupTypedef(const TypedefPair& p) {
    auto [it, fresh] = typedefIndex_.try_emplace(p.ast);
    if (fresh) {
      for (const auto& td : p.ast->Typedefs) {
        if (td) it->second.emplace(td->Alias, td.get());
      }
    }
    auto found = it->second.find(p.name);
    return found == it->second.end() ? nullptr : found->second;
  }

  // Gives every type that names a typedef the category at the end of its
  // chain. A chain is followed once, from its last link back, so the work is
  // linear in the number of typedefs; links on a cycle stay unresolved.
  convoy::Error ResolveTypedefs() {
    std::vector<TypedefPair> pending = std::move(typedefs_);
    std::vector<const parser::Type*> targets(pending.size());
    for (size_t i = 0; i < pending.size(); ++i) {
      const parser::Typedef* td = lookupTypedef(pending[i]);
      if (td == nullptr) {
        return convoy::Error::New("expected " + q(pending[i].name) + " in " + q(pending[i].ast->Filename) +
                                  " a typedef, not found");
      }
      if (!td->Type) return fault("typedef without type");
      targets[i] = td->Type.get();
    }
    std::unordered_map<const parser::Type*, size_t> pairOf;
    for (size_t i = 0; i < pending.size(); ++i) pairOf.emplace(pending[i].type, i);

    enum : uint8_t { kUnseen, kOnPath, kDone };
    std::vector<uint8_t> state(pending.size(), kUnseen);
    std::vector<size_t> path;
    for (size_t start = 0; start < pending.size(); ++start) {
      path.clear();
      for (size_t k = start; state[k] == kUnseen;) {
        state[k] = kOnPath;
        path.push_back(k);
        if (targets[k]->Category != Category::Typedef) break;
        auto next = pairOf.find(targets[k]);
        if (next == pairOf.end()) break;
        k = next->second;
      }
      for (auto it = path.rbegin(); it != path.rend(); ++it) {
        if (targets[*it]->Category != Category::Typedef) pending[*it].type->Category = targets[*it]->Category;
        state[*it] = kDone;
      }
    }

    std::string list;
    for (const auto& p : pending) {
      if (p.type->Category != Category::Typedef) continue;
      if (!list.empty()) list += ", ";
      list += q(p.type->Name) + " in " + q(p.ast->Filename);
    }
    if (!list.empty()) return convoy::Error::New("typedefs can not be resolved: " + list);
    return {};
  }

  Thrift* ast_;
  std::vector<TypedefPair> typedefs_;
  std::unordered_map<const Thrift*, std::unordered_map<std::string_view, const parser::Typedef*>> typedefIndex_;
};

}  // namespace

const std::map<std::string, Category, std::less<>>& BaseTypeCategories() {
  static const std::map<std::string, Category, std::less<>> table = {
      {"bool", Category::Bool},     {"byte", Category::Byte},     {"i8", Category::Byte},
      {"i16", Category::I16},       {"i32", Category::I32},       {"i64", Category::I64},
      {"double", Category::Double}, {"string", Category::String}, {"binary", Category::Binary},
      {"map", Category::Map},       {"list", Category::List},     {"set", Category::Set},
  };
  return table;
}

convoy::Error ResolveSymbols(Thrift* ast) {
  if (ast == nullptr) return convoy::Error::New("malformed tree: no tree");
  if (ast->Name2Category.has_value()) return {};
  ast->Name2Category.emplace();
  Resolver r(ast);
  return r.ResolveAST();
}

std::vector<std::string> SplitType(std::string_view name) {
  if (name.empty()) return {};
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {std::string(name)};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

std::vector<std::vector<std::string>> SplitValue(std::string_view name) {
  if (name.empty()) return {};
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {{std::string(name)}};
  std::vector<std::vector<std::string>> out;
  std::string_view head = name.substr(0, dot);
  std::string last(name.substr(dot + 1));
  out.push_back({std::string(head), last});
  size_t dot2 = head.rfind('.');
  if (dot2 != std::string_view::npos) {
    out.push_back({std::string(head.substr(0, dot2)), std::string(head.substr(dot2 + 1)), last});
  }
  return out;
}

std::string IDLPrefix(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = base.rfind('.');
  return std::string(dot == std::string_view::npos ? base : base.substr(0, dot));
}

}  // namespace idlcraft::semantic
