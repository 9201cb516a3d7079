#include "lib/tidewheel/net_fd.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "lib/tidewheel/errors.h"
#include "lib/tidewheel/logger.h"
#include "lib/tidewheel/poll_desc.h"
#include "lib/tidewheel/sys_calls.h"

namespace tidewheel {

NetFD::NetFD(int f, int fam, int st, std::string net)
    : fd(f),
      isStream(st == SOCK_STREAM),
      zeroReadIsEOF(st != SOCK_DGRAM && st != SOCK_RAW),
      family(fam),
      sotype(st),
      network(std::move(net)) {}

NetFD::NetFD(const NetFD& o)
    : Conn(),
      fd(o.fd),
      pd(o.pd),
      closed(o.closed.load()),
      isStream(o.isStream),
      zeroReadIsEOF(o.zeroReadIsEOF),
      family(o.family),
      sotype(o.sotype),
      isConnected(o.isConnected),
      network(o.network),
      localAddr(o.localAddr),
      remoteAddr(o.remoteAddr),
      detaching(o.detaching),
      owns(o.owns) {}

NetFD::~NetFD() {
  // A record that still owns an open descriptor closes it: no descriptor leaks
  // on a way out that forgot it.
  if (owns) (void)Close();
}

convoy::Result<size_t> NetFD::Read(std::span<uint8_t> p) {
  ssize_t n = ::read(fd, p.data(), p.size());
  if (n < 0) {
    if (errno == EAGAIN || errno == EINTR) return size_t{0};
    return convoy::Unexpected(Errno(errno));
  }
  return static_cast<size_t>(n);
}

convoy::Result<size_t> NetFD::Write(std::span<const uint8_t> p) {
  ssize_t n = ::send(fd, p.data(), p.size(), MSG_NOSIGNAL);
  if (n < 0 && errno == ENOTSOCK) n = ::write(fd, p.data(), p.size());
  if (n < 0) {
    if (errno == EAGAIN) return size_t{0};
    return convoy::Unexpected(Errno(errno));
  }
  return static_cast<size_t>(n);
}

convoy::Error NetFD::Close() {
  if (closed.fetch_add(1, std::memory_order_acq_rel) != 0) return {};
  if (detaching || fd <= 2) return {};
  if (::close(fd) != 0) {
    convoy::Error err = Errno(errno);
    Logf("TIDEWHEEL: netFD[%d] close error: %s\n", fd, err.Text());
    return err;
  }
  return {};
}

convoy::Error NetFD::SetKeepAlive(int secs) {
  if (network.rfind("tcp", 0) == 0 && secs > 0) return tidewheel::SetKeepAlive(fd, secs);
  return {};
}

convoy::Error NetFD::SetDeadline(convoy::TimePoint) { return Exception(ErrUnsupported(), "SetDeadline"); }
convoy::Error NetFD::SetReadDeadline(convoy::TimePoint) { return Exception(ErrUnsupported(), "SetReadDeadline"); }
convoy::Error NetFD::SetWriteDeadline(convoy::TimePoint) { return Exception(ErrUnsupported(), "SetWriteDeadline"); }

}  // namespace tidewheel
