// Keeping a damaged file beside its base, under a name that no area uses: the file's own
// name with ".damaged" after its extension ("ru.linux.sqd.damaged"), or ".damaged.2",
// ".damaged.3" ... when that is taken. No kind of base has such an extension, so no area's
// files and no packed copy can ever be found under it, and a pack never touches it.
#pragma once

#include <string>

#include "platform/status.h"

namespace zavik::repair {

// The first name for the damaged copy of `path` that is free, or that keeps its bytes
// already: a second link to this very file, or a copy of the same bytes (a repair that
// stopped before its replacement made it).
std::string aside_name(const std::string& path);

// Keeps `path` under aside_name(path): as a second link to the same file, which takes no
// room and leaves the file itself as it is, or as a copy where the file system has no
// links. `*kept_as` is the name. Nothing is flushed: the replacement's first flush covers it.
platform::Status keep_aside(const std::string& path, std::string* kept_as);

// Moves `path` to aside_name(path), the file keeping its bytes: one rename (or, where its
// bytes are kept there already, the removal of its first name).
platform::Status move_aside(const std::string& path, std::string* moved_as);

}  // namespace zavik::repair
