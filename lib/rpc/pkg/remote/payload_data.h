// The payload record of a message, held by type: a generated arguments or
// result record, an error (the payload of an exception reply), or nothing.
// The codecs ask the record which serialisation capabilities it offers; the
// capabilities are found once per record type from its member functions.
//
//   auto args = std::make_shared<monitor::MonitorServiceGetTransferContentArgs>();
//   Data d = Data::Of(args);
//   if (d.ops().bLength) { ... fast path ... }
//   auto back = d.Get<monitor::MonitorServiceGetTransferContentArgs>();   // == args
//
// A method descriptor's `NewArgs` gives a std::any; `Data::FromAny` turns it
// into a Data when it holds a Data or a std::shared_ptr<T> of a type made
// known with `RegisterDataType<T>()` (or used with `Data::Of` before).
#pragma once

#include <any>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "lib/platform/context.h"
#include "lib/platform/error.h"
#include "lib/rpc/pkg/protocol/bthrift/binary.h"
#include "lib/rpc/pkg/protocol/bthrift/descriptor.h"
#include "lib/rpc/pkg/protocol/bthrift/struct_codec.h"
#include "lib/rpc/pkg/protocol/bthrift/tprotocol.h"

namespace brisk::remote {

// The operations a record type offers; a null entry is a capability it lacks.
struct DataOps {
  std::string_view typeName;
  // Thrift fast codec.
  int (*bLength)(const void* rec) = nullptr;
  bthrift::ReadStatus (*fastRead)(void* rec, bthrift::RBuf buf) = nullptr;
  int (*fastWriteNocopy)(const void* rec, bthrift::WBuf buf, bthrift::BinaryWriter* w) = nullptr;
  // Thrift protocol codec.
  convoy::Error (*write)(const void* rec, bthrift::TProtocol& p) = nullptr;
  convoy::Error (*writeWithContext)(const void* rec, const convoy::Context& ctx, bthrift::TProtocol& p) = nullptr;
  convoy::Error (*read)(void* rec, bthrift::TProtocol& p) = nullptr;
  convoy::Error (*readWithMethodWithContext)(void* rec, const convoy::Context& ctx, std::string_view method,
                                             bthrift::TProtocol& p) = nullptr;
  // The record's static descriptor (generated Thrift records), or null.
  const bthrift::StructDesc* (*descriptor)() = nullptr;
  // Protobuf: the fast writer and reader of the protobuf wire format.
  int (*pbSize)(const void* rec) = nullptr;
  int (*pbFastWrite)(const void* rec, std::span<uint8_t> buf) = nullptr;
  std::pair<int, convoy::Error> (*pbFastRead)(void* rec, std::span<const uint8_t> buf, int8_t wireType,
                                              int32_t field) = nullptr;
  // Protobuf: whole-message marshal (appending to `in`) and unmarshal.
  convoy::Result<std::vector<uint8_t>> (*pbMarshal)(const void* rec, std::vector<uint8_t> in) = nullptr;
  convoy::Error (*pbUnmarshal)(void* rec, std::span<const uint8_t> buf) = nullptr;
  // Protobuf: `Size` and `MarshalTo` of a record that sizes itself first.
  int (*pbMarshalerSize)(const void* rec) = nullptr;
  convoy::Result<int> (*pbMarshalTo)(const void* rec, std::span<uint8_t> buf) = nullptr;
  // The generic argument and result records of a call envelope.
  std::any (*getFirstArgument)(const void* rec) = nullptr;
  std::any (*getResult)(const void* rec) = nullptr;
  convoy::Error (*setSuccess)(void* rec, const std::any& v) = nullptr;
  // Protobuf: the runtime's own message interface (set by the runtime adapter).
  convoy::Result<std::vector<uint8_t>> (*pbRuntimeMarshal)(const void* rec) = nullptr;
  convoy::Error (*pbRuntimeUnmarshal)(void* rec, std::span<const uint8_t> buf) = nullptr;
  // A new empty record of the same type (as std::shared_ptr<T> in the any),
  // and moving one record's contents into another of the same type: a
  // client attempt decodes into a record of its own and hands it over only
  // when it wins.
  std::any (*newRecord)() = nullptr;
  void (*moveInto)(void* dst, void* src) = nullptr;
};

namespace detail {

template <typename T>
concept ThriftFast = requires(T& t, const T& c, bthrift::RBuf r, bthrift::WBuf w) {
  { c.BLength() } -> std::convertible_to<int>;
  { t.FastRead(r) } -> std::same_as<bthrift::ReadStatus>;
  { c.FastWriteNocopy(w, static_cast<bthrift::BinaryWriter*>(nullptr)) } -> std::convertible_to<int>;
};
template <typename T>
concept ThriftWriter = requires(const T& c, bthrift::TProtocol& p) {
  { c.Write(p) } -> std::same_as<convoy::Error>;
};
template <typename T>
concept ThriftWriterWithContext = requires(const T& c, const convoy::Context& ctx, bthrift::TProtocol& p) {
  { c.Write(ctx, p) } -> std::same_as<convoy::Error>;
};
template <typename T>
concept ThriftReader = requires(T& t, bthrift::TProtocol& p) {
  { t.Read(p) } -> std::same_as<convoy::Error>;
};
template <typename T>
concept ThriftReaderWithMethodWithContext =
    requires(T& t, const convoy::Context& ctx, std::string_view m, bthrift::TProtocol& p) {
      { t.Read(ctx, m, p) } -> std::same_as<convoy::Error>;
    };
template <typename T>
concept HasDescriptor = requires {
  { T::Descriptor() } -> std::same_as<const bthrift::StructDesc&>;
};
template <typename T>
concept PbFastWriter = requires(const T& c, std::span<uint8_t> b) {
  { c.Size() } -> std::convertible_to<int>;
  { c.FastWrite(b) } -> std::convertible_to<int>;
};
template <typename T>
concept PbFastReader = requires(T& t, std::span<const uint8_t> b, int8_t wt, int32_t f) {
  { t.FastRead(b, wt, f) } -> std::same_as<std::pair<int, convoy::Error>>;
};
template <typename T>
concept PbMsgCodec = requires(const T& c, T& t, std::vector<uint8_t> in, std::span<const uint8_t> b) {
  { c.Marshal(in) } -> std::same_as<convoy::Result<std::vector<uint8_t>>>;
  { t.Unmarshal(b) } -> std::same_as<convoy::Error>;
};
template <typename T>
concept PbMarshaler = requires(const T& c, std::span<uint8_t> b) {
  { c.Size() } -> std::convertible_to<int>;
  { c.MarshalTo(b) } -> std::same_as<convoy::Result<int>>;
};

template <typename T>
concept ArgsEnvelope = requires(const T& c) {
  { c.GetFirstArgument() } -> std::same_as<std::any>;
};
template <typename T>
concept ResultEnvelope = requires(const T& c, T& t, const std::any& v) {
  { c.GetResult() } -> std::same_as<std::any>;
  { t.SetSuccess(v) } -> std::same_as<convoy::Error>;
};

template <typename T>
DataOps makeOps() {
  DataOps o;
  o.typeName = typeid(T).name();
  if constexpr (HasDescriptor<T>) {
    o.descriptor = [] { return &T::Descriptor(); };
    o.typeName = T::Descriptor().typeName;
  }
  if constexpr (std::is_default_constructible_v<T>) o.newRecord = [] { return std::any(std::make_shared<T>()); };
  if constexpr (std::is_move_assignable_v<T>)
    o.moveInto = [](void* d, void* s) { *static_cast<T*>(d) = std::move(*static_cast<T*>(s)); };
  if constexpr (ThriftFast<T>) {
    o.bLength = [](const void* r) { return static_cast<const T*>(r)->BLength(); };
    o.fastRead = [](void* r, bthrift::RBuf b) { return static_cast<T*>(r)->FastRead(b); };
    o.fastWriteNocopy = [](const void* r, bthrift::WBuf b, bthrift::BinaryWriter* w) {
      return static_cast<const T*>(r)->FastWriteNocopy(b, w);
    };
  }
  if constexpr (ThriftWriter<T>)
    o.write = [](const void* r, bthrift::TProtocol& p) { return static_cast<const T*>(r)->Write(p); };
  if constexpr (ThriftWriterWithContext<T>)
    o.writeWithContext = [](const void* r, const convoy::Context& c, bthrift::TProtocol& p) {
      return static_cast<const T*>(r)->Write(c, p);
    };
  if constexpr (ThriftReader<T>)
    o.read = [](void* r, bthrift::TProtocol& p) { return static_cast<T*>(r)->Read(p); };
  if constexpr (ThriftReaderWithMethodWithContext<T>)
    o.readWithMethodWithContext = [](void* r, const convoy::Context& c, std::string_view m, bthrift::TProtocol& p) {
      return static_cast<T*>(r)->Read(c, m, p);
    };
  if constexpr (ArgsEnvelope<T>)
    o.getFirstArgument = [](const void* r) { return static_cast<const T*>(r)->GetFirstArgument(); };
  if constexpr (ResultEnvelope<T>) {
    o.getResult = [](const void* r) { return static_cast<const T*>(r)->GetResult(); };
    o.setSuccess = [](void* r, const std::any& v) { return static_cast<T*>(r)->SetSuccess(v); };
  }
  if constexpr (PbFastWriter<T>) {
    o.pbSize = [](const void* r) { return int(static_cast<const T*>(r)->Size()); };
    o.pbFastWrite = [](const void* r, std::span<uint8_t> b) { return int(static_cast<const T*>(r)->FastWrite(b)); };
  }
  if constexpr (PbFastReader<T>)
    o.pbFastRead = [](void* r, std::span<const uint8_t> b, int8_t wt, int32_t f) {
      return static_cast<T*>(r)->FastRead(b, wt, f);
    };
  if constexpr (PbMsgCodec<T>) {
    o.pbMarshal = [](const void* r, std::vector<uint8_t> in) { return static_cast<const T*>(r)->Marshal(std::move(in)); };
    o.pbUnmarshal = [](void* r, std::span<const uint8_t> b) { return static_cast<T*>(r)->Unmarshal(b); };
  }
  if constexpr (PbMarshaler<T>) {
    o.pbMarshalerSize = [](const void* r) { return int(static_cast<const T*>(r)->Size()); };
    o.pbMarshalTo = [](const void* r, std::span<uint8_t> b) { return static_cast<const T*>(r)->MarshalTo(b); };
  }
  return o;
}

}  // namespace detail

class Data;
// Converts a std::any holding std::shared_ptr<T> of a registered type.
using DataFromAny = Data (*)(const std::any& v);
void registerDataConverter(std::type_index t, DataFromAny f);

class Data {
 public:
  // Absent.
  Data() = default;

  // A record; the capabilities of T are found once. A null pointer is absent.
  template <typename T>
  static Data Of(std::shared_ptr<T> rec) {
    if (!rec) return {};
    static const DataOps ops = detail::makeOps<T>();
    static const bool registered = (registerDataConverter(std::type_index(typeid(std::shared_ptr<T>)), &fromAnyOf<T>), true);
    (void)registered;
    Data d;
    d.obj_ = rec.get();
    d.ops_ = &ops;
    d.any_ = std::move(rec);
    return d;
  }
  // A record with operations given by hand (adapters of other runtimes).
  static Data WithOps(std::shared_ptr<void> owner, void* rec, const DataOps* ops, std::any original) {
    Data d;
    d.owner_ = std::move(owner);
    d.obj_ = rec;
    d.ops_ = ops;
    d.any_ = std::move(original);
    return d;
  }
  // An error: the payload of an exception reply. An empty error is absent.
  static Data OfError(convoy::Error err) {
    Data d;
    d.err_ = std::move(err);
    return d;
  }
  // A Data inside the any, a std::shared_ptr<T> of a known type, or an
  // error. A value of any other type is kept without capabilities; an empty
  // any is absent.
  static Data FromAny(const std::any& v);

  bool present() const { return obj_ != nullptr || static_cast<bool>(err_) || any_.has_value(); }
  explicit operator bool() const { return present(); }
  bool isError() const { return static_cast<bool>(err_); }
  const convoy::Error& error() const { return err_; }

  // The record's capabilities (all null for an error or an absent payload).
  const DataOps& ops() const { return ops_ ? *ops_ : kNoOps; }
  void* raw() const { return obj_; }
  // The record as the std::shared_ptr<T> it was made from (empty otherwise).
  const std::any& Any() const { return any_; }
  template <typename T>
  std::shared_ptr<T> Get() const {
    const auto* p = std::any_cast<std::shared_ptr<T>>(&any_);
    return p ? *p : nullptr;
  }

 private:
  template <typename T>
  static Data fromAnyOf(const std::any& v) {
    return Of(std::any_cast<std::shared_ptr<T>>(v));
  }

  static const DataOps kNoOps;
  std::shared_ptr<void> owner_;
  void* obj_ = nullptr;
  const DataOps* ops_ = nullptr;
  std::any any_;
  convoy::Error err_;
};

// The generic records of a call envelope: its request (an empty any when the
// record is no argument envelope), its reply, and setting the reply.
inline std::any GetFirstArgument(const Data& d) {
  return d.ops().getFirstArgument ? d.ops().getFirstArgument(d.raw()) : std::any();
}
inline std::any GetResult(const Data& d) { return d.ops().getResult ? d.ops().getResult(d.raw()) : std::any(); }
inline convoy::Error SetSuccess(const Data& d, const std::any& v) {
  if (!d.ops().setSuccess) return convoy::Error::New("the record is no result envelope");
  return d.ops().setSuccess(d.raw(), v);
}

// Makes std::shared_ptr<T> values in a std::any convertible by Data::FromAny.
template <typename T>
void RegisterDataType() {
  (void)Data::Of(std::make_shared<T>());
}

}  // namespace brisk::remote
