// Copies one surviving message into the temporary base: header unchanged, control
// information and text whole. A message that fits the run's buffers goes over in one
// write; a larger one in pieces through the same buffers.
#include <algorithm>
#include <cstdio>

#include "pack/pack_state.h"

namespace zavik::pack {

namespace {

constexpr const char* kCreateFailed = " Can't create message to temp base!\n";
constexpr const char* kWriteFailed = " Can't write message!\n";

bool read_failed(PackState& state, uint32_t number) {
  char text[64];
  std::snprintf(text, sizeof text, " Can't read message %u.\n", number);
  state.fatal_message = text;
  return false;
}

bool write_failed(PackState& state) {
  state.fatal_message = kWriteFailed;
  state.copy_unwritten = true;
  return false;
}

// Begins the new message and gives it the whole control information, in pieces read from
// its start.
bool begin_with_control(PackState& state, uint32_t number, uint32_t control_length, uint64_t text_length) {
  msgbase::Message& source = *state.source_message;
  msgbase::Message& target = *state.new_message;
  char* const control = state.buffers.control.get();
  if (target.message_begin(state.header, control_length, text_length) != 0) return write_failed(state);
  uint64_t done = 0;
  while (done < control_length) {
    const size_t wanted = size_t(std::min<uint64_t>(MessageBuffers::kControlSize, control_length - done));
    const int64_t got = source.read_control(done, wanted, control);
    if (got <= 0 || uint64_t(got) > wanted) return read_failed(state, number);
    if (target.message_append_control(control, size_t(got)) != 0) return write_failed(state);
    done += uint64_t(got);
  }
  return true;
}

// A message whose text the new base takes from the source's file itself.
bool copy_text_from_file(PackState& state, uint32_t number, uint32_t control_length, uint64_t text_length) {
  if (!begin_with_control(state, number, control_length, text_length)) return false;
  if (state.new_message->message_append_text_from(*state.source_message, 0, text_length) != 0) {
    return write_failed(state);
  }
  return true;
}

// A message that does not fit the buffers: the control information in pieces read from
// its start, then the text after the first `text_held` bytes, which the text buffer
// holds already.
bool copy_in_pieces(PackState& state, uint32_t number, uint32_t control_length, uint64_t text_length,
                    size_t text_held) {
  msgbase::Message& source = *state.source_message;
  msgbase::Message& target = *state.new_message;
  char* const text = state.buffers.text.get();

  if (!begin_with_control(state, number, control_length, text_length)) return false;

  uint64_t done = 0;
  size_t piece = text_held;
  while (true) {
    if (piece > 0 && target.message_append_text(text, piece) != 0) return write_failed(state);
    done += piece;
    if (done >= text_length) break;
    const size_t wanted = size_t(std::min<uint64_t>(MessageBuffers::kTextSize, text_length - done));
    const int64_t got = source.message_read(nullptr, done, wanted, text, 0, nullptr);
    if (got <= 0 || uint64_t(got) > wanted) return read_failed(state, number);
    piece = size_t(got);
  }
  return true;
}

// Closing finishes the new message; one the library cannot finish is not a copy.
bool finish_copy(PackState& state) {
  const int closed = state.new_message->message_close();
  state.new_message.reset();
  if (closed != 0) return write_failed(state);
  ++state.counts.copied;
  return true;
}

}  // namespace

bool copy_message(PackState& state, uint32_t number) {
  state.new_message = state.temp_area->message_open(msgbase::MSG_CREATE, 0);
  if (!state.new_message) {
    state.fatal_message = kCreateFailed;
    state.copy_unwritten = true;
    return false;
  }
  msgbase::Message& source = *state.source_message;
  char* const text = state.buffers.text.get();
  char* const control = state.buffers.control.get();
  const uint32_t control_length = source.get_control_length();
  const uint64_t text_length = source.get_text_length();
  if (text_length > 0 && state.new_message->takes_text_from(source, text_length)) {
    if (!copy_text_from_file(state, number, control_length, text_length)) return false;
    return finish_copy(state);
  }
  const int64_t got =
      source.message_read(nullptr, 0, MessageBuffers::kTextSize, text, MessageBuffers::kControlSize, control);
  if (got < 0 || uint64_t(got) > text_length) return read_failed(state, number);
  const size_t text_held = size_t(got);

  if (control_length <= MessageBuffers::kControlSize && text_held == text_length) {
    if (state.new_message->message_write(false, &state.header, text, text_held, text_length, control_length,
                                         control) != 0) {
      return write_failed(state);
    }
  } else if (!copy_in_pieces(state, number, control_length, text_length, text_held)) {
    return false;
  }

  return finish_copy(state);
}

}  // namespace zavik::pack
