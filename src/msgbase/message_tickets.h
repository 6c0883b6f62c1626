// The tickets that a new base hands to its new messages, one open at a time. close() may
// end the open message before its handle does; the handle's own finish then gets what
// close() made of it instead of a refusal.
#pragma once

#include <cstdint>

namespace zavik::msgbase {

class MessageTickets {
 public:
  uint64_t issue() { return next_++; }

  // close(): ends the open message `open` (0: none) by `finish`, and keeps the result.
  template <class Finish>
  void finish_at_close(uint64_t open, Finish finish) {
    if (open == 0) return;
    const int result = finish();
    closed_ = open;
    closed_result_ = result;
  }

  // finish_message: for a message that close() ended, its result (0, or `refuse()`);
  // for `open`, the open message of a base not yet closed, `finish()`; else `refuse()`.
  template <class Finish, class Refuse>
  int finish(uint64_t ticket, uint64_t open, bool base_closed, Finish finish, Refuse refuse) const {
    if (ticket != 0 && ticket == closed_) return closed_result_ == 0 ? 0 : refuse();
    if (base_closed || ticket == 0 || ticket != open) return refuse();
    return finish();
  }

 private:
  uint64_t next_ = 1;
  uint64_t closed_ = 0;  // the message that close() ended, and how
  int closed_result_ = 0;
};

}  // namespace zavik::msgbase
