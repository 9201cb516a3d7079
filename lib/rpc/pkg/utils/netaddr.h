// NetAddr: a network kind ("tcp") and an address text ("10.0.0.1:8888").
#pragma once

#include <string>

namespace brisk::utils {

class NetAddr {
 public:
  NetAddr() = default;
  NetAddr(std::string network, std::string address) : network_(std::move(network)), address_(std::move(address)) {}
  const std::string& Network() const { return network_; }
  const std::string& String() const { return address_; }
  friend bool operator==(const NetAddr&, const NetAddr&) = default;

 private:
  std::string network_;
  std::string address_;
};

inline NetAddr NewNetAddr(std::string network, std::string address) {
  return NetAddr(std::move(network), std::move(address));
}

}  // namespace brisk::utils
