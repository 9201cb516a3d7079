// The stream of a streaming call: messages go both ways until Close; the
// header and trailer are the transport's metadata maps. A client's
// streaming call leaves its stream in a Result.
//
//   streaming::Result res;
//   if (auto err = cli->Stream(ctx, "Chat", std::any(), std::any(&res))) return err;
//   (void)res.Stream->SendMsg(std::any(req));
//   (void)res.Stream->RecvMsg(std::any(reply));
//   (void)res.Stream->Close();
#pragma once

#include <any>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/platform/context.h"
#include "lib/platform/error.h"

namespace brisk::streaming {

// Header and trailer metadata: each key with its values in order.
using Metadata = std::map<std::string, std::vector<std::string>>;

class Stream {
 public:
  virtual ~Stream() = default;
  virtual convoy::Error Close() = 0;
  virtual convoy::Context Context() = 0;
  virtual convoy::Result<Metadata> Header() = 0;
  virtual convoy::Error RecvMsg(std::any msg) = 0;
  virtual convoy::Error SendHeader(const Metadata& md) = 0;
  virtual convoy::Error SendMsg(std::any msg) = 0;
  virtual convoy::Error SetHeader(const Metadata& md) = 0;
  virtual void SetTrailer(const Metadata& md) = 0;
  virtual Metadata Trailer() = 0;
};

// Where a streaming call leaves its stream (passed as Result* in the response any).
struct Result {
  std::shared_ptr<streaming::Stream> Stream;
};

// The argument holder of the same shape.
struct Args {
  std::shared_ptr<streaming::Stream> Stream;
};

// The text of the programming error raised by a client stream asked for a
// server-side operation.
extern const char* const kServerSideOnly;

}  // namespace brisk::streaming
