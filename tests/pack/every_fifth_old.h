// Big fixture bases for the real-base rig (real_base_rig.h): `messages` messages with texts
// of `text_size` bytes and a few more, every fifth one older than the rig's cutoff, each
// replying to the one before.
#pragma once

#include <cstddef>

#include "support/jam_fixture.h"
#include "support/squish_fixture.h"

namespace zavik::testing {

FixtureBase squish_every_fifth_old(int messages, size_t text_size);
// Each JAM header carries a MSGID subfield, padded by `padding` bytes when not 0.
JamFixtureBase jam_every_fifth_old(int messages, size_t text_size, size_t padding = 0);

}  // namespace zavik::testing
