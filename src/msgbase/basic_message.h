// What every kind of message shares: the count of the bytes a new message announced and
// received (the whole control information before any text), and message_write put
// together from message_begin and the two appends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "msgbase/msgbase.h"

namespace zavik::msgbase {

struct WriteProgress {
  uint32_t control_length = 0;
  uint64_t text_length = 0;
  uint32_t control_done = 0;
  uint64_t text_done = 0;

  // Whether `length` more bytes at `bytes` fit the announcement: of control information
  // (`control`) before any text, or of text once the control information is complete.
  bool fits(bool control, const char* bytes, size_t length) const {
    if (length > 0 && bytes == nullptr) return false;
    if (control) return text_done == 0 && length <= control_length - control_done;
    return control_done == control_length && length <= text_length - text_done;
  }
  // Counts `length` bytes received, of control information or of text.
  void add(bool control, size_t length) {
    if (control) {
      control_done += uint32_t(length);
    } else {
      text_done += length;
    }
  }
  bool complete() const { return control_done == control_length && text_done == text_length; }
};

class BasicMessage : public Message {
 public:
  int message_write(bool append, const MessageHeader* header, const char* text, size_t text_length,
                    uint64_t total_text_length, uint32_t control_length, const char* control) final;

 protected:
  // Records `error` as the area's last error and gives -1.
  virtual int refuse(uint16_t error) = 0;
};

// A message handle over the base object that its area shares: whether it is a new message
// being written, its ticket, and what every kind does alike with them. A handle not
// closed is closed when it goes, and a new message is then finished by its base.
template <class Base>
class BoundMessage : public BasicMessage {
 public:
  ~BoundMessage() override {
    if (!closed_) end();
  }

  void set_ticket(uint64_t ticket) { ticket_ = ticket; }
  void discard() { closed_ = true; }

  int message_append_control(const char* control, size_t length) override {
    if (closed_ || !writing_) return refuse(ERR_BAD_ARGUMENT);
    return base_->append(ticket_, true, control, length);
  }

  int message_append_text(const char* text, size_t length) override {
    if (closed_ || !writing_) return refuse(ERR_BAD_ARGUMENT);
    return base_->append(ticket_, false, text, length);
  }

  int message_close() override {
    if (closed_) return refuse(ERR_BAD_ARGUMENT);
    return end();
  }

 protected:
  BoundMessage(std::shared_ptr<Base> base, bool writing) : base_(std::move(base)), writing_(writing) {}
  int refuse(uint16_t error) override { return base_->fail(error); }
  // Closes the handle; a new message is finished by its base.
  int end() {
    closed_ = true;
    return writing_ ? base_->finish_message(ticket_) : 0;
  }

  std::shared_ptr<Base> base_;
  uint64_t ticket_ = 0;
  bool writing_ = false;
  bool closed_ = false;
};

// Opens a new message of `base` (MSG_CREATE with number 0): the handle first, then the
// base's ticket for it, since once the base has handed out a ticket only the handle ends
// it. Gives none, with the base's error set, on a failure.
template <class NewMessage, class Base>
MessageHandle open_new_message(const std::shared_ptr<Base>& base, MessageMode mode, uint32_t number) {
  if (mode != MSG_CREATE || number != 0) {
    base->fail(ERR_BAD_ARGUMENT);
    return nullptr;
  }
  std::unique_ptr<NewMessage> message(new (std::nothrow) NewMessage(base));
  if (!message) {
    base->fail(ERR_NOMEM);
    return nullptr;
  }
  const uint64_t ticket = base->start_message();
  if (ticket == 0) {
    message->discard();  // no ticket: nothing to finish, and the error stays
    return nullptr;
  }
  message->set_ticket(ticket);
  return message;
}

}  // namespace zavik::msgbase
