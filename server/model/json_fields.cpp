#include "server/model/json_fields.h"

namespace convoy::server::model {

Result<nlohmann::json> ParseJson(std::string_view text) {
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return Unexpected(Error::New(e.what()));
  }
}

}  // namespace convoy::server::model
