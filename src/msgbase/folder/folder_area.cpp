// The area and message handles of a folder area, over the FolderBase that they share.
#include <algorithm>
#include <cstring>
#include <new>

#include "msgbase/area_factory.h"
#include "msgbase/basic_message.h"
#include "msgbase/bound_area.h"
#include "msgbase/fd_io.h"
#include "msgbase/folder/folder_base.h"
#include "msgbase/recycled.h"

namespace zavik::msgbase {

namespace {

class FolderMessage final : public BoundMessage<FolderBase>, public Recycled<FolderMessage> {
 public:
  // A message read from an existing area: its open file and header.
  FolderMessage(std::shared_ptr<FolderBase> base, UniqueFd file, const uint8_t* header)
      : BoundMessage(std::move(base), false), file_(std::move(file)) {
    std::memcpy(header_, header, folder::kHeaderSize);
  }
  // A new message in an area being written.
  explicit FolderMessage(std::shared_ptr<FolderBase> base) : BoundMessage(std::move(base), true) {}

  FolderMessage(const FolderMessage&) = delete;
  FolderMessage& operator=(const FolderMessage&) = delete;

  // The text is every byte after the header; a folder message has no separate control
  // information (its kludge lines are part of the text).
  int64_t message_read(MessageHeader* header, uint64_t text_offset, size_t text_capacity, char* text,
                       size_t /*control_capacity*/, char* /*control*/) override {
    if (closed_ || writing_) return refuse(ERR_BAD_ARGUMENT);
    if (header != nullptr) {
      folder::to_squish_layout(header_, base_->zone(), header->bytes.data());
      std::fill(header->bytes.begin() + MessageHeader::kSquishSize, header->bytes.end(), uint8_t(0));
      std::memcpy(header->folder_header.data(), header_, folder::kHeaderSize);
      header->has_folder_header = true;
      header->has_jam_header = false;
      header->has_judged_arrival = false;  // the layout's arrival stamp is the judged one already
      header->judged_date = 0;
      header->judged_time = 0;
    }
    if (text == nullptr) return 0;
    if (uint16_t error = know_length(); error != ERR_NONE) return refuse(error);
    if (text_offset >= text_length_) return 0;
    const size_t count = size_t(std::min<uint64_t>(text_capacity, text_length_ - text_offset));
    const int64_t got = pread_full(file_.get(), folder::kHeaderSize + text_offset, text, count);
    if (got < 0) return refuse(ERR_IO);
    if (got != int64_t(count)) return refuse(ERR_BAD_MESSAGE);  // the file shrank since it was opened
    return got;
  }

  int64_t read_control(uint64_t /*offset*/, size_t /*capacity*/, char* /*control*/) override {
    if (closed_ || writing_) return refuse(ERR_BAD_ARGUMENT);
    return 0;
  }

  uint32_t get_control_length() override { return control_length_; }
  // A length that cannot be had reads as 0, and then every read of the text fails.
  uint64_t get_text_length() override { return know_length() == ERR_NONE ? text_length_ : 0; }

  int message_begin(const MessageHeader& header, uint32_t control_length, uint64_t text_length) override {
    if (closed_ || !writing_) return refuse(ERR_BAD_ARGUMENT);
    if (int begun = base_->begin_message(ticket_, header, control_length, text_length); begun != 0) return begun;
    control_length_ = control_length;
    text_length_ = text_length;
    return 0;
  }

  int message_close() override {
    if (closed_) return refuse(ERR_BAD_ARGUMENT);
    file_.reset();
    return end();
  }

 private:
  // The text length of a message read, from the file's size when it is first wanted: a
  // message whose header is all that is looked at costs no stat.
  uint16_t know_length() {
    if (writing_ || length_known_) return ERR_NONE;
    if (uint16_t error = text_length_of(file_.get(), &text_length_); error != ERR_NONE) return error;
    length_known_ = true;
    return ERR_NONE;
  }

  UniqueFd file_;
  uint64_t text_length_ = 0;
  bool length_known_ = false;
  uint32_t control_length_ = 0;  // a new message: as announced
  uint8_t header_[folder::kHeaderSize] = {};
};

class FolderArea final : public BoundArea<FolderBase> {
 public:
  explicit FolderArea(std::shared_ptr<FolderBase> base) : BoundArea(std::move(base)) {}

  MessageHandle message_open(MessageMode mode, uint32_t number) override {
    if (mode == MSG_READ) {
      UniqueFd file;
      uint8_t header[folder::kHeaderSize];
      if (!base_->open_message(number, &file, header)) return nullptr;
      return read_handle<FolderMessage>(std::move(file), header);
    }
    return open_new_message<FolderMessage>(base_, mode, number);
  }

  // Folder areas need no lock of their own: the tosser's named lock keeps them.
  int area_lock() override { return 0; }
  int area_unlock() override { return 0; }
  uint32_t get_high_water() override { return base_->high_water(); }
  int set_high_water(uint32_t mark) override { return base_->set_high_water(mark); }
  // The one setting a folder keeps is how its files spell the extension.
  int copy_base_settings(const Area& source) override {
    const FolderBase* from = base_of(source);
    return from == nullptr ? 0 : base_->copy_spelling(*from);
  }
  // The links of a folder header name message numbers, which the map renumbers alone.
  int renumber_links(const NumberMap& map, Area& /*source*/) override { return base_->renumber_links(map); }

  bool in_packed_form() const override { return base_->in_packed_form(); }
  bool message_files_writable() const override { return base_->files_writable(); }
};

}  // namespace

AreaHandle open_folder_area(const BaseFiles& files, OpenMode mode, bool echo, const LibrarySettings& settings,
                            uint16_t* error) {
  std::shared_ptr<FolderBase> base;
  const uint16_t opened = FolderBase::open(files, mode, echo, settings, &base);
  return bind_area<FolderArea>(opened, std::move(base), error);
}

}  // namespace zavik::msgbase
