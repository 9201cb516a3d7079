// Thrift type identifiers, message types and requiredness, with their names
// and their conversion to and from SQL column values.
//
//   idlcraft::meta::TTypeID t = idlcraft::meta::TTypeID::LIST;
//   std::string name = idlcraft::meta::String(t);   // "LIST"
#pragma once

#include <cstdint>
#include <string>

#include "lib/idlcraft/meta/sql_value.h"
#include "lib/platform/error.h"

namespace idlcraft::meta {

// The Thrift type identifier. Any 64-bit number may be held; numbers outside
// the table print as "<UNSET>".
enum class TTypeID : int64_t {
  STOP = 0,
  VOID = 1,
  BOOL = 2,
  BYTE = 3,
  DOUBLE = 4,
  I16 = 6,
  I32 = 8,
  I64 = 10,
  STRING = 11,
  STRUCT = 12,
  MAP = 13,
  SET = 14,
  LIST = 15,
  UTF8 = 16,
  UTF16 = 17,
};

enum class TMessageType : int64_t {
  INVALID_MESSAGE_TYPE = 0,
  CALL = 1,
  REPLY = 2,
  EXCEPTION = 3,
  ONEWAY = 4,
};

enum class TRequiredness : int64_t {
  DEFAULT = 0,
  REQUIRED = 1,
  OPTIONAL = 2,
};

std::string String(TTypeID v);
std::string String(TMessageType v);
std::string String(TRequiredness v);

// Sets the enumeration from a column value read as a nullable 64-bit integer:
// NULL gives 0; an integer or its decimal text gives that number (no range
// check); anything else gives 0 and the conversion's error.
convoy::Error Scan(TTypeID& v, const SqlValue& src);
convoy::Error Scan(TMessageType& v, const SqlValue& src);
convoy::Error Scan(TRequiredness& v, const SqlValue& src);

// The enumeration as a 64-bit integer column value; NULL for a null reference.
SqlValue Value(const TTypeID* v);
SqlValue Value(const TMessageType* v);
SqlValue Value(const TRequiredness* v);

}  // namespace idlcraft::meta
