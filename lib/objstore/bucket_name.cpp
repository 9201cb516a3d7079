#include "lib/objstore/bucket_name.h"

namespace objstore {
namespace {

const convoy::Error kBadLength = convoy::Error::New("invalid bucket name, the length must be [3, 63]");
const convoy::Error kBadCharset = convoy::Error::New("invalid bucket name, the character set is illegal");
const convoy::Error kBadEnds =
    convoy::Error::New("invalid bucket name, the bucket name can be neither starting with '-' nor ending with '-'");

}  // namespace

convoy::Error IsValidBucketName(std::string_view name) {
  if (name.size() < 3 || name.size() > 63) return kBadLength;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return kBadCharset;
  }
  if (name.front() == '-' || name.back() == '-') return kBadEnds;
  return {};
}

}  // namespace objstore
