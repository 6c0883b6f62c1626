// In-memory stand-ins for the message-base library: bases of messages held in maps, with
// knobs that make any single call fail, and a journal of the area-level calls in order.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "pack/area_opener.h"
#include "platform/clock.h"
#include "platform/text_out.h"

namespace zavik::testing {

struct FakeMessage {
  msgbase::MessageHeader header;
  std::string control;
  std::string text;

  // Reading knobs.
  uint16_t open_error = msgbase::ERR_NONE;  // message_open fails with this error
  int opens_before_error = 0;  // ... after this many opens that succeed
  bool header_read_fails = false;
  bool body_read_fails = false;    // every read that asks for text or control fails
  size_t longest_read = SIZE_MAX;  // a text read or read_control delivers at most this many bytes

  // How a written message arrived.
  int whole_writes = 0;      // message_write calls that began it
  bool in_pieces = false;    // begun with message_begin
  bool finished = false;     // message_close succeeded
};

struct FakeBase {
  std::string name;  // its label in the journal and in describe()
  uint16_t type = msgbase::AREA_SQUISH;
  std::map<uint32_t, FakeMessage> messages;
  uint32_t high = 0;  // highest number; at least the highest key of `messages`
  uint32_t high_water = 0;
  std::vector<uint32_t> opened;  // numbers handed to message_open(MSG_READ)

  // Writing knobs, counted in messages created in this base (0 = the first).
  int create_fails_at = -1;
  int write_fails_at = -1;   // message_write, message_begin or an append fails
  int close_fails_at = -1;   // message_close of a new message fails
  int area_close_result = 0;
  int created = 0;

  // renumber_links on this base: its result, and the map's answer for each number from 0
  // to one past the source's highest.
  int renumber_links_result = 0;
  std::vector<uint32_t> link_map;

  int set_high_water_result = 0;  // set_high_water's result; the mark is kept only on 0
};

// A message header whose arrival stamp is the given date and time; the other bytes carry
// a pattern taken from `seed`, so that every header is different.
msgbase::MessageHeader header_arrived(unsigned day, unsigned month, unsigned year, unsigned hour = 0,
                                      unsigned minute = 0, unsigned second = 0, uint8_t seed = 0);

// Text of `length` pseudo-random bytes, different for each seed.
std::string pattern_bytes(size_t length, uint32_t seed);

class FakeLibrary final : public pack::AreaOpener {
 public:
  // Adds a base at `path`; the reference stays valid while the library lives.
  FakeBase& add_base(const std::string& path, const std::string& name, uint16_t type);
  FakeBase* base(const std::string& path);

  // area_open of `path` fails with `error`.
  void fail_open(const std::string& path, uint16_t error) { open_errors_[path] = error; }

  msgbase::AreaHandle area_open(const std::string& path, msgbase::OpenMode mode, uint16_t area_type) override;
  uint16_t library_error() const override { return error_; }

  std::vector<std::string> journal;

 private:
  std::map<std::string, FakeBase> bases_;
  std::map<std::string, uint16_t> open_errors_;
  uint16_t error_ = msgbase::ERR_NONE;
};

// "src", "temp" for an area; "src#3", "temp#new1" for a message; "" for none.
std::string describe(const msgbase::Area* area);
std::string describe(const msgbase::Message* message);

// A log whose stamp is the fixed text "[stamp]" and that moves the run clock on to
// 1.1.2001, as the real stamp refreshes it.
class FakeLog final : public platform::StampedLog {
 public:
  explicit FakeLog(platform::DateTime& run_clock, std::vector<std::string>* journal = nullptr)
      : run_clock_(run_clock), journal_(journal) {}
  void stamp() override;
  void write(std::string_view text) override;
  const std::string& text() const { return text_; }

 private:
  platform::DateTime& run_clock_;
  std::vector<std::string>* journal_;
  std::string text_;
};

// A console that notes every write in a journal as well.
class JournalConsole final : public platform::TextOut {
 public:
  explicit JournalConsole(std::vector<std::string>& journal) : journal_(journal) {}
  void write(std::string_view text) override { journal_.push_back("console " + std::string(text)); }

 private:
  std::vector<std::string>& journal_;
};

}  // namespace zavik::testing
