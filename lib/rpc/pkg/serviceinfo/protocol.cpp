#include "lib/rpc/pkg/serviceinfo/protocol.h"

namespace brisk::serviceinfo {

std::string ProtocolString(Protocol p) {
  switch (p) {
    case Protocol::PurePayload: return "PurePayload";
    case Protocol::PlvHeader: return "PlvHeader";
    case Protocol::Framed: return "Framed";
    case Protocol::PlvHeaderFramed: return "PlvHeaderFramed";
    case Protocol::HTTP: return "HTTP";
    case Protocol::GRPC: return "GRPC";
  }
  return "Unknown";
}

}  // namespace brisk::serviceinfo
