#include "api/scanner.h"

namespace convoy::api {

// Only the store's own listing exists so far: every setting lists the store.
std::unique_ptr<Scanner> NewScanner(Operator*, const std::shared_ptr<server::model::ScannerInfo>&) { return nullptr; }

}  // namespace convoy::api
