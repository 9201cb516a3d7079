// JSON bodies of the Nox client: input records encoded compactly with their
// MD5 for "Content-MD5", and reply bodies decoded into output records with
// keys matched exactly, else without regard to case (unknown keys ignored).
//
//   // A record supplies its encoder and decoder next to its type:
//   void to_json(nlohmann::json& j, const DeleteMultiObjectsInput& in);
//   nox::Error decodeJSON(const nlohmann::json& j, DeleteMultiObjectsOutput& out);
//
//   CONVOY_ASSIGN_OR_RETURN(auto body, nox::marshalInput("DeleteMultiObjectsInput", in));
//   CONVOY_TRY(nox::marshalOutput(info.RequestID, *resp.Body, out));
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/objstore/v2/errors.h"
#include "lib/objstore/v2/stream.h"

namespace nox {

struct MarshaledInput {
  std::string body;
  std::string contentMD5;  // standard base64 of the MD5 digest
};

// The member `name` of an object: exact match first, else case-insensitive.
const nlohmann::json* jsonMember(const nlohmann::json& obj, std::string_view name);
// Typed members; a missing or null member leaves the target unchanged, a
// member of another type is a decoding error.
Error jsonText(const nlohmann::json& obj, std::string_view name, std::string& out);
Error jsonInt(const nlohmann::json& obj, std::string_view name, int64_t& out);
Error jsonUint(const nlohmann::json& obj, std::string_view name, uint64_t& out);
Error jsonBool(const nlohmann::json& obj, std::string_view name, bool& out);

std::string base64MD5(std::string_view data);
// Compact JSON with '<', '>' and '&' written as \u003c, \u003e, \u0026.
std::string compactJSON(const nlohmann::json& doc);

template <typename T>
Result<MarshaledInput> marshalInput(std::string_view /*label*/, const T& input) {
  std::string body;
  try {
    nlohmann::json j = input;
    body = compactJSON(j);
  } catch (const std::exception&) {
    return convoy::Unexpected(ErrSerialization);
  }
  std::string md5 = base64MD5(body);
  return MarshaledInput{std::move(body), std::move(md5)};
}

// Reads and parses a reply body; errors are server errors carrying the request id.
Result<nlohmann::json> readJSONBody(const std::string& requestID, ReadCloser& body);

template <typename T>
Error marshalOutput(const std::string& requestID, ReadCloser& body, T& output) {
  CONVOY_ASSIGN_OR_RETURN(nlohmann::json doc, readJSONBody(requestID, body));
  if (Error err = decodeJSON(doc, output)) {
    RequestInfo info;
    info.RequestID = requestID;
    return newNoxServerError(err.Text(), std::move(info));
  }
  return {};
}

}  // namespace nox
