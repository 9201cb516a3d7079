#include "lib/platform/http/body.h"

#include <algorithm>
#include <cstring>

namespace convoy::http {

Result<size_t> StringReader::Read(std::span<char> buf) {
  const size_t n = std::min(buf.size(), data_.size() - pos_);
  std::memcpy(buf.data(), data_.data() + pos_, n);
  pos_ += n;
  return n;
}

Result<std::string> ReadAll(Reader& r, size_t limit) {
  std::string out;
  char buf[64 * 1024];
  while (true) {
    CONVOY_ASSIGN_OR_RETURN(size_t n, r.Read(buf));
    if (n == 0) return out;
    if (out.size() + n > limit) return Unexpected(Error::New("http: body exceeds " + std::to_string(limit) + " bytes"));
    out.append(buf, n);
  }
}

}  // namespace convoy::http
