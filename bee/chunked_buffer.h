// Cuts a source of unknown length into chunks, one multipart part each. The
// source is read in pieces of `minRead` bytes, bandwidth is drawn for every
// piece, and the next chunk is read while the previous one is uploaded: a
// one-permit semaphore, taken by the reader when it hands a chunk over and
// released by the part worker when its handler is done, keeps one handler
// running at a time and the checksums in source order.
//
//   ChunkedBuffer cb(env, runCtx, 4096, 5 << 20, 32 << 20);
//   WaitGroup wg;
//   for (;;) {
//     ChunkRead r = cb.ReadChunkFrom(body);
//     if (r.length > 0) { wg.Add(1); workers.emplace_back([&] { cb.DoReadHandler(wg, upload); }); }
//     if (r.end || r.err) break;
//   }
//   wg.Wait();  join workers;  cb.Crc64();
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <semaphore>
#include <string>
#include <vector>

#include "bee/md5.h"
#include "bee/stream_env.h"
#include "lib/objstore/crc64.h"
#include "lib/platform/context.h"
#include "lib/platform/http/body.h"
#include "lib/platform/sync.h"

namespace convoy::bee {

// One chunk read: its length, and what ended it besides reaching its size.
struct ChunkRead {
  int64_t length = 0;
  bool end = false;  // the source ended
  Error err;         // the source (or the run) failed
};

class ChunkedBuffer {
 public:
  // Uploads one chunk: a reader over it from its first byte and its length.
  using Handler = std::function<Error(http::Reader& chunk, int64_t length)>;
  static constexpr int kHandlerAttempts = 5;

  ChunkedBuffer(const StreamEnv& env, Context ctx, int64_t minRead, int64_t segSize, int64_t capSize);

  ChunkRead ReadChunkFrom(http::Reader& src);
  // The soft and hard sizes of the chunks read from now on.
  void SetChunkSizes(int64_t segSize, int64_t capSize) {
    segSize_ = segSize;
    capSize_ = capSize;
  }
  // Adds the chunk to the checksums, then runs `handler` up to 5 times until
  // it succeeds; counts `done` down and releases the hand-off at the end.
  Error DoReadHandler(WaitGroup& done, const Handler& handler);

  std::optional<uint64_t> Crc64() const;
  std::optional<Md5Digest> Md5Sum() const;

 private:
  void makeSlice();
  int64_t reslice();
  void acquireLimit(int64_t n);
  void quotaLoop(const std::string& key, const std::string& tag, int64_t n);

  const StreamEnv& m_;
  Context ctx_;
  std::string writeBuf_;
  std::string readBuf_;
  std::vector<std::string> wBufSlices_;
  int64_t length_ = 0;
  int64_t minRead_;
  int64_t segSize_;
  int64_t capSize_;
  std::binary_semaphore mutex_{1};
  bool isCalcCrc_;
  uint64_t curCrc64_ = 0;
  bool isCalcMd5_;
  Md5 md5Hash_;
  TimePoint readTimeStamp_{};
  TimePoint writeTimeStamp_{};
};

}  // namespace convoy::bee
