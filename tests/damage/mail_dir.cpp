// The mail directory of the whole-run tests.
#include "mail_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "damage_rig.h"
#include "support/temp_dir.h"

namespace zavik::testing {

namespace fs = std::filesystem;

namespace {

// Indexed by id minus 1. The false entries must match the dropped lists {1, 4} and {1, 3} given to
// renumbered() in the checks below; change both together.
constexpr bool kEchoSurvives[] = {false, true, true, false, true, true};  // ids 1..6
constexpr bool kNetSurvives[] = {false, true, false, true};               // 1..4

// A lastread pointer renumbered by the dropped numbers, counted independently.
uint32_t renumbered(uint32_t value, const std::vector<uint32_t>& dropped) {
  // Counts the dropped numbers up to and including the value. With {1, 4} dropped, 5 becomes 3,
  // and 4, itself dropped, becomes 2, the new number of old message 3. 0 stays 0.
  uint32_t below = 0;
  for (uint32_t number : dropped) below += number <= value ? 1 : 0;
  return value - below;
}

}  // namespace

std::string echo_line(unsigned killed) {
  return " < 5.6.1994  Packing: echo/one  " + std::to_string(killed) + " messages killed\n";
}

std::string net_line(unsigned killed) {
  return " < 5.6.1994  Packing: msg/net/  " + std::to_string(killed) + " messages killed\n";
}

MailDir::MailDir(std::string root, MailSizes sizes) : root_(std::move(root)), sizes_(sizes) {
  fs::create_directories(file("echo"));
  fs::create_directories(file("msg/net"));
  FixtureBase echo;
  for (uint32_t id = 1; id <= 6; ++id) {
    // The big text goes to message 3 because it survives, so the packed copy has to carry it.
    const size_t text = id == 3 && sizes.echo_big_text != 0 ? sizes.echo_big_text : sizes.echo_text;
    echo.messages.push_back(squish_message(id, kEchoSurvives[id - 1], text));
  }
  echo.high_water = 6;
  echo.base_name = "ONE";
  write_squish(file("echo/one"), echo);
  echo_messages_ = echo.messages;
  write_file(file("echo/one.sql"), records32(echo_pointers()));

  for (int number = 1; number <= 4; ++number) {
    net_messages_.push_back(folder_message(number, kNetSurvives[number - 1], sizes.net_text));
    write_msg_file(file("msg/net/" + std::to_string(number) + ".msg"), net_messages_.back());
  }
  write_file(file("msg/net/lastread"), records16(net_pointers()));
  // The order of the areas here is the order of their lines on the expected console.
  write_file(file("zavik.ctl"), "2\n10 Squish echo/ one\n10 *.MSG msg/ net/\n");
}

std::vector<uint32_t> MailDir::echo_pointers() const {
  std::vector<uint32_t> values;
  // Runs through 0 to 7, which takes in no message, both dropped ids and 7, one past the last id.
  for (size_t i = 0; i < sizes_.echo_users; ++i) values.push_back(uint32_t(i % 8));
  return values;
}

std::vector<uint16_t> MailDir::net_pointers() const {
  std::vector<uint16_t> values;
  // The default five records hold 0 to 4; the value 5, past the last message, needs at least six
  // users.
  for (size_t i = 0; i < sizes_.net_users; ++i) values.push_back(uint16_t(i % 6));
  return values;
}

void MailDir::expect_echo_packed() const {
  std::vector<FixtureMessage> survivors;
  for (const FixtureMessage& m : echo_messages_) {
    if (kEchoSurvives[m.id - 1]) survivors.push_back(m);
  }
  expect_squish_packed(file("echo/one"), survivors);
  std::vector<uint32_t> expected;
  for (uint32_t value : echo_pointers()) expected.push_back(renumbered(value, {1, 4}));
  EXPECT_EQ(read_records32(file("echo/one.sql")), expected);
}

void MailDir::expect_net_packed() const {
  std::vector<FixtureMsgFile> survivors;
  for (size_t i = 0; i < net_messages_.size(); ++i) {
    if (kNetSurvives[i]) survivors.push_back(net_messages_[i]);
  }
  expect_folder_packed(file("msg/net/"), survivors);
  std::vector<uint16_t> expected;
  // The default pointers 0, 1, 2, 3, 4 become 0, 0, 1, 1, 2.
  for (uint16_t value : net_pointers()) expected.push_back(uint16_t(renumbered(value, {1, 3})));
  EXPECT_EQ(read_records16(file("msg/net/lastread")), expected);
}

// Takes all of msg, not just msg/net, so that a msg/tempbase left behind shows up as a difference.
MailDir::Snapshot MailDir::snapshot_areas() const { return {snapshot(file("echo")), snapshot(file("msg"))}; }

// The snapshot has to be taken after any planting and before the run; it is compared only for an
// area expected to be unpacked.
void MailDir::expect_packed_or_as_before(bool echo_packed, bool net_packed, const Snapshot& before) const {
  if (echo_packed) {
    expect_echo_packed();
  } else {
    EXPECT_EQ(snapshot(file("echo")), before.echo);
  }
  if (net_packed) {
    expect_net_packed();
  } else {
    EXPECT_EQ(snapshot(file("msg")), before.msg);
  }
}

}  // namespace zavik::testing
