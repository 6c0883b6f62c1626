#include "repair/base_repair.h"

namespace zavik::repair {

std::unique_ptr<FileBaseRepair> make_jam_repair() { return nullptr; }

}  // namespace zavik::repair
