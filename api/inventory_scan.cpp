#include "api/inventory_scan.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include <nlohmann/json.hpp>

#include "api/scanners.h"

namespace convoy::api {

// A data file's stream, gzip-decompressed while read (several members in a
// row are one stream), split into lines.
class InventoryReader {
 public:
  InventoryReader(std::unique_ptr<ReadCloser> src, std::string file) : src_(std::move(src)), file_(std::move(file)) {
    std::memset(&z_, 0, sizeof z_);
  }
  ~InventoryReader() { Reset(); }

  // Reads and checks the gzip header at once.
  Error Init() {
    if (inflateInit2(&z_, 15 + 16) != Z_OK) return Error::New("gzip: cannot start the decompressor");
    inited_ = true;
    // Decompress until some output or the end, so a bad header fails now.
    return fill();
  }

  void Reset() {
    if (inited_) inflateEnd(&z_);
    inited_ = false;
    if (src_) src_->Close();
    src_.reset();
  }

  const std::string& file() const { return file_; }

  // The next line without its ending; nullopt at the end.
  Result<std::optional<std::string>> next() {
    while (true) {
      const size_t lf = out_.find('\n', pos_);
      if (lf != std::string::npos) {
        if (lf - pos_ > kMaxListLine) return Unexpected(Error::New("inventory line too long"));
        std::string line = out_.substr(pos_, lf - pos_);
        pos_ = lf + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return std::optional<std::string>(std::move(line));
      }
      if (out_.size() - pos_ > kMaxListLine) return Unexpected(Error::New("inventory line too long"));
      if (done_) {
        if (pos_ >= out_.size()) return std::optional<std::string>();
        std::string line = out_.substr(pos_);
        pos_ = out_.size();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return std::optional<std::string>(std::move(line));
      }
      CONVOY_TRY(fill());
    }
  }

 private:
  // Adds decompressed bytes to out_ (or marks the end).
  Error fill() {
    if (pos_ > 0) {
      out_.erase(0, pos_);
      pos_ = 0;
    }
    const size_t before = out_.size();
    while (out_.size() == before && !done_) {
      if (z_.avail_in == 0) {
        CONVOY_ASSIGN_OR_RETURN(size_t n, src_->Read(std::span<char>(in_, sizeof in_)));
        if (n == 0) {
          if (memberOpen_) return Error::New("gzip: unexpected EOF");
          done_ = true;
          break;
        }
        z_.next_in = reinterpret_cast<Bytef*>(in_);
        z_.avail_in = static_cast<uInt>(n);
      }
      char buf[64 * 1024];
      z_.next_out = reinterpret_cast<Bytef*>(buf);
      z_.avail_out = sizeof buf;
      memberOpen_ = true;
      const int rc = inflate(&z_, Z_NO_FLUSH);
      out_.append(buf, sizeof buf - z_.avail_out);
      if (rc == Z_STREAM_END) {
        // The next member, if any, starts where this one ended.
        memberOpen_ = false;
        if (inflateReset(&z_) != Z_OK) return Error::New("gzip: cannot restart the decompressor");
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return Error::New(std::string("gzip: ") + (z_.msg ? z_.msg : "invalid data"));
      }
    }
    return {};
  }

  std::unique_ptr<ReadCloser> src_;
  std::string file_;
  z_stream z_;
  bool inited_ = false;
  bool memberOpen_ = false;
  bool done_ = false;
  char in_[64 * 1024];
  std::string out_;
  size_t pos_ = 0;
};

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A URL path segment: "%XX" is a byte, "+" stays.
Result<std::string> pathUnescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size() || hexDigit(s[i + 1]) < 0 || hexDigit(s[i + 2]) < 0) {
      return Unexpected(Error::New("invalid URL escape \"" + s.substr(i, std::min<size_t>(3, s.size() - i)) + "\""));
    }
    out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
    i += 2;
  }
  return out;
}

std::vector<std::string> splitComma(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (true) {
    size_t j = s.find(',', i);
    out.push_back(s.substr(i, j == std::string::npos ? std::string::npos : j - i));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return out;
}

std::string trimSpaces(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// Keys matched without regard to letter case.
const nlohmann::json* field(const nlohmann::json& obj, std::string_view name) {
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& k = it.key();
    if (k.size() == name.size() &&
        std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      return &*it;
  }
  return nullptr;
}

std::string textField(const nlohmann::json& obj, std::string_view name) {
  const nlohmann::json* f = field(obj, name);
  return f && f->is_string() ? f->get<std::string>() : std::string();
}

int64_t intField(const nlohmann::json& obj, std::string_view name) {
  const nlohmann::json* f = field(obj, name);
  return f && f->is_number_integer() ? f->get<int64_t>() : 0;
}

}  // namespace

std::pair<size_t, bool> SearchStrings(const std::vector<std::string>& list, const std::string& s) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == s) return {i, true};
  return {0, false};
}

InventoryScan::InventoryScan(Operator* op, std::string manifestFile) : op_(op), manifestFile_(std::move(manifestFile)) {}
InventoryScan::~InventoryScan() = default;

OpResult<RespHeadBucket> InventoryScan::HeadBucket(const ReqHeadBucket& req) {
  auto h = op_->HeadObject({.Bucket = req.Bucket, .Key = manifestFile_, .Retry = req.Retry});
  if (!h) return std::unexpected(h.error());
  return RespHeadBucket{};
}

void InventoryScan::resetReader() { curReader_.reset(); }

OpResult<bool> InventoryScan::getManifest(const std::string& bucket) {
  if (inventory_) return true;
  auto got = op_->GetObject({.Bucket = bucket, .Key = manifestFile_});
  if (!got) return std::unexpected(got.error());
  std::unique_ptr<ReadCloser> body = std::move(got->Body);
  if (!body) return OpFail(ErrUndefined, Error::New("the manifest has no body"));
  auto text = http::ReadAll(*body);
  body->Close();
  if (!text) return OpFail(ErrUndefined, text.error());
  nlohmann::json j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return OpFail(ErrUndefined, Error::New("the manifest is not a JSON object"));
  InventorySchema s;
  s.CreationTimestamp = textField(j, "creationTimestamp");
  s.SourceBucket = textField(j, "sourceBucket");
  s.DestinationBucket = textField(j, "destinationBucket");
  s.FileFormat = textField(j, "fileFormat");
  s.FileSchema = textField(j, "fileSchema");
  s.Version = textField(j, "version");
  if (const nlohmann::json* files = field(j, "Files"); files && files->is_array()) {
    for (const nlohmann::json& f : *files) {
      if (!f.is_object()) return OpFail(ErrUndefined, Error::New("a manifest file entry is not an object"));
      s.Files.push_back({textField(f, "Key"), intField(f, "Size"), textField(f, "MD5checksum"),
                         intField(f, "InventoriedRecord")});
    }
  }
  std::sort(s.Files.begin(), s.Files.end(), [](auto& a, auto& b) { return a.Key < b.Key; });
  std::vector<std::string> names;
  for (const std::string& n : splitComma(s.FileSchema)) names.push_back(trimSpaces(n));
  std::array<size_t, 4> idx{};
  const char* wanted[] = {"ObjKey", "Size", "ETag", "CRC64"};
  for (size_t k = 0; k < 4; ++k) {
    auto [at, found] = SearchStrings(names, wanted[k]);
    if (!found) return OpFail(ErrUndefined, ErrInventorySchemaInvalid);
    idx[k] = at;
  }
  indexes_ = idx;
  inventory_ = std::move(s);
  return true;
}

std::string InventoryScan::fileAfter(const std::string& file) const {
  for (const InventoryFiles& f : inventory_->Files)
    if (f.Key > file) return f.Key;
  return "";
}

OpResult<bool> InventoryScan::openFile(const std::string& bucket, const std::string& file) {
  auto got = op_->GetObject({.Bucket = bucket, .Key = file});
  if (!got) return std::unexpected(got.error());
  if (!got->Body) return OpFail(ErrUndefined, Error::New("the data file has no body"));
  auto reader = std::make_unique<InventoryReader>(std::move(got->Body), file);
  if (Error e = reader->Init()) return OpFail(ErrUndefined, e);
  curReader_ = std::move(reader);
  inventoryMarker_ = file;
  return true;
}

OpResult<RespListObjects> InventoryScan::ListObjects(ReqListObjects& req) {
  if (auto ok = getManifest(req.Bucket); !ok) return std::unexpected(ok.error());
  const std::string first = inventory_->Files.empty() ? "" : inventory_->Files.front().Key;

  std::string skipTo;
  bool skipping = false;
  std::string chosen;
  if (!req.BucketInventoryMarker) {
    chosen = curReader_ ? curReader_->file() : (!inventoryMarker_.empty() ? inventoryMarker_ : first);
  } else if (req.BucketInventoryMarker->ObjectMarker == objectMarker_ &&
             req.BucketInventoryMarker->InventoryFile == inventoryMarker_) {
    // The position this scanner holds: the open file goes on where it is.
    chosen = !inventoryMarker_.empty() ? inventoryMarker_ : first;
  } else {
    resetReader();
    skipping = true;
    skipTo = req.BucketInventoryMarker->ObjectMarker;
    chosen = !req.BucketInventoryMarker->InventoryFile.empty() ? req.BucketInventoryMarker->InventoryFile : first;
  }
  if (curReader_ && curReader_->file() != chosen) resetReader();
  if (chosen.empty()) return RespListObjects{};  // a manifest without data files
  if (!curReader_) {
    if (auto ok = openFile(req.Bucket, chosen); !ok) return std::unexpected(ok.error());
  }

  const int32_t pageSize = req.MaxKeys > 0 ? req.MaxKeys : 1000;
  const size_t need = *std::max_element(indexes_.begin(), indexes_.end());
  RespListObjects resp;
  while (true) {
    auto line = curReader_->next();
    if (!line) {
      Error e = line.error();
      resetReader();
      return OpFail(ErrUndefined, e);
    }
    if (!*line) break;
    const std::vector<std::string> fields = splitComma(**line);
    if (fields.size() <= need) {
      return OpFail(ErrUndefined, Error::New("inventory line has " + std::to_string(fields.size()) +
                                             " fields, column " + std::to_string(need + 1) + " is needed"));
    }
    auto key = pathUnescape(fields[indexes_[0]]);
    if (!key) return OpFail(ErrUndefined, key.error());
    if (skipping && !skipTo.empty()) {
      if (*key == skipTo) skipping = false;
      continue;
    }
    const std::string& sizeText = fields[indexes_[1]];
    int64_t size = 0;
    auto [p, ec] = std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size);
    if (ec != std::errc() || p != sizeText.data() + sizeText.size() || sizeText.empty()) {
      return OpFail(ErrUndefined, Error::New("strconv.ParseInt: parsing \"" + sizeText + "\": invalid syntax"));
    }
    ObjectEntry e;
    e.Key = *key;
    e.Size = size;
    e.Etag = fields[indexes_[2]];
    e.CRC64 = fields[indexes_[3]];
    resp.Keys.push_back(std::move(e));
    if (static_cast<int32_t>(resp.Keys.size()) >= pageSize) {
      objectMarker_ = resp.Keys.back().Key;
      inventoryMarker_ = chosen;
      resp.IsTruncated = true;
      resp.BucketInventoryMarker = BucketInventoryMarker{chosen, objectMarker_};
      return resp;
    }
  }
  resetReader();
  // A marker whose key is not in its data file would otherwise drop the
  // whole rest of the file without a sound.
  if (skipping && !skipTo.empty()) {
    return OpFail(ErrUndefined, Error::New("inventory marker key \"" + skipTo + "\" is not in data file " + chosen));
  }
  const std::string next = fileAfter(chosen);
  inventoryMarker_ = next;
  objectMarker_.clear();
  resp.BucketInventoryMarker = BucketInventoryMarker{next, ""};
  resp.IsTruncated = !next.empty();
  return resp;
}

}  // namespace convoy::api
