// The direct route: the download tool drives an S-family module itself over a
// serial path of the router ("Velmor-S Serial" in the interface list).
//
// This build does not carry the route yet: binding it fails (with the
// message of a library that cannot be used), so the chooser opens again.
#pragma once

#include <string>

namespace trelvo {

class DirectRoute {
 public:
  // Binds the router library at path; false after the failure message.
  bool Bind(const std::string& path);
  void Free() { bound_ = false; }
  bool bound() const { return bound_; }

  // Firmware load on this route: 0 loaded, 1 refused (after a message).
  int LoadSerialFirmwareFile(const std::string& path);
  // Path dialog of this route.
  void ChangePath();

 private:
  bool bound_ = false;
};

}  // namespace trelvo
