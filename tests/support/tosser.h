// New mail written into bases that exist, as a tosser writes it between two runs: into
// the base's own files in place (the same files, grown), from the format description.
// Nothing here uses the library under test.
//
//   uint32_t id = toss_squish("/tmp/x/area", m);   // m.id is set from the base's next id
//   uint32_t number = toss_jam("/tmp/x/area", jm); // numbered after the last index record
// A folder area needs none: write_msg_file at the highest number + 1.
#pragma once

#include <cstdint>
#include <string>

#include "support/jam_fixture.h"
#include "support/squish_fixture.h"

namespace zavik::testing {

// A new frame at the end of the data, linked last on the message chain; its index record
// after the counted ones; the base header counts it, with the next id one on.
uint32_t toss_squish(const std::string& path, FixtureMessage message);

// The text after the texts, the header after the headers, its record after the index;
// the base header counts it as active and the change.
uint32_t toss_jam(const std::string& path, const JamFixtureMessage& message);

}  // namespace zavik::testing
