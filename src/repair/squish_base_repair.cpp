// The Squish kind behind FileBaseRepair: P.sqd locked as the library locks it, the walk
// and the rebuild of squish_repair.h.
#include "msgbase/squish/squish_layout.h"
#include "repair/base_repair.h"
#include "repair/squish_repair.h"

namespace zavik::repair {

namespace {

class SquishRepair final : public FileBaseRepair {
 public:
  platform::Status open(const msgbase::BaseFiles& files) override {
    if (platform::Status opened = sqd_.open(files.data().path); !opened) return opened;
    if (platform::Status opened = sqi_.open(files.file(msgbase::FileRole::index).path); !opened) return opened;
    return sqd_.lock_for_reading(0);  // the whole of P.sqd
  }
  platform::Status walk() override { return walk_squish(sqd_, sqi_, &plan_); }
  const Findings& findings() const override { return plan_.findings; }
  std::vector<uint32_t> kept_numbers() const override {
    std::vector<uint32_t> numbers;
    for (const SquishSurvivor& survivor : plan_.survivors) numbers.push_back(survivor.id);
    return numbers;
  }
  platform::Status rebuild(const msgbase::BaseFiles& target) override { return rebuild_squish(plan_, sqd_, target); }
  void close() override {
    sqd_.close();
    sqi_.close();
  }

 private:
  DamagedFile sqd_;
  DamagedFile sqi_;
  SquishPlan plan_;
};

}  // namespace

std::unique_ptr<FileBaseRepair> make_squish_repair() { return std::make_unique<SquishRepair>(); }

}  // namespace zavik::repair
