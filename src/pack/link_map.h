// LinkMap: where the messages of a packed area went, for renumbering its reply links. A
// number the pass visited and copied gets the place of its copy; 0, a number below the
// first one visited (1.msg of an echo folder under "-usehw"), one above the highest, or
// one in the KillList (dropped, unreadable, a gap) gets 0.
#pragma once

#include <cstdint>

#include "msgbase/msgbase.h"
#include "pack/kill_list.h"

namespace zavik::pack {

class LinkMap final : public msgbase::NumberMap {
 public:
  LinkMap(const KillList& kills, uint32_t first_number, uint32_t high_at_start)
      : kills_(kills), first_(first_number), high_(high_at_start) {}

  // Copies are numbered from the first number on, in order, so a copied message moves
  // down by the numbers below it that did not reach the copy.
  uint32_t new_number(uint32_t old_number) const override {
    if (old_number == 0 || old_number < first_ || old_number > high_ || kills_.contains(old_number)) return 0;
    return old_number - kills_.killed_at_or_below(old_number);
  }

 private:
  const KillList& kills_;
  uint32_t first_;
  uint32_t high_;
};

}  // namespace zavik::pack
