#include "lib/idlcraft/meta/registry.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <unordered_map>

#include "lib/idlcraft/meta/binary_protocol.h"
#include "lib/idlcraft/meta/transport.h"

namespace idlcraft::meta {

const convoy::Error ErrNestingTooDeep = convoy::Error::New("records nest too deep");

void Fatal(const std::string& msg) {
  std::fprintf(stderr, "fatal: %s\n", msg.c_str());
  std::fflush(stderr);
  std::abort();
}

std::string TypeNameOf(std::type_index type) {
  int status = 0;
  char* dem = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string out = (status == 0 && dem != nullptr) ? dem : type.name();
  std::free(dem);
  return out;
}

std::string RecordString(const RecordType& rt, const void* rec, std::string_view shortName) {
  if (rec == nullptr) return "<nil>";
  std::string out(shortName);
  out += "({";
  for (size_t i = 0; i < rt.fields.size(); ++i) {
    if (i > 0) out += " ";
    out += rt.fields[i]->Name();
    out += ":";
    rt.fields[i]->Print(rec, out);
  }
  out += "})";
  return out;
}

namespace {

std::shared_ptr<TypeMeta> typeMeta(TTypeID id, std::shared_ptr<TypeMeta> key = nullptr,
                                   std::shared_ptr<TypeMeta> value = nullptr) {
  auto t = NewTypeMeta();
  t->TypeID = id;
  t->KeyType = std::move(key);
  t->ValueType = std::move(value);
  return t;
}

std::shared_ptr<FieldMeta> fieldMeta(int16_t id, const char* name, TRequiredness req, std::shared_ptr<TypeMeta> t) {
  auto f = NewFieldMeta();
  f->FieldID = id;
  f->Name = name;
  f->Requiredness = req;
  f->FieldType = std::move(t);
  return f;
}

using Registry = std::unordered_map<std::type_index, std::unique_ptr<StructEntry>>;

void addBootstrap(Registry& reg, const RecordType& rt, const char* name,
                  std::vector<std::shared_ptr<FieldMeta>> fields) {
  auto e = std::make_unique<StructEntry>();
  e->meta.Name = name;
  e->meta.Category = "struct";
  e->meta.Fields = std::move(fields);
  e->access = &rt;
  e->refName = "*" + rt.typeName;
  reg.emplace(rt.type, std::move(e));
}

// The registry starts with the three description records, built directly so
// that every later registration can decode its description through them.
Registry& registry() {
  static Registry* reg = [] {
    auto* r = new Registry();
    constexpr auto REQ = TRequiredness::REQUIRED;
    constexpr auto OPT = TRequiredness::OPTIONAL;
    addBootstrap(*r, TypeMetaRecord(), "TypeMeta",
                 {fieldMeta(1, "type_id", REQ, typeMeta(TTypeID::I32)),
                  fieldMeta(2, "key_type", OPT, typeMeta(TTypeID::STRUCT)),
                  fieldMeta(3, "value_type", OPT, typeMeta(TTypeID::STRUCT))});
    addBootstrap(*r, FieldMetaRecord(), "FieldMeta",
                 {fieldMeta(1, "field_id", REQ, typeMeta(TTypeID::I16)),
                  fieldMeta(2, "name", REQ, typeMeta(TTypeID::STRING)),
                  fieldMeta(3, "requiredness", REQ, typeMeta(TTypeID::I32)),
                  fieldMeta(4, "field_type", REQ, typeMeta(TTypeID::STRUCT))});
    addBootstrap(*r, StructMetaRecord(), "StructMeta",
                 {fieldMeta(1, "name", REQ, typeMeta(TTypeID::STRING)),
                  fieldMeta(2, "category", REQ, typeMeta(TTypeID::STRING)),
                  fieldMeta(3, "fields", REQ, typeMeta(TTypeID::LIST, nullptr, typeMeta(TTypeID::STRUCT)))});
    return r;
  }();
  return *reg;
}

convoy::Error wrapf(const std::string& text, const convoy::Error& cause) {
  return convoy::Error::Make(text + ": " + cause.Text(), cause);
}

}  // namespace

const StructEntry* LookupEntry(std::type_index type) {
  Registry& reg = registry();
  auto it = reg.find(type);
  return it == reg.end() ? nullptr : it->second.get();
}

std::shared_ptr<void> NewRecord(const StructEntry& e) { return e.access->create(); }
const std::string& EntryTypeName(const StructEntry& e) { return e.refName; }

void RegisterStruct(const RecordType& access, std::span<const uint8_t> description) {
  Registry& reg = registry();
  if (reg.count(access.type) != 0) Fatal("already registered: func() *" + access.typeName);
  auto e = std::make_unique<StructEntry>();
  e->access = &access;
  e->refName = "*" + access.typeName;
  convoy::Error err = Unmarshal(description, &e->meta);
  if (err) Fatal(err.Text());
  if (e->meta.Fields.size() != access.fields.size()) {
    Fatal("description of " + e->refName + " lists " + std::to_string(e->meta.Fields.size()) +
          " fields, the record has " + std::to_string(access.fields.size()));
  }
  reg.emplace(access.type, std::move(e));
}

convoy::Error ReadRecord(const convoy::Context& ctx, Protocol& p, const StructEntry& e, void* rec, int depth) {
  const std::string& name = e.refName;
  if (depth > kMaxReadDepth) return wrapf(name + " read struct begin", ErrNestingTooDeep);
  const auto& fields = e.meta.Fields;
  std::map<int16_t, size_t> required;
  for (size_t k = 0; k < fields.size(); ++k) {
    if (fields[k] && fields[k]->Requiredness == TRequiredness::REQUIRED) required.emplace(fields[k]->FieldID, k);
  }
  if (auto r = p.ReadStructBegin(ctx); !r) return wrapf(name + " read struct begin", r.error());
  for (;;) {
    auto header = p.ReadFieldBegin(ctx);
    if (!header) return wrapf(name + " read field begin", header.error());
    if (header->type == TTypeID::STOP) {
      if (convoy::Error err = p.ReadStructEnd(ctx)) return wrapf(name + " read struct end", err);
      if (!required.empty()) {
        return convoy::Error::New(name + " required field " + fields[required.begin()->second]->Name +
                                  " is not set");
      }
      return {};
    }
    size_t k = 0;
    for (; k < fields.size(); ++k) {
      const auto& f = fields[k];
      if (f && f->FieldID == header->id && f->FieldType && f->FieldType->TypeID == header->type) break;
    }
    if (k == fields.size()) {
      if (convoy::Error err = p.Skip(ctx, header->type)) {
        return wrapf(name + " skip " + String(header->type), err);
      }
      continue;
    }
    if (convoy::Error err = e.access->fields[k]->Read(ctx, p, *fields[k]->FieldType, rec, depth)) {
      return wrapf(name + " read field " + std::to_string(k), err);
    }
    if (convoy::Error err = p.ReadFieldEnd(ctx)) return wrapf(name + " read field " + std::to_string(k) + " end", err);
    required.erase(header->id);
  }
}

const convoy::Error ErrCyclicRecord = convoy::Error::New("record refers back to itself");

convoy::Error WriteRecord(const convoy::Context& ctx, Protocol& p, const StructEntry& e, const void* rec) {
  // Records on the path being written: a graph that leads back to one of them
  // (trees linked through an include cycle) fails instead of recursing for ever.
  thread_local std::vector<const void*> path;
  const std::string& name = e.refName;
  if (rec != nullptr) {
    for (const void* r : path) {
      if (r == rec) return wrapf(name + " write struct begin", ErrCyclicRecord);
    }
  }
  path.push_back(rec);
  struct Pop {
    ~Pop() { path.pop_back(); }
  } pop;
  const auto& fields = e.meta.Fields;
  const auto& access = e.access->fields;
  if (e.meta.Category == "union" && rec != nullptr) {
    int set = 0;
    for (size_t k = 0; k < access.size(); ++k) set += access[k]->IsZero(rec) ? 0 : 1;
    if (set != 1) {
      return convoy::Error::New(name + " write union: exactly one field must be set (" + std::to_string(set) +
                                " set)");
    }
  }
  if (convoy::Error err = p.WriteStructBegin(ctx, e.meta.Name)) return wrapf(name + " write struct begin", err);
  if (rec != nullptr) {
    for (size_t k = 0; k < fields.size(); ++k) {
      const FieldMeta& f = *fields[k];
      if (f.Requiredness == TRequiredness::OPTIONAL && access[k]->IsZero(rec)) continue;
      convoy::Error err = p.WriteFieldBegin(ctx, f.Name, f.FieldType->TypeID, f.FieldID);
      if (!err) err = access[k]->Write(ctx, p, *f.FieldType, rec);
      if (!err) err = p.WriteFieldEnd(ctx);
      if (err) return wrapf(name + " write field " + std::to_string(k), err);
    }
  }
  if (convoy::Error err = p.WriteFieldStop(ctx)) return wrapf(name + " write field stop", err);
  if (convoy::Error err = p.WriteStructEnd(ctx)) return wrapf(name + " write struct end", err);
  return {};
}

convoy::Error Instance::Read(const convoy::Context& ctx, Protocol& p) { return ReadRecord(ctx, p, *entry_, rec_, 0); }
convoy::Error Instance::Write(const convoy::Context& ctx, Protocol& p) { return WriteRecord(ctx, p, *entry_, rec_); }

convoy::Result<std::unique_ptr<Struct>> AsStruct(std::type_index type, void* rec) {
  const StructEntry* e = LookupEntry(type);
  if (e == nullptr) return convoy::Unexpected(convoy::Error::New("unregistered type: " + TypeNameOf(type)));
  return std::unique_ptr<Struct>(std::make_unique<Instance>(*e, rec));
}

convoy::Error Unmarshal(std::span<const uint8_t> bytes, std::type_index type, void* rec) {
  CONVOY_ASSIGN_OR_RETURN(std::unique_ptr<Struct> s, AsStruct(type, rec));
  MemoryTransport mem(bytes);
  BinaryProtocol proto(mem);
  return s->Read(convoy::Context(), proto);
}

}  // namespace idlcraft::meta
