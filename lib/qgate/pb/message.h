// What every quota message does, given once for all 34: `Reset`, the text
// form, encoding (Size, Marshal, MarshalTo, MarshalToSizedBuffer), decoding
// (Unmarshal) and the runtime hooks, all driven by the message's field table.
//
//   AcquireRequest req;
//   req.Key = "convoy/rate/task_7/write";
//   req.Acquire = 1 << 20;
//   req.QuotaType = QuotaType::PutRate;
//   CONVOY_ASSIGN_OR_RETURN(std::vector<uint8_t> body, req.Marshal());
//
//   AcquireResponse resp;
//   resp.Reset();
//   CONVOY_TRY(resp.Unmarshal(reply));
//
// An absent message (a null pointer) sizes 0, marshals to empty bytes and
// prints "<nil>" through the free functions `Size`, `Marshal` and `String`.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lib/platform/error.h"
#include "lib/qgate/pb/enums.h"
#include "lib/qgate/pb/errors.h"
#include "lib/qgate/pb/runtime.h"

namespace qgate::pb {

template <typename T>
class Message {
 public:
  // Every field unset, nested messages and lists dropped, kept unknown bytes
  // dropped, cached size 0.
  void Reset() { self() = T(); }

  // The compact text form: "key:\"k\" quota:5 QuotaType:PutRate ".
  std::string String() const { return internal::textOf(T::Desc(), &self()); }

  // Marks the type as a protobuf message; does nothing.
  void ProtoMessage() const {}

  // The compressed file descriptor and the message's index in the schema.
  static std::pair<std::span<const uint8_t>, std::vector<int>> Descriptor() {
    return {FileDescriptorGz(), std::vector<int>{T::Desc().index}};
  }

  // The exact length of the encoding.
  int64_t Size() const { return internal::sizeOf(T::Desc(), &self()); }

  // The encoding in a new buffer of exactly Size() bytes.
  convoy::Result<std::vector<uint8_t>> Marshal() const { return internal::marshal(T::Desc(), &self()); }

  // Encodes into the first Size() bytes of buf and returns Size(); a shorter
  // buffer fails with ErrShortBuffer and nothing is written.
  convoy::Result<int64_t> MarshalTo(std::span<uint8_t> buf) const {
    int64_t n = Size();
    if (int64_t(buf.size()) < n) return convoy::Unexpected(ErrShortBuffer);
    return internal::marshalToSizedBuffer(T::Desc(), &self(), buf.data(), n);
  }

  // Writes the encoding so that it ends at the end of buf and returns its
  // length; bytes in front of it are untouched. A buffer shorter than Size()
  // fails with ErrShortBuffer, writing nothing outside buf.
  convoy::Result<int64_t> MarshalToSizedBuffer(std::span<uint8_t> buf) const {
    return internal::marshalToSizedBuffer(T::Desc(), &self(), buf.data(), int64_t(buf.size()));
  }

  // Merges the encoded fields of data into this record (Reset first for a
  // fresh decode). On an error the record is left partly filled.
  convoy::Error Unmarshal(std::span<const uint8_t> data) {
    return internal::unmarshal(T::Desc(), &self(), data.data(), data.size());
  }

  // Runtime hooks.
  convoy::Error XXX_Unmarshal(std::span<const uint8_t> data) { return Unmarshal(data); }
  // Appends the encoding to b and returns it; deterministic or not, the
  // bytes are those of Marshal, written straight into b's storage.
  convoy::Result<std::vector<uint8_t>> XXX_Marshal(std::vector<uint8_t> b, bool deterministic) const {
    (void)deterministic;
    size_t old = b.size();
    b.resize(old + size_t(Size()));
    auto r = MarshalToSizedBuffer(std::span<uint8_t>(b).subspan(old));
    if (!r) return convoy::Unexpected(r.error());
    return b;
  }
  // Decodes src's encoding over this record: numbers and texts replaced,
  // nested records merged, lists and unknown bytes appended. A null src
  // changes nothing.
  void XXX_Merge(const T* src) {
    if (src == nullptr) return;
    auto b = src->Marshal();
    if (b) (void)Unmarshal(*b);
  }
  int XXX_Size() const { return int(Size()); }
  // Drops the kept unknown bytes here and in every nested record.
  void XXX_DiscardUnknown() { internal::discardUnknown(T::Desc(), &self()); }

 private:
  T& self() { return static_cast<T&>(*this); }
  const T& self() const { return static_cast<const T&>(*this); }
};

// Absent-safe forms: a null message sizes 0, encodes to empty bytes and
// prints "<nil>".
template <typename T>
int64_t Size(const T* m) {
  return internal::sizeOf(T::Desc(), m);
}
template <typename T>
convoy::Result<std::vector<uint8_t>> Marshal(const T* m) {
  return internal::marshal(T::Desc(), m);
}
template <typename T>
std::string String(const T* m) {
  return internal::textOf(T::Desc(), m);
}
// Field-by-field equality of two records (null equals only null).
template <typename T>
bool Equal(const T* a, const T* b) {
  return internal::equal(T::Desc(), a, b);
}

}  // namespace qgate::pb
