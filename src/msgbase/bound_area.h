// An area handle over the base object that it shares with its message handles, and what
// every kind of area does alike with it: closing, the numbers and the last error, the
// base of another area of its kind, and the handles it makes.
#pragma once

#include <memory>
#include <new>
#include <utility>

#include "msgbase/msgbase.h"

namespace zavik::msgbase {

template <class Base>
class BoundArea : public Area {
 public:
  BoundArea(const BoundArea&) = delete;
  BoundArea& operator=(const BoundArea&) = delete;
  ~BoundArea() override { base_->close(); }

  int area_close() override { return base_->close(); }
  uint32_t high_message() const override { return base_->high_message(); }
  uint16_t last_error() const override { return base_->last_error(); }

 protected:
  explicit BoundArea(std::shared_ptr<Base> base) : base_(std::move(base)) {}

  // The base of `area` when it is an area of this kind, else none.
  static Base* base_of(const Area& area) {
    const auto* bound = dynamic_cast<const BoundArea*>(&area);
    return bound == nullptr ? nullptr : bound->base_.get();
  }

  // A handle of a message read, made from `args`; none, with the base's error set, when
  // there is no memory for it.
  template <class Message, class... Args>
  MessageHandle read_handle(Args&&... args) {
    MessageHandle message(new (std::nothrow) Message(base_, std::forward<Args>(args)...));
    if (!message) base_->fail(ERR_NOMEM);
    return message;
  }

  std::shared_ptr<Base> base_;
};

// The area handle of an opened base: none, with `*error` set, when `opened` is an error
// or there is no memory for the handle.
template <class AreaKind, class Base>
AreaHandle bind_area(uint16_t opened, std::shared_ptr<Base> base, uint16_t* error) {
  *error = opened;
  if (*error != ERR_NONE) return nullptr;
  AreaHandle area(new (std::nothrow) AreaKind(std::move(base)));
  if (!area) *error = ERR_NOMEM;
  return area;
}

}  // namespace zavik::msgbase
