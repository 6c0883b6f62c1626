// A message handle is allocated and freed once per message opened. Each handle class
// keeps the block of its last freed handle for the next one, so that walking a base of
// any size allocates nothing per message after the first. Handles are made with
// new (std::nothrow) only.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace zavik::msgbase {

template <typename Handle>
class Recycled {
 public:
  static void* operator new(size_t size, const std::nothrow_t&) noexcept {
    void*& spare = slot().block;
    if (spare != nullptr && size == sizeof(Handle)) return std::exchange(spare, nullptr);
    return ::operator new(size, std::nothrow);
  }
  static void operator delete(void* block) noexcept { keep(block); }
  static void operator delete(void* block, const std::nothrow_t&) noexcept { keep(block); }

 private:
  struct Slot {
    void* block = nullptr;
    ~Slot() { ::operator delete(block); }
  };
  static Slot& slot() {
    static thread_local Slot spare;
    return spare;
  }
  static void keep(void* block) {
    void*& spare = slot().block;
    if (spare == nullptr) {
      spare = block;
    } else {
      ::operator delete(block);
    }
  }
};

}  // namespace zavik::msgbase
