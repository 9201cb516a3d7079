#include "server/model/rename_filter.h"

#include <re2/re2.h>

#include <vector>

#include "lib/platform/utf8.h"

namespace convoy::server::model {
namespace {

bool isNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A submatch reference after a "$": "name" or "{name}". `num` is the group
// number when the name is decimal without a leading zero, else -1.
struct Ref {
  std::string_view name;
  int num = -1;
  size_t consumed = 0;
};

bool extractRef(std::string_view s, Ref& ref) {
  if (s.empty()) return false;
  bool brace = s[0] == '{';
  size_t start = brace ? 1 : 0;
  size_t i = start;
  while (i < s.size() && isNameByte(s[i])) ++i;
  if (i == start) return false;
  ref.name = s.substr(start, i - start);
  if (brace) {
    if (i >= s.size() || s[i] != '}') return false;
    ++i;
  }
  int num = 0;
  for (char c : ref.name) {
    if (c < '0' || c > '9' || num >= 100000000) {
      num = -1;
      break;
    }
    num = num * 10 + (c - '0');
  }
  if (ref.name[0] == '0' && ref.name.size() > 1) num = -1;
  ref.num = num;
  ref.consumed = i;
  return true;
}

size_t runeWidth(std::string_view s, size_t pos) {
  if (pos >= s.size()) return 0;
  auto c = static_cast<unsigned char>(s[pos]);
  size_t w = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (pos + w > s.size()) return 1;
  for (size_t k = 1; k < w; ++k) {
    if ((static_cast<unsigned char>(s[pos + k]) & 0xC0) != 0x80) return 1;
  }
  return w;
}

}  // namespace

bool IsValidUTF8(std::string_view s) { return ValidUTF8(s); }

Result<std::shared_ptr<const RenameFilter>> NewRenameFilter(std::string_view pattern, std::string_view replacement) {
  RE2::Options opts;
  opts.set_log_errors(false);
  auto re = std::make_shared<const RE2>(re2::StringPiece(pattern.data(), pattern.size()), opts);
  if (!re->ok()) {
    return Unexpected(Error::New("error parsing regexp: " + re->error() + ": `" + std::string(pattern) + "`"));
  }
  std::shared_ptr<RenameFilter> f(new RenameFilter());
  f->pattern_ = std::string(pattern);
  f->replace_ = std::string(replacement);
  f->re_ = std::move(re);
  return std::shared_ptr<const RenameFilter>(std::move(f));
}

std::string RenameFilter::ReplaceAll(std::string_view src) const {
  const RE2& re = *re_;
  const int ngroups = re.NumberOfCapturingGroups() + 1;
  const auto& names = re.NamedCapturingGroups();
  std::vector<re2::StringPiece> m(static_cast<size_t>(ngroups));
  re2::StringPiece text(src.data(), src.size());
  std::string dst;
  dst.reserve(src.size());
  size_t lastMatchEnd = 0;
  size_t searchPos = 0;

  auto expand = [&]() {
    std::string_view tmpl = replace_;
    while (!tmpl.empty()) {
      size_t dollar = tmpl.find('$');
      if (dollar == std::string_view::npos) break;
      dst.append(tmpl.substr(0, dollar));
      tmpl.remove_prefix(dollar + 1);
      if (!tmpl.empty() && tmpl[0] == '$') {
        dst += '$';
        tmpl.remove_prefix(1);
        continue;
      }
      Ref ref;
      if (!extractRef(tmpl, ref)) {
        dst += '$';  // not a reference: the dollar stands for itself
        continue;
      }
      tmpl.remove_prefix(ref.consumed);
      int idx = ref.num;
      if (idx < 0) {
        auto it = names.find(std::string(ref.name));
        idx = it == names.end() ? -1 : it->second;
      }
      if (idx >= 0 && idx < ngroups && m[static_cast<size_t>(idx)].data() != nullptr) {
        dst.append(m[static_cast<size_t>(idx)].data(), m[static_cast<size_t>(idx)].size());
      }
    }
    dst.append(tmpl);
  };

  while (searchPos <= src.size()) {
    if (!re.Match(text, searchPos, src.size(), RE2::UNANCHORED, m.data(), ngroups)) break;
    auto a0 = static_cast<size_t>(m[0].data() - src.data());
    size_t a1 = a0 + m[0].size();
    dst.append(src.substr(lastMatchEnd, a0 - lastMatchEnd));
    // An empty match right behind the previous match is not replaced, so a
    // pattern that matches both empty and non-empty text replaces once.
    if (a1 > lastMatchEnd || a0 == 0) expand();
    lastMatchEnd = a1;
    size_t width = runeWidth(src, searchPos);
    if (searchPos + width > a1) {
      searchPos += width;
    } else if (searchPos + 1 > a1) {
      ++searchPos;
    } else {
      searchPos = a1;
    }
  }
  dst.append(src.substr(lastMatchEnd));
  return dst;
}

RenameFilter::Renamed RenameFilter::Rename(std::string_view name) const {
  Renamed out{ReplaceAll(name), {}};
  if (out.name.empty()) {
    out.err = Error::New("the renamed object name cannot be empty");
  } else if (out.name.size() > kMaxRenamedNameBytes) {
    out.err = Error::New("length of the renamed object name is " + std::to_string(out.name.size()) +
                         " , cannot be longer than 696 bytes");
  } else if (!IsValidUTF8(out.name)) {
    out.err = Error::New("the renamed object name is '" + out.name +
                         "', which dons't consist entirely of valid UTF-8-encoded runes");
  }
  return out;
}

Error RenameFilter::PreCheck(std::string_view sampleKey) const { return Rename(sampleKey).err; }

}  // namespace convoy::server::model
