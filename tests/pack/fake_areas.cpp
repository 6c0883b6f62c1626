// The in-memory library of the packing tests. It keeps the library's contract strictly:
// a new message that did not get every byte it announced fails at message_close, and
// control information after text is reported as a test failure.
#include "fake_areas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace zavik::testing {

using msgbase::MessageHeader;

namespace {

// One open handle on a FakeBase. Messages, marks and counters live in the base and outlast the
// handle, so a test can inspect them after the close; only the last error and the closed flag
// belong to the handle. The base and the journal are held by reference and must outlive it.
class FakeArea final : public msgbase::Area {
 public:
  FakeArea(FakeBase& base, std::vector<std::string>& journal) : base_(base), journal_(journal) {}
  const std::string& name() const { return base_.name; }

  int area_close() override {
    note("close");
    if (closed_) ADD_FAILURE() << base_.name << " closed twice";
    closed_ = true;
    return base_.area_close_result;
  }
  msgbase::MessageHandle message_open(msgbase::MessageMode mode, uint32_t number) override;
  // The comma operator writes the journal entry first and then yields the result; the calls below
  // use the same form.
  int area_lock() override { return note("lock"), 0; }
  int area_unlock() override { return note("unlock"), 0; }
  uint32_t get_high_water() override { return note("get_high_water"), base_.high_water; }
  int set_high_water(uint32_t mark) override {
    note("set_high_water", std::string(" ").append(std::to_string(mark)));
    if (base_.set_high_water_result == 0) base_.high_water = mark;
    return base_.set_high_water_result;
  }
  uint32_t high_message() const override { return base_.high; }
  uint16_t last_error() const override { return error_; }
  int copy_base_settings(const Area& source) override {
    auto* fake = dynamic_cast<const FakeArea*>(&source);
    note("copy_base_settings", fake ? " from " + fake->name() : " from ?");
    return 0;
  }
  // Notes what the map answers for every number from 0 to one past the source's highest.
  int renumber_links(const msgbase::NumberMap& map, Area& source) override {
    // The cast to a pointer only tests whether the source is a fake area; any other area is noted
    // as "?".
    note("renumber_links", " from " + (dynamic_cast<const FakeArea*>(&source) ? static_cast<FakeArea&>(source).name()
                                                                              : std::string("?")));
    base_.link_map.clear();
    // The entry at index n is the map's answer for n, so a source whose highest number is 4 leaves
    // six entries, 0 to 5. The 64-bit counter keeps the upper bound from wrapping to 0 when the
    // highest number is 0xFFFFFFFF.
    for (uint64_t n = 0; n <= uint64_t(source.high_message()) + 1; ++n) {
      base_.link_map.push_back(map.new_number(uint32_t(n)));
    }
    return base_.renumber_links_result;
  }

  // Lets a reader report its failure through the area, where last_error() looks for it. A later
  // success does not reset the code.
  void set_error(uint16_t error) { error_ = error; }

 private:
  void note(const std::string& what, const std::string& more = "") {
    journal_.push_back(what + " " + base_.name + more);
  }

  FakeBase& base_;
  std::vector<std::string>& journal_;
  uint16_t error_ = msgbase::ERR_NONE;
  bool closed_ = false;
};

// A message opened for reading.
class FakeReader final : public msgbase::Message {
 public:
  FakeReader(FakeArea& area, FakeMessage& message, uint32_t number)
      : area_(area), message_(message), number_(number) {}
  std::string label() const { return area_.name() + "#" + std::to_string(number_); }

  // Returns the number of text bytes alone, even when control information is copied too. Control
  // is copied from its start and is not cut by longest_read; text is. With 200000 bytes of text, a
  // longest_read of 70000 and enough capacity, successive reads deliver 70000, 70000 and 60000
  // bytes, then 0.
  int64_t message_read(MessageHeader* header, uint64_t text_offset, size_t text_capacity, char* text,
                       size_t control_capacity, char* control) override {
    // Both failure knobs are tested before anything is copied, so a failed read leaves the
    // caller's header and buffers as they were.
    if (header != nullptr && message_.header_read_fails) return failed();
    if ((text_capacity > 0 || control_capacity > 0) && message_.body_read_fails) return failed();
    if (header != nullptr) *header = message_.header;
    if (control_capacity > 0) {
      size_t n = std::min(control_capacity, message_.control.size());
      std::memcpy(control, message_.control.data(), n);
    }
    // Without this check the unsigned subtraction below would wrap for an offset past the end. An
    // offset exactly at the end also gives 0.
    if (text_offset > message_.text.size()) return 0;
    size_t n = std::min({text_capacity, message_.text.size() - size_t(text_offset), message_.longest_read});
    if (n > 0) std::memcpy(text, message_.text.data() + text_offset, n);
    return int64_t(n);
  }
  // Unlike the control part of message_read, this read takes an offset and obeys longest_read, so
  // a caller has to loop until it has the whole length.
  int64_t read_control(uint64_t offset, size_t capacity, char* control) override {
    if (message_.body_read_fails) return failed();
    if (offset > message_.control.size()) return 0;
    size_t n = std::min({capacity, message_.control.size() - size_t(offset), message_.longest_read});
    std::memcpy(control, message_.control.data() + offset, n);
    return int64_t(n);
  }
  uint32_t get_control_length() override { return uint32_t(message_.control.size()); }
  uint64_t get_text_length() override { return message_.text.size(); }

  int message_write(bool, const MessageHeader*, const char*, size_t, uint64_t, uint32_t, const char*) override {
    return misuse("message_write");
  }
  int message_begin(const MessageHeader&, uint32_t, uint64_t) override { return misuse("message_begin"); }
  int message_append_control(const char*, size_t) override { return misuse("message_append_control"); }
  int message_append_text(const char*, size_t) override { return misuse("message_append_text"); }

  int message_close() override {
    if (closed_) ADD_FAILURE() << label() << " closed twice";
    closed_ = true;
    return 0;
  }

 private:
  int64_t failed() {
    area_.set_error(msgbase::ERR_BAD_MESSAGE);
    return -1;
  }
  // Source messages are for reading only. A writing call fails the test but also returns -1, so
  // the code under test goes on along its error path.
  int misuse(const char* call) {
    ADD_FAILURE() << call << " on the source message " << label();
    return -1;
  }

  FakeArea& area_;
  FakeMessage& message_;
  uint32_t number_;
  bool closed_ = false;
};

// A message being created in a base.
class FakeWriter final : public msgbase::Message {
 public:
  // The index is the message's place in the order of creation, counted from 0, and is what the
  // failure knobs are compared with; the number serves the label.
  FakeWriter(FakeArea& area, FakeBase& base, FakeMessage& message, uint32_t number, int index)
      : area_(area), base_(base), message_(message), number_(number), index_(index) {}
  std::string label() const { return area_.name() + "#new" + std::to_string(number_); }

  int64_t message_read(MessageHeader*, uint64_t, size_t, char*, size_t, char*) override {
    ADD_FAILURE() << "message_read on the new message " << label();
    return -1;
  }
  int64_t read_control(uint64_t, size_t, char*) override {
    ADD_FAILURE() << "read_control on the new message " << label();
    return -1;
  }
  uint32_t get_control_length() override { return uint32_t(message_.control.size()); }
  uint64_t get_text_length() override { return message_.text.size(); }

  // Without append, the call starts the message: it stores header, control and the first text, and
  // records the announced lengths. With append, it adds text only and ignores the header, control
  // and length arguments.
  int message_write(bool append, const MessageHeader* header, const char* text, size_t text_length,
                    uint64_t total_text_length, uint32_t control_length, const char* control) override {
    // Tested before any change, so a write that is made to fail adds nothing to the stored
    // message.
    if (index_ == base_.write_fails_at) return -1;
    if (append) {
      if (!begun_) ADD_FAILURE() << "appended to " << label() << " before it began";
      message_.text.append(text, text_length);
    } else {
      if (begun_) ADD_FAILURE() << label() << " begun twice";
      begun_ = true;
      ++message_.whole_writes;
      message_.header = *header;
      message_.control.assign(control, control_length);
      message_.text.assign(text, text_length);
      announced_control_ = control_length;
      announced_text_ = total_text_length;
    }
    // Too many bytes fail at once; too few can only be noticed at message_close, since more may
    // still follow.
    return overrun() ? -1 : 0;
  }
  // Records the header and the announced lengths but stores no content. The bytes must follow
  // through the append calls, control before text.
  int message_begin(const MessageHeader& header, uint32_t control_length, uint64_t text_length) override {
    if (index_ == base_.write_fails_at) return -1;
    if (begun_) ADD_FAILURE() << label() << " begun twice";
    begun_ = true;
    message_.in_pieces = true;
    message_.header = header;
    announced_control_ = control_length;
    announced_text_ = text_length;
    return 0;
  }
  int message_append_control(const char* control, size_t length) override {
    if (index_ == base_.write_fails_at) return -1;
    if (!begun_) ADD_FAILURE() << "control for " << label() << " before it began";
    if (!message_.text.empty()) ADD_FAILURE() << "control for " << label() << " after its text";
    message_.control.append(control, length);
    return overrun() ? -1 : 0;
  }
  int message_append_text(const char* text, size_t length) override {
    if (index_ == base_.write_fails_at) return -1;
    if (!begun_) ADD_FAILURE() << "text for " << label() << " before it began";
    message_.text.append(text, length);
    return overrun() ? -1 : 0;
  }

  // A message counts as finished only if it was begun and both lengths match exactly: with 10 text
  // bytes announced and 9 received, the close returns -1 and `finished` stays false.
  int message_close() override {
    if (closed_) ADD_FAILURE() << label() << " closed twice";
    closed_ = true;
    if (index_ == base_.close_fails_at) return -1;
    if (!begun_ || message_.control.size() != announced_control_ || message_.text.size() != announced_text_) {
      return -1;  // the library cannot finish a message that lacks announced bytes
    }
    message_.finished = true;
    return 0;
  }

 private:
  bool overrun() const {
    return message_.control.size() > announced_control_ || message_.text.size() > announced_text_;
  }

  FakeArea& area_;
  FakeBase& base_;
  FakeMessage& message_;
  uint32_t number_;
  int index_;
  bool begun_ = false;
  bool closed_ = false;
  uint64_t announced_control_ = 0;
  uint64_t announced_text_ = 0;
};

msgbase::MessageHandle FakeArea::message_open(msgbase::MessageMode mode, uint32_t number) {
  if (mode == msgbase::MSG_READ) {
    // Noted before the lookup, so attempts that fail are listed as well.
    base_.opened.push_back(number);
    auto found = base_.messages.find(number);
    if (found == base_.messages.end()) {
      error_ = msgbase::ERR_NO_MESSAGE;
      return nullptr;
    }
    FakeMessage& message = found->second;
    // The counter is lowered after the comparison, and only if an error is set. With
    // opens_before_error at 1, the first open compares 1 and succeeds, the second compares 0 and
    // fails, as do those after it.
    if (message.open_error != msgbase::ERR_NONE && message.opens_before_error-- <= 0) {
      error_ = message.open_error;
      return nullptr;
    }
    return std::make_unique<FakeReader>(*this, found->second, number);
  }
  if (number != 0) ADD_FAILURE() << "MSG_CREATE with number " << number;
  // A failed creation uses up its index too: with create_fails_at at 1 the second creation fails
  // and the third, at index 2, goes through.
  const int index = base_.created++;
  if (index == base_.create_fails_at) {
    error_ = msgbase::ERR_IO;
    return nullptr;
  }
  // An echo folder keeps message 1 for its high-water mark.
  const uint32_t floor = (base_.type & msgbase::AREA_ECHO) ? 1 : 0;
  // In an empty base the first message gets number 2 if the type has the echo bit, otherwise 1.
  // With a highest number of 5 the next is 6 either way.
  const uint32_t created = std::max(base_.high, floor) + 1;
  base_.high = created;
  // The entry exists from here on, before any byte is written, so an abandoned message stays in
  // the base with `finished` false. The writer may keep the reference because inserting into a
  // std::map does not move its elements.
  FakeMessage& message = base_.messages[created];
  return std::make_unique<FakeWriter>(*this, base_, message, created, index);
}

}  // namespace

// Packs the date as year since 1980, month and day, and the time as hour, minute and half seconds.
// 5.6.1994 gives 0x1CC5, and 40 seconds are stored as 20. Nothing is range-checked; the seven year
// bits cover 1980 to 2107.
MessageHeader header_arrived(unsigned day, unsigned month, unsigned year, unsigned hour, unsigned minute,
                             unsigned second, uint8_t seed) {
  MessageHeader header;
  // Fills the whole header, including the stamp's four bytes, so the stamp has to be written
  // afterwards.
  for (size_t i = 0; i < header.bytes.size(); ++i) header.bytes[i] = uint8_t(seed * 31 + i * 7 + 1);
  const unsigned date = (year - 1980) << 9 | month << 5 | day;
  const unsigned time = hour << 11 | minute << 5 | second / 2;
  header.bytes[168] = uint8_t(date);
  header.bytes[169] = uint8_t(date >> 8);
  header.bytes[170] = uint8_t(time);
  header.bytes[171] = uint8_t(time >> 8);
  return header;
}

// The standard fixes the output of std::mt19937, so the same seed and length give the same bytes
// on every run. Zero bytes can occur, so the result must be handled by its length and not as a C
// string.
std::string pattern_bytes(size_t length, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(length, '\0');
  for (char& byte : bytes) byte = char(random());
  return bytes;
}

// For a path already present this changes the name and type but keeps the messages and knobs.
FakeBase& FakeLibrary::add_base(const std::string& path, const std::string& name, uint16_t type) {
  FakeBase& base = bases_[path];
  base.name = name;
  base.type = type;
  return base;
}

FakeBase* FakeLibrary::base(const std::string& path) {
  auto found = bases_.find(path);
  return found == bases_.end() ? nullptr : &found->second;
}

msgbase::AreaHandle FakeLibrary::area_open(const std::string& path, msgbase::OpenMode mode, uint16_t area_type) {
  journal.push_back((mode == msgbase::OPEN_CREATE ? "create " : "open ") + path);
  error_ = msgbase::ERR_NONE;
  // A failure set by fail_open comes before every other check, so it applies whether or not the
  // base exists.
  if (auto failure = open_errors_.find(path); failure != open_errors_.end()) {
    error_ = failure->second;
    return nullptr;
  }
  FakeBase* found = base(path);
  if (mode == msgbase::OPEN_EXISTING) {
    if (found == nullptr) {
      error_ = msgbase::ERR_NOT_FOUND;
      return nullptr;
    }
  } else if (found == nullptr) {
    // Creating at an unused path adds a base labelled "temp". An existing base without messages is
    // reused with its knobs, so a test can prepare one in advance; one that holds messages is
    // refused.
    found = &add_base(path, "temp", area_type);
  } else if (!found->messages.empty()) {
    error_ = msgbase::ERR_BASE_EXISTS;
    return nullptr;
  }
  if (found->type != area_type) ADD_FAILURE() << path << " opened with type " << area_type;
  // The handle refers to the library's own base and journal, so the library must outlive it.
  return std::make_unique<FakeArea>(*found, journal);
}

std::string describe(const msgbase::Area* area) {
  if (area == nullptr) return "";
  auto* fake = dynamic_cast<const FakeArea*>(area);
  return fake ? fake->name() : "?";
}

// Readers and writers share no labelled base class, so each type is tried in turn.
std::string describe(const msgbase::Message* message) {
  if (message == nullptr) return "";
  if (auto* reader = dynamic_cast<const FakeReader*>(message)) return reader->label();
  if (auto* writer = dynamic_cast<const FakeWriter*>(message)) return writer->label();
  return "?";
}

// Changes the caller's clock, not a copy: a date read from it after the stamp is 1.1.2001, which
// shows whether code took the run date before or after. Hours and minutes stay as they are.
void FakeLog::stamp() {
  if (journal_) journal_->push_back("log stamp");
  text_ += "[stamp]";
  run_clock_.day = 1;
  run_clock_.month = 1;
  run_clock_.year = 2001;
}

// The text is appended as given, with no line end added, while the journal gets one entry for each
// call.
void FakeLog::write(std::string_view text) {
  if (journal_) journal_->push_back("log " + std::string(text));
  text_.append(text);
}

}  // namespace zavik::testing
