#include "api/file_bucket_walk.h"

#include <algorithm>

namespace convoy::api {
namespace {

// The file-system cleaning of a level: repeated "/" collapse and the
// trailing "/" goes ("" stays ".", as a path would).
std::string cleanPath(const std::string& p) {
  std::string out;
  for (char c : p) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out.empty() ? "." : out;
}

// The directory part of a cleaned path: up to and including its last "/".
std::string dirPart(const std::string& p) {
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

}  // namespace

bool needFilter(const ObjectEntry& e, const ReqListObjects& req) {
  if (req.Suffix && !req.Suffix->empty() &&
      (e.Key.size() < req.Suffix->size() || e.Key.compare(e.Key.size() - req.Suffix->size(), std::string::npos,
                                                          *req.Suffix) != 0))
    return true;
  if (!e.Key.empty() && e.Key.back() == '/') return false;
  if (req.BeginTime && e.Mtime < *req.BeginTime) return true;
  if (req.EndTime && e.Mtime > *req.EndTime) return true;
  return false;
}

OpResult<std::vector<ObjectEntry>> deepScan(const std::string& level, const std::string& marker, int32_t count,
                                            const ReqListObjects& req, const LevelLister& lister) {
  std::vector<ObjectEntry> out;
  std::string from = marker;
  int32_t remaining = count;
  // A reply that comes back cut is continued from where it stopped, so the
  // level is listed to its end before the walk moves on.
  while (true) {
    auto page = lister(level, from, remaining, req);
    if (!page) return std::unexpected(page.error());
    std::vector<fbObjectEntry>& entries = page->entries;
    std::string greatest;
    for (const fbObjectEntry& e : entries) greatest = std::max(greatest, e.entry.Key);
    // A continuation never yields what came before its marker again.
    if (!from.empty() && from != marker) {
      std::erase_if(entries, [&](const fbObjectEntry& e) { return e.entry.Key <= from; });
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const fbObjectEntry& a, const fbObjectEntry& b) { return a.entry.Key < b.entry.Key; });
    for (fbObjectEntry& e : entries) {
      if (remaining <= 0) break;
      if (e.isCommonPrefix) {
        auto nested = deepScan(e.entry.Key, "", remaining, req, lister);
        if (!nested) return nested;
        if (!nested->empty()) {
          remaining -= static_cast<int32_t>(nested->size());
          for (ObjectEntry& n : *nested) out.push_back(std::move(n));
        } else if (!needFilter(e.entry, req)) {
          out.push_back(std::move(e.entry));
          --remaining;
        }
      } else if (!needFilter(e.entry, req)) {
        out.push_back(std::move(e.entry));
        --remaining;
      }
    }
    if (remaining <= 0 || !page->truncated) break;
    std::string next = page->nextMarker.empty() ? greatest : page->nextMarker;
    if (next.empty() || next <= from) break;  // no progress possible
    from = next;
  }
  return out;
}

OpResult<RespListObjects> ListObjectsOfFileBucket(const ReqListObjects& req, const LevelLister& lister) {
  const std::string prefix = req.Prefix.value_or("");
  std::string level = (req.Prefix && req.Marker.empty()) ? *req.Prefix : dirPart(req.Marker);
  // A prefix that does not end at a "/" (say "ab") is a level of its own: the
  // walk never starts or climbs above it, or it would list keys outside the
  // prefix, or stop before the prefix's later directories.
  if (level.size() < prefix.size()) level = prefix;
  std::string marker = req.Marker;
  RespListObjects resp;
  while (true) {
    const int32_t want = req.MaxKeys - static_cast<int32_t>(resp.Keys.size());
    auto got = deepScan(level, marker, want, req, lister);
    if (!got) return std::unexpected(got.error());
    for (ObjectEntry& e : *got) resp.Keys.push_back(std::move(e));
    if (static_cast<int64_t>(resp.Keys.size()) >= req.MaxKeys) {
      resp.IsTruncated = true;
      break;
    }
    if (level.empty() || (req.Prefix && level == *req.Prefix)) break;
    const std::string cleaned = cleanPath(level);
    std::string next = dirPart(cleaned);
    if (cleaned == next || cleaned == "/") next = prefix;
    if (next.size() < prefix.size()) next = prefix;
    marker = level;
    level = next;
  }
  return resp;
}

}  // namespace convoy::api
