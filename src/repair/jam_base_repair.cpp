// The JAM kind behind FileBaseRepair: the first byte of P.jhr locked as the library locks
// it, the walk and the rebuild of jam_repair.h.
#include "repair/base_repair.h"
#include "repair/jam_repair.h"

namespace zavik::repair {

namespace {

// Ties one JAM base's three files to the plan made from them. `open` must succeed first, then
// `walk` fills `plan_`, which the findings, the kept numbers and the rebuild are all read from.
// The rebuild also uses the header and text files, so `close` comes after it.
class JamRepair final : public FileBaseRepair {
 public:
  platform::Status open(const msgbase::BaseFiles& files) override {
    if (platform::Status opened = jhr_.open(files.data().path); !opened) return opened;
    if (platform::Status opened = jdt_.open(files.file(msgbase::FileRole::text).path); !opened) return opened;
    if (platform::Status opened = jdx_.open(files.file(msgbase::FileRole::index).path); !opened) return opened;
    // The lock is asked for last, so a file that fails to open ends the call without it.
    return jhr_.lock_for_reading(1);
  }
  platform::Status walk() override { return walk_jam(jhr_, jdt_, jdx_, &plan_); }
  const Findings& findings() const override { return plan_.findings; }
  // The numbers follow the order of the plan's survivors; before a walk there are none.
  std::vector<uint32_t> kept_numbers() const override {
    std::vector<uint32_t> numbers;
    for (const JamSurvivor& survivor : plan_.survivors) numbers.push_back(survivor.number);
    return numbers;
  }
  platform::Status rebuild(const msgbase::BaseFiles& target) override {
    return rebuild_jam(plan_, jhr_, jdt_, target);
  }
  void close() override {
    jhr_.close();
    jdt_.close();
    jdx_.close();
  }

 private:
  DamagedFile jhr_;
  DamagedFile jdt_;
  DamagedFile jdx_;
  JamPlan plan_;
};

}  // namespace

std::unique_ptr<FileBaseRepair> make_jam_repair() { return std::make_unique<JamRepair>(); }

}  // namespace zavik::repair
