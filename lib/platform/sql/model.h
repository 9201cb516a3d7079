// Records declared once as column descriptors: name, kind, size, default,
// primary/auto-increment, named indexes, with the functions that bind a
// record's fields to values and read them back.
//
//   struct Device { uint64_t id = 0; std::string serial; int64_t size = 0; std::string status; };
//   const sql::Model<Device> kDevice = sql::Model<Device>("device")
//       .Col("id", &Device::id, {.primary = true, .autoIncrement = true})
//       .Col("serial", &Device::serial, {.size = 64, .notNull = true})
//       .Col("size", &Device::size)
//       .Col("status", &Device::status, {.size = 16, .def = "'free'"})
//       .Index("idx_serial", {"serial"}, /*unique=*/true);
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "lib/platform/sql/value.h"

namespace convoy::sql {

enum class Kind { Int, Uint, Float, Bool, String, Bytes, Time };

struct ColumnOpts {
  std::optional<Kind> kind{};  // derived from the member type when absent
  int size = 0;               // characters of a string, bits of an integer (32 or 64)
  std::optional<std::string> def{};  // SQL literal of the declared default
  bool primary = false;
  bool autoIncrement = false;
  bool notNull = false;
  bool unique = false;
  bool autoCreateTime = false;  // set to the current time on insert when zero
  bool autoUpdateTime = false;  // set to the current time on insert and update
};

struct ColumnDef {
  std::string name;
  Kind kind = Kind::String;
  ColumnOpts opts;
};

struct IndexDef {
  std::string name;
  std::vector<std::string> columns;
  bool unique = false;
};

// The part of a record declaration that needs no record type.
class ModelBase {
 public:
  explicit ModelBase(std::string name) : name_(std::move(name)) {}
  virtual ~ModelBase() = default;
  // The record's own name (snake case); the table name follows the naming strategy.
  const std::string& Name() const { return name_; }
  // A fixed table name, "" when the naming strategy decides.
  const std::string& FixedTable() const { return table_; }
  const std::vector<ColumnDef>& Columns() const { return cols_; }
  const std::vector<IndexDef>& Indexes() const { return indexes_; }
  const ColumnDef* Find(std::string_view column) const;
  const ColumnDef* Primary() const;
  // Whether rows are soft-deleted: the record has a "deleted_at" column.
  bool SoftDelete() const { return Find("deleted_at") != nullptr; }

 protected:
  std::string name_;
  std::string table_;
  std::vector<ColumnDef> cols_;
  std::vector<IndexDef> indexes_;
};

namespace internal {
template <typename M>
struct MemberTraits {
  using Base = M;
  static constexpr bool optional = false;
};
template <typename M>
struct MemberTraits<std::optional<M>> {
  using Base = M;
  static constexpr bool optional = true;
};

template <typename M>
constexpr Kind kindOf() {
  if constexpr (std::is_same_v<M, bool>) return Kind::Bool;
  else if constexpr (std::is_floating_point_v<M>) return Kind::Float;
  else if constexpr (std::is_integral_v<M> && std::is_unsigned_v<M>) return Kind::Uint;
  else if constexpr (std::is_integral_v<M>) return Kind::Int;
  else return Kind::String;
}

template <typename M>
Value toValue(const M& m) {
  if constexpr (std::is_same_v<M, bool>) return int64_t{m ? 1 : 0};
  else if constexpr (std::is_floating_point_v<M>) return static_cast<double>(m);
  else if constexpr (std::is_integral_v<M>) return static_cast<int64_t>(m);
  else return std::string(m);
}

template <typename M>
void fromValue(M& m, const Value& v) {
  if constexpr (std::is_same_v<M, bool>) m = AsInt(v) != 0;
  else if constexpr (std::is_floating_point_v<M>) m = static_cast<M>(AsDouble(v));
  else if constexpr (std::is_integral_v<M>) m = static_cast<M>(AsInt(v));
  else m = AsString(v);
}
}  // namespace internal

template <typename T>
class Model : public ModelBase {
 public:
  struct Field {
    std::function<Value(const T&)> get;
    std::function<void(T&, const Value&)> set;
  };

  explicit Model(std::string name) : ModelBase(std::move(name)) {}

  // A fixed table name instead of the naming strategy's.
  Model& Table(std::string table) {
    table_ = std::move(table);
    return *this;
  }

  template <typename M>
  Model& Col(std::string name, M T::*member, ColumnOpts opts = {}) {
    using Tr = internal::MemberTraits<M>;
    using B = typename Tr::Base;
    ColumnDef c{std::move(name), opts.kind.value_or(internal::kindOf<B>()), opts};
    if (c.kind == Kind::Int && !opts.size) c.opts.size = sizeof(B) <= 4 ? 32 : 64;
    cols_.push_back(std::move(c));
    Field f;
    f.get = [member](const T& r) -> Value {
      if constexpr (Tr::optional) {
        const auto& o = r.*member;
        return o ? internal::toValue<B>(*o) : Value(Null{});
      } else {
        return internal::toValue<B>(r.*member);
      }
    };
    f.set = [member](T& r, const Value& v) {
      if constexpr (Tr::optional) {
        if (IsNull(v)) {
          (r.*member).reset();
        } else {
          B b{};
          internal::fromValue<B>(b, v);
          r.*member = b;
        }
      } else {
        internal::fromValue<B>(r.*member, v);
      }
    };
    fields_.push_back(std::move(f));
    return *this;
  }

  Model& Index(std::string name, std::vector<std::string> columns, bool unique = false) {
    indexes_.push_back({std::move(name), std::move(columns), unique});
    return *this;
  }

  const std::vector<Field>& Fields() const { return fields_; }
  // Index of a column in declaration order, -1 when absent.
  int FieldIndex(std::string_view column) const {
    for (size_t i = 0; i < cols_.size(); ++i)
      if (cols_[i].name == column) return static_cast<int>(i);
    return -1;
  }

 private:
  std::vector<Field> fields_;
};

}  // namespace convoy::sql
