// Building the listing source of a task whose objects are not listed from the
// store itself (tables, arrays, list files, inventories).
#pragma once

#include <memory>

#include "api/operator.h"
#include "server/model/endpoint.h"

namespace convoy::api {

// The scanner of the settings for operator `op`; none for a plain prefix
// listing (no settings, or the type "none").
std::unique_ptr<Scanner> NewScanner(Operator* op, const std::shared_ptr<server::model::ScannerInfo>& info);

}  // namespace convoy::api
