// An owning array of element pointers that grows in steps of 16 slots, so
// the number of reallocations of a long list stays small and predictable.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "zcf/error.h"

namespace zym::zcf {

template <class T>
class GrowingArray {
 public:
  static constexpr size_t kStep = 16;

  // Takes `item`; on failure (0x80000001) the array is unchanged and the item
  // is freed.
  bool append(std::unique_ptr<T> item) {
    if (items_.size() % kStep == 0) {
      if (items_.size() > items_.max_size() - kStep) return fail(kErrorMemory);
      try {
        items_.reserve(items_.size() + kStep);
      } catch (const std::bad_alloc&) {
        return fail(kErrorMemory);
      } catch (const std::length_error&) {
        return fail(kErrorMemory);
      }
    }
    items_.push_back(std::move(item));  // room is reserved: cannot throw
    return true;
  }

  size_t count() const { return items_.size(); }
  size_t capacity() const { return items_.capacity(); }
  T* operator[](size_t i) const { return items_[i].get(); }

 private:
  std::vector<std::unique_ptr<T>> items_;
};

}  // namespace zym::zcf
