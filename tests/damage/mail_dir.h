// The mail directory of the whole-run tests: the Squish area echo/one (ids 1 to 6; 1 and
// 4 arrived before the cutoff) and the folder area msg/net/ (1.msg to 4.msg; 1 and 3
// before the cutoff), both packed with 10 days, with their lastread files; and what a
// packed area must look like.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "damage_rig.h"

#include "support/msg_fixture.h"
#include "support/squish_fixture.h"

namespace zavik::testing {

struct MailSizes {
  size_t echo_text = 40;
  size_t echo_big_text = 0;  // when not 0, message 3 has this much text
  size_t echo_users = 9;     // records in echo/one.sql
  size_t net_text = 40;
  size_t net_users = 5;  // records in msg/net/lastread
};

// The console lines of the two areas under "-nocntr".
std::string echo_line(unsigned killed);
std::string net_line(unsigned killed);

class MailDir {
 public:
  // Writes the areas and "zavik.ctl" below `root`.
  MailDir(std::string root, MailSizes sizes = {});

  std::string file(const std::string& name) const { return root_ + "/" + name; }
  const std::string& root() const { return root_; }

  std::vector<uint32_t> echo_pointers() const;
  std::vector<uint16_t> net_pointers() const;

  // The area holds exactly its survivors, renumbered, and the renumbered pointers.
  void expect_echo_packed() const;
  void expect_net_packed() const;

  // Both areas' folders as they are now; and the check, after a run, that each area is
  // either packed or exactly as it was then.
  struct Snapshot {
    Tree echo;
    Tree msg;
  };
  Snapshot snapshot_areas() const;
  void expect_packed_or_as_before(bool echo_packed, bool net_packed, const Snapshot& before) const;

 private:
  std::string root_;
  MailSizes sizes_;
  std::vector<FixtureMessage> echo_messages_;
  std::vector<FixtureMsgFile> net_messages_;
};

}  // namespace zavik::testing
