// YAML form of packs and entry lists. Packs hold up to tens of thousands of
// entries and are written and read on every step of a transfer, so both
// directions have a direct path for the form written here; any other YAML
// (another writer's layout, comments, flow styles) goes through the general
// YAML reader and gives the same records.
#include <yaml-cpp/yaml.h>

#include <charconv>

#include "lib/platform/quote.h"
#include "lib/platform/utf8.h"
#include "server/model/pack.h"
#include "server/model/rename_filter.h"

namespace convoy::server::model {
namespace {

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Strict base64: the alphabet, '=' only at the end, whole quads.
bool decodeBase64(std::string_view in, std::string& dst) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  size_t pad = 0;
  for (char c : in) {
    if (c == '=') {
      ++pad;
      continue;
    }
    if (pad) return false;
    const char* p = std::char_traits<char>::find(kB64, 64, c);
    if (!p) return false;
    acc = (acc << 6) | static_cast<uint32_t>(p - kB64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  if ((in.size() % 4) != 0 || pad > 2) return false;
  dst = std::move(out);
  return true;
}

constexpr char kHex[] = "0123456789abcdef";

void appendBase64(std::string& out, std::string_view v) {
  size_t i = 0;
  for (; i + 3 <= v.size(); i += 3) {
    uint32_t n = (uint32_t(uint8_t(v[i])) << 16) | (uint32_t(uint8_t(v[i + 1])) << 8) | uint8_t(v[i + 2]);
    out += kB64[(n >> 18) & 63];
    out += kB64[(n >> 12) & 63];
    out += kB64[(n >> 6) & 63];
    out += kB64[n & 63];
  }
  if (size_t rest = v.size() - i; rest > 0) {
    uint32_t n = uint32_t(uint8_t(v[i])) << 16;
    if (rest == 2) n |= uint32_t(uint8_t(v[i + 1])) << 8;
    out += kB64[(n >> 18) & 63];
    out += kB64[(n >> 12) & 63];
    out += rest == 2 ? kB64[(n >> 6) & 63] : '=';
    out += '=';
  }
}

// ---- writing -------------------------------------------------------------

// A text as a double-quoted YAML scalar. Bytes that are not UTF-8 (object
// names from file systems need not be) cannot be carried by YAML text, so
// such a value travels as !!binary and comes back unchanged.
void appendText(std::string& out, std::string_view v) {
  if (!IsValidUTF8(v)) {
    out += "!!binary \"";
    appendBase64(out, v);
    out += '"';
    return;
  }
  out += '"';
  for (size_t i = 0; i < v.size();) {
    auto c = static_cast<unsigned char>(v[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    auto [r, w] = DecodeRune(v.substr(i));
    // Characters YAML does not allow unescaped (C1 controls, line and
    // paragraph separators, byte-order mark, non-characters).
    if ((r >= 0x80 && r <= 0x9F) || r == 0x2028 || r == 0x2029 || r == 0xFEFF || r == 0xFFFE || r == 0xFFFF) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(r >> shift) & 15];
    } else {
      out.append(v.substr(i, w));
    }
    i += w;
  }
  out += '"';
}

void appendInt(std::string& out, int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void appendEntry(std::string& out, const ObjectEntry& e, std::string_view indent) {
  out.append(indent).append("- key: ");
  appendText(out, e.Key);
  out.append("\n").append(indent).append("  re_name: ");
  appendText(out, e.ReName);
  out.append("\n").append(indent).append("  size: ");
  appendInt(out, e.Size);
  out.append("\n").append(indent).append("  md5: ");
  appendText(out, e.Md5);
  out.append("\n").append(indent).append("  state: ");
  appendInt(out, static_cast<int32_t>(e.State));
  out.append("\n").append(indent).append("  err_msg: ");
  appendText(out, e.ErrMsg);
  out.append("\n").append(indent).append("  completed_time: ");
  appendText(out, e.CompletedTime);
  out.append("\n").append(indent).append("  m_time: ");
  appendText(out, e.Mtime);
  out.append("\n").append(indent).append("  crc_64: ");
  appendText(out, e.CRC64);
  out += '\n';
}

void appendIntKey(std::string& out, const char* key, int64_t v) {
  out.append(key).append(": ");
  appendInt(out, v);
  out += '\n';
}

// ---- the direct reader ---------------------------------------------------

// Reads the layout of block mappings and sequences with one scalar per line,
// as this file and similar writers produce. Anything else makes it give up
// (returns false) and the general reader takes over.
class FastReader {
 public:
  explicit FastReader(std::string_view s) : s_(s) {}

  bool ReadPack(MigrateObjsPack& p) {
    std::string_view line;
    SeenKeys seen;
    while (peekLine(line)) {
      if (isBlank(line)) {
        advance();
        continue;
      }
      if (line[0] == ' ' || line[0] == '-') return false;
      std::string_view key, value;
      if (!splitKey(line, key, value) || !seen.Add(key)) return false;
      advance();
      if (key == "objs_list") {
        if (value == "[]") {
          p.ObjsList.clear();
          continue;
        }
        if (!value.empty() || !readEntries(p.ObjsList, /*top=*/false)) return false;
        continue;
      }
      if (value.empty()) return false;  // a nested block or a null: leave it to the general reader
      bool ok = true;
      if (key == "src_bucket") ok = text(value, p.SrcBucket);
      else if (key == "pack_index") ok = integer(value, p.PackIndex);
      else if (key == "objs_count") ok = integer(value, p.ObjsCount);
      else if (key == "objs_size") ok = integer(value, p.ObjsSize);
      else if (key == "submit_offset") ok = integer(value, p.SubmitOffset);
      else if (key == "completed_offset") ok = integer(value, p.CompletedOffset);
      else if (key == "not_exist_counts") ok = integer(value, p.NotExistCounts);
      else if (key == "skip_counts") ok = integer(value, p.SkipCounts);
      else if (key == "failed_counts") ok = integer(value, p.FailedCounts);
      else if (key == "last_pack") ok = boolean(value, p.LastPack);
      else if (key == "unfilter_pack_begin") ok = integer(value, p.UnfilterPackBegin);
      else if (key == "unfilter_pack_end") ok = integer(value, p.UnfilterPackEnd);
      else if (key == "transfer_ok_bytes") ok = integer(value, p.TransferOKBytes);
      else if (key == "trans_failed_bytes") ok = integer(value, p.TransFailedBytes);
      else if (key == "trans_skip_bytes") ok = integer(value, p.TransSkipBytes);
      else if (key == "trans_not_exist_bytes") ok = integer(value, p.TransNotExistBytes);
      else ok = skipScalar(value);
      if (!ok) return false;
    }
    return true;
  }

  bool ReadEntries(std::vector<ObjectEntry>& out) {
    std::string_view line;
    while (peekLine(line) && isBlank(line)) advance();
    if (!peekLine(line)) return false;  // empty document: the general reader decides
    if (line == "[]") {
      advance();
      out.clear();
    } else if (!readEntries(out, /*top=*/true)) {
      return false;
    }
    while (peekLine(line)) {
      if (!isBlank(line)) return false;
      advance();
    }
    return true;
  }

 private:
  // Keys of one mapping. A key given twice is no valid YAML, and the YAML
  // library would keep the first: such a text goes to the general reader.
  struct SeenKeys {
    std::vector<std::string_view> keys;
    bool Add(std::string_view k) {
      for (auto seenKey : keys) {
        if (seenKey == k) return false;
      }
      keys.push_back(k);
      return true;
    }
  };

  static bool isBlank(std::string_view line) { return line.find_first_not_of(' ') == std::string_view::npos; }

  bool peekLine(std::string_view& line) const {
    if (pos_ >= s_.size()) return false;
    size_t end = s_.find('\n', pos_);
    if (end == std::string_view::npos) end = s_.size();
    line = s_.substr(pos_, end - pos_);
    return true;
  }
  void advance() {
    size_t end = s_.find('\n', pos_);
    pos_ = end == std::string_view::npos ? s_.size() : end + 1;
  }

  // "key: value" or "key:"; keys are plain words.
  static bool splitKey(std::string_view line, std::string_view& key, std::string_view& value) {
    size_t i = 0;
    while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_')) ++i;
    if (i == 0 || i >= line.size() || line[i] != ':') return false;
    key = line.substr(0, i);
    value = line.substr(i + 1);
    if (!value.empty() && value[0] != ' ') return false;
    size_t start = value.find_first_not_of(' ');
    value = start == std::string_view::npos ? std::string_view() : value.substr(start);
    return true;
  }

  bool readEntries(std::vector<ObjectEntry>& out, bool top) {
    out.clear();
    std::string_view line;
    if (!peekLine(line)) return false;
    size_t indent = line.find_first_not_of(' ');
    if (indent == std::string_view::npos || line.compare(indent, 2, "- ") != 0) return false;
    if (top && indent != 0) return false;
    const std::string fieldIndent(indent + 2, ' ');
    while (peekLine(line)) {
      if (isBlank(line)) {
        advance();
        continue;
      }
      size_t ind = line.find_first_not_of(' ');
      if (ind < indent || (ind == indent && line.compare(ind, 2, "- ") != 0)) {
        // The sequence has ended; a top-level list has nothing after it.
        return !top && ind == 0;
      }
      if (ind != indent) return false;
      ObjectEntry e;
      SeenKeys seen;
      if (!entryField(line.substr(indent + 2), e, seen)) return false;
      advance();
      while (peekLine(line) && line.size() > fieldIndent.size() && line.compare(0, fieldIndent.size(), fieldIndent) == 0 &&
             line[fieldIndent.size()] != ' ') {
        if (!entryField(line.substr(fieldIndent.size()), e, seen)) return false;
        advance();
      }
      out.push_back(std::move(e));
    }
    return true;
  }

  bool entryField(std::string_view line, ObjectEntry& e, SeenKeys& seen) {
    std::string_view key, value;
    if (!splitKey(line, key, value) || value.empty() || !seen.Add(key)) return false;
    if (key == "key") return text(value, e.Key);
    if (key == "re_name") return text(value, e.ReName);
    if (key == "size") return integer(value, e.Size);
    if (key == "md5") return text(value, e.Md5);
    if (key == "state") {
      int64_t v = 0;
      if (!integer(value, v) || v < INT32_MIN || v > INT32_MAX) return false;
      e.State = static_cast<ObjectState>(v);
      return true;
    }
    if (key == "err_msg") return text(value, e.ErrMsg);
    if (key == "completed_time") return text(value, e.CompletedTime);
    if (key == "m_time") return text(value, e.Mtime);
    if (key == "crc_64") return text(value, e.CRC64);
    return skipScalar(value);
  }

  static bool integer(std::string_view v, int64_t& dst) {
    if (v.empty() || (v.size() > 1 && (v[0] == '0' || (v[0] == '-' && v[1] == '0')))) return false;
    auto res = std::from_chars(v.data(), v.data() + v.size(), dst);
    return res.ec == std::errc() && res.ptr == v.data() + v.size();
  }

  static bool boolean(std::string_view v, bool& dst) {
    if (v == "true") dst = true;
    else if (v == "false") dst = false;
    else return false;
    return true;
  }

  static bool skipScalar(std::string_view v) {
    std::string ignored;
    return text(v, ignored);
  }

  // A scalar of a text field: double-quoted, single-quoted, !!binary or plain.
  static bool text(std::string_view v, std::string& dst) {
    if (v.starts_with("!!binary ")) {
      std::string quoted;
      if (!doubleQuoted(v.substr(9), quoted)) return false;
      return decodeBase64(quoted, dst);
    }
    if (v[0] == '"') return doubleQuoted(v, dst);
    if (v[0] == '\'') return singleQuoted(v, dst);
    return plain(v, dst);
  }

  static bool plain(std::string_view v, std::string& dst) {
    static constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
    if (kIndicators.find(v[0]) != std::string_view::npos) return false;
    if (v.find(": ") != std::string_view::npos || v.find(" #") != std::string_view::npos || v.back() == ':') {
      return false;
    }
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    for (char c : v) {
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return false;
    }
    if (v == "~" || v == "null" || v == "Null" || v == "NULL") return true;  // null leaves the field as it is
    dst.assign(v);
    return true;
  }

  static bool singleQuoted(std::string_view v, std::string& dst) {
    std::string out;
    size_t i = 1;
    for (;;) {
      if (i >= v.size()) return false;
      if (v[i] == '\'') {
        if (i + 1 < v.size() && v[i + 1] == '\'') {
          out += '\'';
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      out += v[i++];
    }
    if (v.substr(i).find_first_not_of(' ') != std::string_view::npos) return false;
    dst = std::move(out);
    return true;
  }

  static bool doubleQuoted(std::string_view v, std::string& dst) {
    if (v.empty() || v[0] != '"') return false;
    std::string out;
    out.reserve(v.size());
    size_t i = 1;
    for (;;) {
      if (i >= v.size()) return false;  // continues on another line
      char c = v[i];
      if (c == '"') {
        ++i;
        break;
      }
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return false;
      if (c != '\\') {
        out += c;
        ++i;
        continue;
      }
      if (i + 1 >= v.size()) return false;
      char e = v[i + 1];
      i += 2;
      switch (e) {
        case '0': out += '\0'; continue;
        case 'a': out += '\a'; continue;
        case 'b': out += '\b'; continue;
        case 't': case '\t': out += '\t'; continue;
        case 'n': out += '\n'; continue;
        case 'v': out += '\v'; continue;
        case 'f': out += '\f'; continue;
        case 'r': out += '\r'; continue;
        case 'e': out += '\x1b'; continue;
        case ' ': out += ' '; continue;
        case '"': out += '"'; continue;
        case '/': out += '/'; continue;
        case '\\': out += '\\'; continue;
        case 'N': AppendRune(out, 0x85); continue;
        case '_': AppendRune(out, 0xA0); continue;
        case 'L': AppendRune(out, 0x2028); continue;
        case 'P': AppendRune(out, 0x2029); continue;
        case 'x': case 'u': case 'U': {
          int n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
          if (i + n > v.size()) return false;
          uint32_t r = 0;
          for (int k = 0; k < n; ++k) {
            int h = HexDigitValue(v[i + k]);
            if (h < 0) return false;
            r = (r << 4) | static_cast<uint32_t>(h);
          }
          if (!ValidRune(r)) return false;
          i += n;
          AppendRune(out, r);
          continue;
        }
        default:
          return false;
      }
    }
    if (v.substr(i).find_first_not_of(' ') != std::string_view::npos) return false;
    dst = std::move(out);
    return true;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

// ---- the general reader --------------------------------------------------

struct DecodeError {
  std::string text;
};

constexpr const char* kBinaryTag = "tag:yaml.org,2002:binary";

// The YAML escapes \N and \_ stand for U+0085 and U+00A0, but the YAML
// library writes them as the single bytes 0x85 and 0xA0. The input was checked
// to be UTF-8, so such a stray byte can only come from those escapes.
std::string repairLatinEscapes(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  size_t i = 0;
  while (i < s.size()) {
    DecodedRune d = DecodeRune(s.substr(i));
    if (d.rune != kRuneError || d.width > 1) {
      out.append(s.substr(i, d.width));
      i += d.width;
      continue;
    }
    auto b = static_cast<unsigned char>(s[i]);
    if (b == 0x85 || b == 0xA0) {
      AppendRune(out, b);
    } else {
      out += s[i];
    }
    ++i;
  }
  return out;
}

template <typename T>
void scalar(const YAML::Node& n, const char* key, T& dst) {
  YAML::Node v = n[key];
  if (!v || v.IsNull()) return;
  if (!v.IsScalar()) throw DecodeError{std::string("yaml: field ") + key + ": expected a scalar"};
  if constexpr (std::is_same_v<T, std::string>) {
    if (v.Tag() == kBinaryTag || v.Tag() == "!!binary") {
      // Our own decoder: the YAML library's reads outside its table on bytes
      // that are not base64. Line breaks and blanks inside the text are allowed.
      std::string compact;
      for (char c : v.Scalar()) {
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') compact += c;
      }
      if (!decodeBase64(compact, dst)) {
        throw DecodeError{std::string("yaml: field ") + key + ": bad !!binary data"};
      }
      return;
    }
  }
  if (!YAML::convert<T>::decode(v, dst)) {
    throw DecodeError{std::string("yaml: unmarshal errors: cannot unmarshal \"") + v.Scalar() + "\" into " + key};
  }
  if constexpr (std::is_same_v<T, std::string>) {
    if (!ValidUTF8(dst)) dst = repairLatinEscapes(dst);
  }
}

ObjectEntry decodeEntry(const YAML::Node& n) {
  if (!n.IsMap()) throw DecodeError{"yaml: an object entry is not a mapping"};
  ObjectEntry e;
  scalar(n, "key", e.Key);
  scalar(n, "re_name", e.ReName);
  scalar(n, "size", e.Size);
  scalar(n, "md5", e.Md5);
  int32_t state = 0;
  scalar(n, "state", state);
  e.State = static_cast<ObjectState>(state);
  scalar(n, "err_msg", e.ErrMsg);
  scalar(n, "completed_time", e.CompletedTime);
  scalar(n, "m_time", e.Mtime);
  scalar(n, "crc_64", e.CRC64);
  return e;
}

std::vector<ObjectEntry> decodeEntries(const YAML::Node& n) {
  std::vector<ObjectEntry> out;
  if (!n || n.IsNull()) return out;
  if (!n.IsSequence()) throw DecodeError{"yaml: an object list is not a sequence"};
  out.reserve(n.size());
  for (const auto& item : n) out.push_back(decodeEntry(item));
  return out;
}

}  // namespace

std::string MarshalPack(const MigrateObjsPack& p) {
  std::string out;
  out.reserve(512 + p.ObjsList.size() * 256);
  out.append("src_bucket: ");
  appendText(out, p.SrcBucket);
  out += '\n';
  appendIntKey(out, "pack_index", p.PackIndex);
  appendIntKey(out, "objs_count", p.ObjsCount);
  appendIntKey(out, "objs_size", p.ObjsSize);
  appendIntKey(out, "submit_offset", p.SubmitOffset);
  appendIntKey(out, "completed_offset", p.CompletedOffset);
  appendIntKey(out, "not_exist_counts", p.NotExistCounts);
  appendIntKey(out, "skip_counts", p.SkipCounts);
  appendIntKey(out, "failed_counts", p.FailedCounts);
  out.append("last_pack: ").append(p.LastPack ? "true" : "false").append("\n");
  if (p.ObjsList.empty()) {
    out.append("objs_list: []\n");
  } else {
    out.append("objs_list:\n");
    for (const auto& e : p.ObjsList) appendEntry(out, e, "  ");
  }
  appendIntKey(out, "unfilter_pack_begin", p.UnfilterPackBegin);
  appendIntKey(out, "unfilter_pack_end", p.UnfilterPackEnd);
  appendIntKey(out, "transfer_ok_bytes", p.TransferOKBytes);
  appendIntKey(out, "trans_failed_bytes", p.TransFailedBytes);
  appendIntKey(out, "trans_skip_bytes", p.TransSkipBytes);
  appendIntKey(out, "trans_not_exist_bytes", p.TransNotExistBytes);
  return out;
}

std::string MarshalEntries(const std::vector<ObjectEntry>& entries) {
  if (entries.empty()) return "[]\n";
  std::string out;
  out.reserve(entries.size() * 256);
  for (const auto& e : entries) appendEntry(out, e, "");
  return out;
}

namespace internal {

namespace {
constexpr const char* kNotUTF8 = "yaml: invalid UTF-8 in the pack";

// The line reader takes only what the writer emits: no carriage returns, no
// tabs (the writer escapes them; YAML lets a tab separate a key from its
// value, which the line reader does not follow) and UTF-8 throughout.
bool fastReadable(std::string_view yaml) {
  return yaml.find_first_of("\r\t") == std::string_view::npos && ValidUTF8(yaml);
}
}  // namespace

Result<MigrateObjsPack> UnmarshalPackGeneral(std::string_view yaml) {
  MigrateObjsPack p;
  if (!ValidUTF8(yaml)) return Unexpected(Error::New(kNotUTF8));
  try {
    YAML::Node n = YAML::Load(std::string(yaml));
    if (n.IsNull()) return p;
    if (!n.IsMap()) return Unexpected(Error::New("yaml: a pack is not a mapping"));
    scalar(n, "src_bucket", p.SrcBucket);
    scalar(n, "pack_index", p.PackIndex);
    scalar(n, "objs_count", p.ObjsCount);
    scalar(n, "objs_size", p.ObjsSize);
    scalar(n, "submit_offset", p.SubmitOffset);
    scalar(n, "completed_offset", p.CompletedOffset);
    scalar(n, "not_exist_counts", p.NotExistCounts);
    scalar(n, "skip_counts", p.SkipCounts);
    scalar(n, "failed_counts", p.FailedCounts);
    scalar(n, "last_pack", p.LastPack);
    p.ObjsList = decodeEntries(n["objs_list"]);
    scalar(n, "unfilter_pack_begin", p.UnfilterPackBegin);
    scalar(n, "unfilter_pack_end", p.UnfilterPackEnd);
    scalar(n, "transfer_ok_bytes", p.TransferOKBytes);
    scalar(n, "trans_failed_bytes", p.TransFailedBytes);
    scalar(n, "trans_skip_bytes", p.TransSkipBytes);
    scalar(n, "trans_not_exist_bytes", p.TransNotExistBytes);
  } catch (const DecodeError& e) {
    return Unexpected(Error::New(e.text));
  } catch (const YAML::Exception& e) {
    return Unexpected(Error::New(std::string("yaml: ") + e.what()));
  }
  return p;
}

Result<std::vector<ObjectEntry>> UnmarshalEntriesGeneral(std::string_view yaml) {
  if (!ValidUTF8(yaml)) return Unexpected(Error::New(kNotUTF8));
  try {
    return decodeEntries(YAML::Load(std::string(yaml)));
  } catch (const DecodeError& e) {
    return Unexpected(Error::New(e.text));
  } catch (const YAML::Exception& e) {
    return Unexpected(Error::New(std::string("yaml: ") + e.what()));
  }
}

bool UnmarshalPackDirect(std::string_view yaml, MigrateObjsPack& out) {
  MigrateObjsPack p;
  if (!fastReadable(yaml) || !FastReader(yaml).ReadPack(p)) return false;
  out = std::move(p);
  return true;
}

bool UnmarshalEntriesDirect(std::string_view yaml, std::vector<ObjectEntry>& out) {
  std::vector<ObjectEntry> v;
  if (!fastReadable(yaml) || !FastReader(yaml).ReadEntries(v)) return false;
  out = std::move(v);
  return true;
}

}  // namespace internal

Result<MigrateObjsPack> UnmarshalPack(std::string_view yaml) {
  MigrateObjsPack p;
  if (internal::UnmarshalPackDirect(yaml, p)) return p;
  return internal::UnmarshalPackGeneral(yaml);
}

Result<std::vector<ObjectEntry>> UnmarshalEntries(std::string_view yaml) {
  std::vector<ObjectEntry> v;
  if (internal::UnmarshalEntriesDirect(yaml, v)) return v;
  return internal::UnmarshalEntriesGeneral(yaml);
}

}  // namespace convoy::server::model
