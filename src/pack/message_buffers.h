// TextBuffer and ControlBuffer: the run's two message buffers, allocated once at start-up
// and used for every message that is copied. Longer texts and control blocks are copied
// through them in pieces.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace zavik::pack {

struct MessageBuffers {
  static constexpr size_t kTextSize = 262144;
  static constexpr size_t kControlSize = 65536;

  std::unique_ptr<char[]> text;     // TextBuffer
  std::unique_ptr<char[]> control;  // ControlBuffer

  // TextBuffer first, then ControlBuffer; neither is cleared. False when memory ran out.
  bool allocate() {
    text.reset(new (std::nothrow) char[kTextSize]);
    if (!text) return false;
    control.reset(new (std::nothrow) char[kControlSize]);
    return control != nullptr;
  }
  // TextBuffer first, then ControlBuffer.
  void release() {
    text.reset();
    control.reset();
  }
};

}  // namespace zavik::pack
