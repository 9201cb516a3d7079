// Field access tables and structure descriptions of the syntax tree records,
// registered with the structure registry at start-up so that whole trees can
// be written and read in the Thrift binary protocol.
//
//   auto s = idlcraft::meta::AsStruct(tree.get());          // a parser::Thrift
//   CONVOY_TRY((*s)->Write(ctx, proto));
//   auto back = idlcraft::parser::NewThrift();
//   CONVOY_TRY(idlcraft::meta::Unmarshal(bytes, back.get()));
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lib/idlcraft/meta/record.h"

namespace idlcraft::parser {

const meta::RecordType& ThriftRecord();
const meta::RecordType& IncludeRecord();
const meta::RecordType& NamespaceRecord();
const meta::RecordType& TypedefRecord();
const meta::RecordType& ConstantRecord();
const meta::RecordType& EnumRecord();
const meta::RecordType& EnumValueRecord();
const meta::RecordType& StructLikeRecord();
const meta::RecordType& FieldRecord();
const meta::RecordType& ServiceRecord();
const meta::RecordType& FunctionRecord();
const meta::RecordType& TypeRecord();
const meta::RecordType& ReferenceRecord();
const meta::RecordType& AnnotationRecord();
const meta::RecordType& ConstValueRecord();
const meta::RecordType& ConstTypedValueRecord();
const meta::RecordType& MapConstValueRecord();
const meta::RecordType& ConstValueExtraRecord();

// The encoded description of every syntax tree record, in registration order
// (record name, bytes of one StructMeta in the binary protocol).
const std::vector<std::pair<std::string, std::vector<uint8_t>>>& SyntaxTreeDescriptions();

// Registers the eighteen records once; runs at start-up and is idempotent.
void RegisterSyntaxTree();

}  // namespace idlcraft::parser
