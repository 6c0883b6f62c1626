// Small pieces of work spread over a few threads: the calling thread and helpers that are
// started at the first call and kept until the program ends (a process forked since then
// starts its own).
#pragma once

#include <cstddef>
#include <functional>

namespace zavik::platform {

// Runs work(i) for every i below `count`, each once, on the calling thread and the
// helpers, and returns when all are done. `work` must not throw. The helpers serve one
// call at a time: calls from several threads wait for each other.
void for_each_index(size_t count, const std::function<void(size_t)>& work);

}  // namespace zavik::platform
