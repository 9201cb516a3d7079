// The syntax tree builder: walks the node tree of one successful parse and
// fills one `Thrift` record, in text order, with field ids, enum values,
// kept comments, annotations and constant values.
//
//   idlcraft::parser::Parser p;
//   p.Buffer = text; p.Thrift->Filename = "a.thrift";
//   CONVOY_TRY(p.Init());
//   CONVOY_TRY(p.Parse());
//   CONVOY_TRY(p.Build());           // p.Thrift now holds the tree
#pragma once

#include <string>
#include <vector>

#include "lib/idlcraft/parser/ast.h"
#include "lib/idlcraft/parser/peg.h"

namespace idlcraft::parser {

// Stands in a new field's ID until an id is read or assigned; an id written
// as this number counts as none.
inline constexpr int32_t kNoFieldID = -999999;

// One text parsed and built.
class Parser : public ThriftIDL {
 public:
  Parser() : Thrift(NewThrift()) {}

  Ref<parser::Thrift> Thrift;
  std::vector<std::string> IncludeDirs;  // kept for the caller; the builder does not read them

  // Builds `Thrift` from the parse; the first failure ends the build.
  convoy::Error Build();

 private:
  convoy::Error parseHeader(const node32* node);
  convoy::Error parseInclude(const node32* node);
  convoy::Error parseCppInclude(const node32* node);
  convoy::Error parseNamespace(const node32* node);
  convoy::Error parseDefinition(const node32* node);
  convoy::Error parseConst(const node32* node);
  convoy::Error parseTypedef(const node32* node);
  convoy::Error parseEnum(const node32* node);
  convoy::Error parseStructLike(const node32* node, pegRule rule, const char* category,
                                std::vector<Ref<StructLike>>& list);
  convoy::Error parseService(const node32* node);
  convoy::Result<Ref<Field>> parseField(const node32* node);
  convoy::Result<Ref<Function>> parseFunction(const node32* node);
  convoy::Result<std::vector<Ref<Field>>> parseThrows(const node32* node);
  convoy::Result<Ref<Type>> parseFieldType(const node32* node);
  convoy::Result<Ref<Type>> parseContainerType(const node32* node);
  convoy::Result<Ref<ConstValue>> parseConstValue(const node32* node);
  convoy::Result<Annotations> parseAnnotations(const node32* node);
  convoy::Result<std::string> parseReservedComments(const node32* node, pegRule rule);

  // The captured text found from `node` on (the node, its children, then its following siblings).
  std::string pegText(const node32* node) const;
  // The line (from 1) of a position in the parsed text.
  int32_t lineOf(uint32_t pos);

  parser::Annotations* annotations_ = nullptr;  // the definition built last
  std::string definitionReservedComment_;
  std::vector<uint32_t> newlines_;  // positions of the line breaks, filled on first use
  bool newlinesKnown_ = false;
};

// Appends `field`, first giving it the id after the last field's (or 1) when it has none.
void addField(std::vector<Ref<Field>>& list, Ref<Field> field);

// Reads an integer whose base follows its start ("0x" hex, "0o" or a leading 0
// octal, else decimal, a sign allowed on digits). On a value beyond 64 bits
// the result carries the largest value of its sign together with the error.
struct IntReading {
  int64_t value = 0;
  convoy::Error err;
};
IntReading ReadIntPrefix(std::string_view text);

}  // namespace idlcraft::parser
