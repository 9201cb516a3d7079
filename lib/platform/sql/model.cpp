#include "lib/platform/sql/model.h"

namespace convoy::sql {

const ColumnDef* ModelBase::Find(std::string_view column) const {
  for (const auto& c : cols_)
    if (c.name == column) return &c;
  return nullptr;
}

const ColumnDef* ModelBase::Primary() const {
  for (const auto& c : cols_)
    if (c.opts.primary) return &c;
  return nullptr;
}

}  // namespace convoy::sql
