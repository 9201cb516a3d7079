// The thin system-call layer under the pollers and sockets: epoll, scatter
// reads, gather sends and socket options. Errors are bare error numbers.
#pragma once

#include <sys/epoll.h>
#include <sys/uio.h>

#include <cstdint>
#include <span>
#include <utility>

#include "lib/platform/error.h"

namespace tidewheel {

// Fills iovecs from the non-empty spans, never covering more than 2^31-1 bytes.
size_t fillIovecs(std::span<std::span<uint8_t>> spans, std::span<iovec> iov);
// Clears the spans and the base addresses of the iovecs handed in.
void resetIovecs(std::span<std::span<uint8_t>> spans, std::span<iovec> iov, size_t filled);

// readv over the spans: {n, err}; no span with bytes: {0, none} without a call.
std::pair<ssize_t, convoy::Error> sysReadv(int fd, std::span<std::span<uint8_t>> spans, std::span<iovec> iov);
// sendmsg (MSG_NOSIGNAL) over the spans.
std::pair<ssize_t, convoy::Error> sysSendmsg(int fd, std::span<std::span<uint8_t>> spans, std::span<iovec> iov,
                                             bool zeroCopy);

// The poller's wrappers: EAGAIN (and EINTR for reads) move nothing and are no
// error; a read of 0 bytes is the end of the stream.
std::pair<ssize_t, convoy::Error> ioread(int fd, std::span<std::span<uint8_t>> spans, std::span<iovec> iov);
std::pair<ssize_t, convoy::Error> iosend(int fd, std::span<std::span<uint8_t>> spans, std::span<iovec> iov,
                                         bool zeroCopy);

convoy::Error setTCPNoDelay(int fd, bool on);
convoy::Error SetKeepAlive(int fd, int secs);
convoy::Error setDefaultSockopts(int fd, int family, int sotype, bool ipv6only);
convoy::Error setZeroCopy(int fd);
convoy::Error setBlockZeroCopySend(int fd, int64_t sec, int64_t usec);
convoy::Error setNonblock(int fd, bool on);
// socket(2), close-on-exec and non-blocking from the start.
convoy::Result<int> sysSocket(int family, int sotype, int proto);
// A system-call error: "name: <system text>", matching the bare number.
convoy::Error syscallError(const char* name, int no);

}  // namespace tidewheel
