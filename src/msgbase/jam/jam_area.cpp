// The area and message handles of a JAM base, over the JamBase that they share.
#include <algorithm>
#include <cstring>
#include <new>

#include "msgbase/area_factory.h"
#include "msgbase/basic_message.h"
#include "msgbase/bound_area.h"
#include "msgbase/jam/jam_base.h"
#include "msgbase/base_files.h"
#include "msgbase/recycled.h"

namespace zavik::msgbase {

namespace {

// A message handle is used either for reading or for writing, and each method refuses the other
// use. For reading, located_ arrives filled by JamBase::locate, so the header fields and lengths
// are answered from memory, and only subfields and text go back to the base. For writing,
// message_begin must succeed first, and located_ then holds just the two announced lengths.
// JamArea hands out these handles, and all of them work on one shared JamBase.
class JamMessage final : public BoundMessage<JamBase>, public Recycled<JamMessage> {
 public:
  // A message read from an existing base: where it lies, and its fixed header.
  JamMessage(std::shared_ptr<JamBase> base, const JamBase::Located& located)
      : BoundMessage(std::move(base), false), located_(located) {}
  // A new message in a base being written.
  explicit JamMessage(std::shared_ptr<JamBase> base) : BoundMessage(std::move(base), true) {}

  JamMessage(const JamMessage&) = delete;
  JamMessage& operator=(const JamMessage&) = delete;

  // The result counts text bytes only: a call that fills just the header or the control
  // information returns 0. Control information is read from its start here; read_control takes an
  // offset.
  int64_t message_read(MessageHeader* header, uint64_t text_offset, size_t text_capacity, char* text,
                       size_t control_capacity, char* control) override {
    if (closed_ || writing_) return refuse(ERR_BAD_ARGUMENT);
    if (header != nullptr && !fill_header(header, true)) return -1;
    if (control != nullptr) {
      const size_t count = std::min<uint64_t>(control_capacity, located_.subfield_length);
      if (!base_->read_subfields(located_.offset + jam::kFixedSize, count, control)) return -1;
    }
    // This test must come before the subtraction, which would wrap for an offset past the end.
    // With a text of 1000 bytes, offset 900 and capacity 4096, the count is 100.
    if (text == nullptr || text_offset >= located_.text_length) return 0;
    const size_t count = size_t(std::min<uint64_t>(text_capacity, located_.text_length - text_offset));
    if (!base_->read_text(located_.text_offset + text_offset, count, text)) return -1;
    return int64_t(count);
  }

  // Skips the subfields, so it reads nothing from the base: the layout gets its two stamps, the
  // rest of it stays zero, and the fixed header goes along whole in jam_header.
  int read_header_to_copy(MessageHeader* header) override {
    if (closed_ || writing_ || header == nullptr) return refuse(ERR_BAD_ARGUMENT);
    return fill_header(header, false) ? 0 : -1;
  }

  int64_t read_control(uint64_t offset, size_t capacity, char* control) override {
    if (closed_ || writing_) return refuse(ERR_BAD_ARGUMENT);
    if (control == nullptr || offset >= located_.subfield_length) return 0;
    const size_t count = size_t(std::min<uint64_t>(capacity, located_.subfield_length - offset));
    // The subfields follow the fixed header directly, so offset 0 lies kFixedSize bytes after the
    // header's start in P.jhr.
    if (!base_->read_subfields(located_.offset + jam::kFixedSize + offset, count, control)) return -1;
    return int64_t(count);
  }

  uint32_t get_control_length() override { return located_.subfield_length; }
  uint64_t get_text_length() override { return located_.text_length; }

  int message_begin(const MessageHeader& header, uint32_t control_length, uint64_t text_length) override {
    if (closed_ || !writing_) return refuse(ERR_BAD_ARGUMENT);
    if (int begun = base_->begin_message(ticket_, header, control_length, text_length); begun != 0) return begun;
    // The lengths are kept only once the base has accepted the message, so a refused begin leaves
    // the length getters as they were.
    located_.subfield_length = control_length;
    located_.text_length = uint32_t(text_length);
    return 0;
  }

  // Every text of another JAM base goes over in the kernel, where it copies cheaply.
  bool takes_text_from(const Message& source, uint64_t /*length*/) const override {
    const auto* from = dynamic_cast<const JamMessage*>(&source);
    return writing_ && !closed_ && base_->copies_in_kernel() && from != nullptr && !from->writing_ && !from->closed_;
  }

  int message_append_text_from(const Message& source, uint64_t offset, uint64_t length) override {
    const auto* from = dynamic_cast<const JamMessage*>(&source);
    // takes_text_from runs first because it rules out a null `from`. The range is tested by
    // subtraction since offset + length could wrap: with 1000 bytes of text, offset 900 and length
    // 200, 200 exceeds the remaining 100 and is refused.
    if (!takes_text_from(source, length) || offset > from->located_.text_length ||
        length > from->located_.text_length - offset) {
      return refuse(ERR_BAD_ARGUMENT);
    }
    return base_->append_text_from(ticket_, *from->base_, from->located_.text_offset + offset, length);
  }

 private:
  // The header as read: the fixed header and the index record's CRC, and the Squish
  // layout, `whole` or only its two stamps.
  bool fill_header(MessageHeader* header, bool whole) {
    // Cleared first because the shorter path sets only the stamps, and a header object used again
    // must not keep bytes of the message before.
    header->bytes.fill(0);
    if (whole) {
      if (!base_->fill_layout(located_, header->bytes.data())) return false;
    } else {
      jam::put_stamps(located_.fixed.data(), header->bytes.data());
    }
    header->has_folder_header = false;
    header->folder_header.fill(0);
    header->has_jam_header = true;
    header->jam_header = located_.fixed;
    header->jam_recipient_crc = located_.recipient_crc;
    header->has_judged_arrival = false;  // the layout's arrival stamp is the one to judge by
    header->judged_date = 0;
    header->judged_time = 0;
    return true;
  }

  JamBase::Located located_;  // a new message: its announced lengths
};

class JamArea final : public BoundArea<JamBase> {
 public:
  explicit JamArea(std::shared_ptr<JamBase> base) : BoundArea(std::move(base)) {}

  MessageHandle message_open(MessageMode mode, uint32_t number) override {
    if (mode == MSG_READ) {
      JamBase::Located located;
      // Opening messages for reading, from 1 upwards, is also the walk that in_packed_form asks
      // for.
      if (!base_->locate(number, &located)) return nullptr;
      return read_handle<JamMessage>(located);
    }
    return open_new_message<JamMessage>(base_, mode, number);
  }

  int area_lock() override { return base_->lock(); }
  int area_unlock() override { return base_->unlock(); }
  // A JAM base keeps no high-water mark.
  uint32_t get_high_water() override { return 0; }
  // Reports success although the mark is dropped, so a caller that sets one on any kind of area
  // does not fail here.
  int set_high_water(uint32_t /*mark*/) override { return 0; }

  int copy_base_settings(const Area& source) override {
    const JamBase* from = base_of(source);
    if (from == nullptr) return base_->fail(ERR_BAD_ARGUMENT);
    return base_->copy_settings(*from);
  }

  int renumber_links(const NumberMap& map, Area& source) override {
    JamBase* from = base_of(source);
    // The source base is needed for its next-reply links, which lead past dropped replies to a
    // survivor.
    if (from == nullptr) return base_->fail(ERR_BAD_ARGUMENT);
    return base_->renumber_links(map, *from);
  }

  bool may_be_in_packed_form() const override { return base_->may_be_in_packed_form(); }
  void expect_copies(uint32_t messages, uint64_t control_bytes, uint64_t text_bytes) override {
    base_->expect_copies(messages, control_bytes, text_bytes);
  }
  bool in_packed_form() const override { return base_->in_packed_form(); }
  void copies_read_once() override { base_->copies_read_once(); }
};

}  // namespace

AreaHandle open_jam_area(const BaseFiles& files, OpenMode mode, uint16_t* error) {
  std::shared_ptr<JamBase> base;
  // Every mode but OPEN_CREATE opens the existing base for reading. On an error `base` stays null,
  // since both functions set it only on success.
  const uint16_t opened = mode == OPEN_CREATE ? JamBase::create(files, &base) : JamBase::open_existing(files, &base);
  return bind_area<JamArea>(opened, std::move(base), error);
}

}  // namespace zavik::msgbase
