// The area and message handles of a Squish base, over the SquishBase that they share.
#include <algorithm>
#include <cstring>
#include <new>

#include "msgbase/area_factory.h"
#include "msgbase/basic_message.h"
#include "msgbase/bound_area.h"
#include "msgbase/dos_date.h"
#include "msgbase/recycled.h"
#include "msgbase/squish/squish_base.h"

namespace zavik::msgbase {

namespace {

using squish::kArrived;
using squish::kDateText;
using squish::kDateTextSize;
using squish::kFrameAndHeader;
using squish::kWritten;
using squish::kMessageHeaderSize;

// A message whose arrival stamp is no date gets the stamp of the arrival rule for the
// cutoff; its bytes stay as read.
void judge_arrival(MessageHeader* header) {
  const uint8_t* bytes = header->bytes.data();
  PackedStamp stamp;
  header->has_judged_arrival = !valid_stamp_at(bytes + kArrived, &stamp);
  stamp = header->has_judged_arrival ? judged_arrival(bytes + kArrived, bytes + kWritten, bytes + kDateText, kDateTextSize)
                                     : PackedStamp();
  header->judged_date = stamp.date;
  header->judged_time = stamp.time;
}

class SquishMessage final : public BoundMessage<SquishBase>, public Recycled<SquishMessage> {
 public:
  // A message read from an existing base: its frame and its header, read already.
  SquishMessage(std::shared_ptr<SquishBase> base, const SquishBase::Frame& frame, const uint8_t* header)
      : BoundMessage(std::move(base), false), frame_(frame) {
    std::memcpy(header_, header, kMessageHeaderSize);
  }
  // A new message in a base being written.
  explicit SquishMessage(std::shared_ptr<SquishBase> base) : BoundMessage(std::move(base), true) {}

  SquishMessage(const SquishMessage&) = delete;
  SquishMessage& operator=(const SquishMessage&) = delete;

  int64_t message_read(MessageHeader* header, uint64_t text_offset, size_t text_capacity, char* text,
                       size_t control_capacity, char* control) override {
    if (closed_ || writing_) return refuse(ERR_BAD_ARGUMENT);
    if (header != nullptr) {
      std::memcpy(header->bytes.data(), header_, kMessageHeaderSize);
      std::fill(header->bytes.begin() + kMessageHeaderSize, header->bytes.end(), uint8_t(0));
      header->has_folder_header = false;
      header->folder_header.fill(0);
      header->has_jam_header = false;
      judge_arrival(header);
    }
    const size_t control_count = control == nullptr ? 0 : std::min<uint64_t>(control_capacity, frame_.control_length);
    size_t text_count = 0;
    if (text != nullptr && text_offset < frame_.text_length) {
      text_count = size_t(std::min<uint64_t>(text_capacity, frame_.text_length - text_offset));
    }
    const uint64_t control_at = frame_.offset + kFrameAndHeader;
    const uint64_t text_at = control_at + frame_.control_length + text_offset;
    if (!base_->read_ranges(control_at, control_count, control, text_at, text_count, text)) return -1;
    return int64_t(text_count);
  }

  int64_t read_control(uint64_t offset, size_t capacity, char* control) override {
    if (closed_ || writing_) return refuse(ERR_BAD_ARGUMENT);
    if (control == nullptr || offset >= frame_.control_length) return 0;
    const size_t count = size_t(std::min<uint64_t>(capacity, frame_.control_length - offset));
    if (!base_->read_ranges(frame_.offset + kFrameAndHeader + offset, count, control, 0, 0, nullptr)) return -1;
    return int64_t(count);
  }

  uint32_t get_control_length() override { return frame_.control_length; }
  uint64_t get_text_length() override { return frame_.text_length; }

  int message_begin(const MessageHeader& header, uint32_t control_length, uint64_t text_length) override {
    if (closed_ || !writing_) return refuse(ERR_BAD_ARGUMENT);
    if (int begun = base_->begin_message(ticket_, header.bytes.data(), control_length, text_length); begun != 0) {
      return begun;
    }
    frame_.control_length = control_length;
    frame_.text_length = text_length;
    return 0;
  }

  // The texts of large messages of another Squish base go over in the kernel, where it
  // copies cheaply. A small one lies between two headers that change, which would make a
  // copy of each text a call of its own: it costs less through the buffers.
  static constexpr uint64_t kCopiedTextSize = 16 * 1024;
  bool takes_text_from(const Message& source, uint64_t length) const override {
    const auto* from = dynamic_cast<const SquishMessage*>(&source);
    return writing_ && !closed_ && base_->copies_in_kernel() && from != nullptr && !from->writing_ &&
           !from->closed_ && length >= kCopiedTextSize;
  }

  int message_append_text_from(const Message& source, uint64_t offset, uint64_t length) override {
    const auto* from = dynamic_cast<const SquishMessage*>(&source);
    if (!takes_text_from(source, length) || offset > from->frame_.text_length ||
        length > from->frame_.text_length - offset) {
      return refuse(ERR_BAD_ARGUMENT);
    }
    const uint64_t text_at = from->frame_.offset + kFrameAndHeader + from->frame_.control_length + offset;
    return base_->append_text_from(ticket_, *from->base_, text_at, length);
  }

 private:
  SquishBase::Frame frame_;  // a new message: its announced lengths
  uint8_t header_[kMessageHeaderSize] = {};
};

class SquishArea final : public BoundArea<SquishBase> {
 public:
  explicit SquishArea(std::shared_ptr<SquishBase> base) : BoundArea(std::move(base)) {}

  MessageHandle message_open(MessageMode mode, uint32_t number) override {
    if (mode == MSG_READ) {
      SquishBase::Frame frame;
      uint8_t header[kMessageHeaderSize];
      if (!base_->read_frame(number, &frame, header)) return nullptr;
      return read_handle<SquishMessage>(frame, header);
    }
    return open_new_message<SquishMessage>(base_, mode, number);
  }

  int area_lock() override { return base_->lock(); }
  int area_unlock() override { return base_->unlock(); }
  uint32_t get_high_water() override { return base_->high_water(); }
  int set_high_water(uint32_t mark) override { return base_->set_high_water(mark); }

  int copy_base_settings(const Area& source) override {
    const SquishBase* from = base_of(source);
    if (from == nullptr) return base_->fail(ERR_BAD_ARGUMENT);
    return base_->copy_settings(*from);
  }

  // The links of a Squish header name ids, which the map renumbers alone.
  int renumber_links(const NumberMap& map, Area& /*source*/) override { return base_->renumber_links(map); }

  bool may_be_in_packed_form() const override { return base_->may_be_in_packed_form(); }
  void expect_copies(uint32_t messages, uint64_t control_bytes, uint64_t text_bytes) override {
    base_->expect_copies(messages, control_bytes + text_bytes);
  }
  bool in_packed_form() const override { return base_->in_packed_form(); }
  void copies_read_once() override { base_->copies_read_once(); }
};

}  // namespace

AreaHandle open_squish_area(const BaseFiles& files, OpenMode mode, uint16_t* error) {
  std::shared_ptr<SquishBase> base;
  const uint16_t opened =
      mode == OPEN_CREATE ? SquishBase::create(files, &base) : SquishBase::open_existing(files, &base);
  return bind_area<SquishArea>(opened, std::move(base), error);
}

}  // namespace zavik::msgbase
