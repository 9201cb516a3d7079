// The streaming JSON writer and pull reader under the generated messages'
// JSON form. The writer produces the API's exact text (escapes of
// json_stream.cpp); the reader walks one body without building a tree, so a
// message decodes straight into its record.
//
//   JsonWriter w;
//   w.BeginObject(); w.Key("BucketName"); w.String("b"); w.EndObject();
//   JsonReader r(R"({"BucketName":"b"})");
//   CONVOY_TRY(r.BeginObject());
//   std::string key;
//   while (true) { auto more = r.NextKey(key); ... r.Skip(); }
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/platform/error.h"

namespace brisk::bthrift {

class JsonWriter {
 public:
  // Writes `s` as a JSON string: quote and backslash escaped with a
  // backslash; \n, \r, \t; other bytes below 0x20 as \u00xx; "<", ">" and
  // "&" as \u003c, \u003e, \u0026; U+2028 and U+2029 as \u2028 and \u2029;
  // each byte that does not begin a valid UTF-8 sequence as \ufffd.
  void String(std::string_view s);
  void Int(int64_t v);
  void Double(double v);
  void Bool(bool v) { out_ += v ? "true" : "false"; }
  void Null() { out_ += "null"; }
  void BeginObject() {
    out_ += '{';
    first_ = true;
  }
  void EndObject() {
    out_ += '}';
    first_ = false;
  }
  void BeginArray() {
    out_ += '[';
    first_ = true;
  }
  void EndArray() {
    out_ += ']';
    first_ = false;
  }
  // A member key (with the separating comma when one is due).
  void Key(std::string_view k) {
    Comma();
    String(k);
    out_ += ':';
    first_ = true;
  }
  // Before an array element.
  void Element() { Comma(); }
  // After a value written through Key or Element: the next one needs a comma.
  void Done() { first_ = false; }

  std::string& Text() { return out_; }

 private:
  void Comma() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  std::string out_;
  bool first_ = true;
};

class JsonReader {
 public:
  enum Kind { kObject, kArray, kString, kNumber, kTrue, kFalse, kNull, kEnd, kBad };

  // Nesting deeper than this is refused rather than followed.
  static constexpr int kMaxDepth = 10000;

  explicit JsonReader(std::string_view text) : s_(text) {}

  // The kind of the next value (blanks skipped); nothing consumed.
  Kind Peek();
  // Reads the next value of that kind; a value of another kind is an error.
  convoy::Error ReadString(std::string& out);
  // The number's text, checked against the JSON grammar.
  convoy::Error ReadNumber(std::string_view& token);
  convoy::Error ReadBool(bool& v);
  convoy::Error ReadNull();
  convoy::Error BeginObject();
  // The next member's key (unescaped), or false at the end of the object.
  convoy::Result<bool> NextKey(std::string& key);
  convoy::Error BeginArray();
  // Whether another element follows, or false at the end of the array.
  convoy::Result<bool> NextElement();
  // Skips one whole value of any kind.
  convoy::Error Skip();
  // Only blanks may follow the value read.
  convoy::Error Finish();

  // "json: cannot unmarshal <kind> into a value of type <want>".
  convoy::Error TypeError(std::string_view want);
  convoy::Error SyntaxError(std::string_view what) const;

 private:
  void blanks();
  convoy::Error expect(char c);
  convoy::Error enter();

  std::string_view s_;
  size_t pos_ = 0;
  int depth_ = 0;
  bool firstInContainer_ = false;
};

// Reads an integer token (no fraction, no exponent) into [lo, hi].
convoy::Error ParseJsonInt(std::string_view token, int64_t lo, int64_t hi, int64_t& out);

}  // namespace brisk::bthrift
