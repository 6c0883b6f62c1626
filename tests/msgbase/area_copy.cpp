// The test helper that copies an area through the library's operations.
#include "area_copy.h"

#include <algorithm>
#include <memory>

namespace zavik::testing {

using namespace msgbase;

// Moves messages through the library in pieces whose sizes the caller picks, so that reads at
// different offsets can be exercised. read_whole gathers one open message in memory, while
// copy_area streams each message of one area into a new message of another without holding it
// whole. Both take the lengths the message reports as the goal and treat a read that yields
// nothing before that as a failure, which also keeps their loops from running forever.
bool read_whole(Message& message, ReadMessage* out, size_t text_buffer, size_t control_buffer) {
  if (message.message_read(&out->header, 0, 0, nullptr, 0, nullptr) < 0) return false;
  std::string buffer(std::max(text_buffer, control_buffer), '\0');
  // The string's size serves as the next read offset, so leftovers from an earlier message would
  // make the read start too far in.
  out->control.clear();
  const uint32_t control_length = message.get_control_length();
  while (out->control.size() < control_length) {
    int64_t got = message.read_control(out->control.size(), control_buffer, buffer.data());
    if (got <= 0) return false;
    out->control.append(buffer.data(), size_t(got));
  }
  out->text.clear();
  const uint64_t text_length = message.get_text_length();
  while (out->text.size() < text_length) {
    int64_t got = message.message_read(nullptr, out->text.size(), text_buffer, buffer.data(), 0, nullptr);
    if (got <= 0) return false;
    out->text.append(buffer.data(), size_t(got));
  }
  return true;
}

CopyResult copy_area(Area& from, Area& to, size_t text_buffer, size_t control_buffer) {
  CopyResult result;
  std::unique_ptr<char[]> text(new char[text_buffer]);
  std::unique_ptr<char[]> control(new char[control_buffer]);
  const uint32_t high = from.high_message();
  // The counter is 64 bits wide because a 32-bit one would wrap to 0 after 4294967295 and never
  // pass a high number of that value.
  for (uint64_t n = 1; n <= high; ++n) {
    MessageHandle source = from.message_open(MSG_READ, uint32_t(n));
    if (!source) {
      // A number with no message is a plain gap and leaves no trace; one that fails to open for
      // another reason is recorded, and the copy goes on.
      if (from.last_error() != ERR_NO_MESSAGE) result.skipped.push_back(uint32_t(n));
      continue;
    }
    MessageHeader header;
    if (source->message_read(&header, 0, 0, nullptr, 0, nullptr) != 0) {
      result.failure = "header read of " + std::to_string(n);
      return result;
    }
    const uint32_t control_length = source->get_control_length();
    const uint64_t text_length = source->get_text_length();
    MessageHandle target = to.message_open(MSG_CREATE, 0);
    // Both lengths are announced before any data, and the loops below then append exactly that
    // much, control first.
    if (!target || target->message_begin(header, control_length, text_length) != 0) {
      result.failure = "begin of the copy of " + std::to_string(n);
      return result;
    }
    for (uint64_t done = 0; done < control_length;) {
      int64_t got = source->read_control(done, control_buffer, control.get());
      if (got <= 0 || target->message_append_control(control.get(), size_t(got)) != 0) {
        result.failure = "control of " + std::to_string(n);
        return result;
      }
      done += uint64_t(got);
    }
    for (uint64_t done = 0; done < text_length;) {
      int64_t got = source->message_read(nullptr, done, text_buffer, text.get(), 0, nullptr);
      // The sign is tested before the cast, since a negative result would turn into a huge size.
      // With 25 bytes of text and a buffer of 10, full reads start at 0, 10 and 20.
      if (got <= 0 || target->message_append_text(text.get(), size_t(got)) != 0) {
        result.failure = "text of " + std::to_string(n);
        return result;
      }
      done += uint64_t(got);
    }
    if (target->message_close() != 0 || source->message_close() != 0) {
      result.failure = "close of " + std::to_string(n);
      return result;
    }
    // Recorded after both closes succeed, so a message whose close fails is named in failure and
    // not listed as copied.
    result.copied.push_back(uint32_t(n));
  }
  return result;
}

}  // namespace zavik::testing
