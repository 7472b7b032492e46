#include "support/s19.h"

namespace zym {

// A firmware package is read through the package database library and the
// file handler the package names. Until that binding is built here, a
// package gives what an unbindable package database gives: an empty image
// that is not a package image, with no lines, so Parse refuses it and the
// callers' address checks refuse it as well.
void S19::BuildFromPackage(const std::string& /*fileName*/) {
  listing_.clear();
  lines_.clear();
  isPackage_ = false;
}

}  // namespace zym
