// The body of a C export runs through guarded(): no exception crosses the
// boundary, a failure inside becomes the export's failure code.
#pragma once

#include <cstdint>

namespace zym {

template <class F>
int32_t guarded(int32_t failure, F&& body) {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

}  // namespace zym
