// Renumbering of an area's lastread file: every pointer is rewritten by the kill list
// into a temporary file, which the base replacement later renames over the old one.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "finish/area_files.h"
#include "finish/durable_files.h"
#include "finish/finish.h"
#include "platform/file.h"
#include "platform/file_ops.h"

namespace zavik::finish {

namespace {

using platform::File;
using platform::Status;

// Read and written in blocks of whole records of every kind (2, 4 or 16 bytes).
constexpr size_t kBlockSize = 1 << 16;

// A record of a removed user, kept as it is.
bool removed_user(const uint8_t* record, const msgbase::LastreadLayout& layout) {
  if (layout.removed_size == 0) return false;
  return std::all_of(record, record + layout.removed_size, [](uint8_t byte) { return byte == 0xFF; });
}

// Renumbers the pointers of `length` bytes of whole records in place.
void renumber_records(uint8_t* bytes, size_t length, const msgbase::LastreadLayout& layout,
                      const pack::KillList& kills) {
  for (uint8_t* record = bytes; record < bytes + length; record += layout.record_size) {
    if (removed_user(record, layout)) continue;
    for (const msgbase::LastreadLayout::Field& field : layout.fields) {
      uint8_t* at = record + field.offset;
      uint32_t value = 0;
      for (size_t i = field.width; i-- > 0;) value = value << 8 | at[i];
      value = renumber_pointer(kills, value);
      for (size_t i = 0; i < field.width; ++i, value >>= 8) at[i] = uint8_t(value);
    }
  }
}

// Creates the temporary file anew. A stale one of that name is the program's own and is
// removed first, so nothing is ever written through a link that stands in its place.
Status create_temp(const std::string& path, File* file) {
  Status created = File::create_new(path, 0600, file);
  if (created || created.error_number() != EEXIST || platform::is_folder(path)) return created;
  ::unlink(path.c_str());
  return File::create_new(path, 0600, file);
}

// Copies every whole record, renumbered; a trailing piece shorter than a record is dropped.
Status copy_renumbered(const File& source, File& target, const msgbase::LastreadLayout& layout,
                       const pack::KillList& kills) {
  const size_t record_size = layout.record_size;
  if (record_size == 0) return Status::error(EINVAL, "lastread records of an unknown kind");
  std::vector<uint8_t> block(kBlockSize - kBlockSize % record_size);
  for (uint64_t offset = 0;; offset += block.size()) {
    size_t got = 0;
    if (Status read = source.read_at(offset, block.data(), block.size(), &got); !read) return read;
    const size_t whole = got - got % record_size;
    renumber_records(block.data(), whole, layout, kills);
    if (whole > 0) {
      if (Status written = target.write_at(offset, block.data(), whole); !written) return written;
    }
    if (got < block.size()) return Status::ok();  // the end of the file
  }
}

// Writes the renumbered copy, with the old file's attributes. The flush before the
// replacement's journal comes into effect makes it safe on the disk.
Status write_temp(const File& source, const struct stat& old, const LastreadFiles& files,
                  const pack::KillList& kills) {
  File target;
  if (Status created = create_temp(files.temp_path, &target); !created) return created;
  if (Status copied = copy_renumbered(source, target, files.layout, kills); !copied) return copied;
  if (Status adopted = adopt_attributes(target.fd(), old); !adopted) {
    return Status::error(adopted.error_number(), "chmod " + files.temp_path);
  }
  return target.close();
}

LastreadResult give_up(const arealist::AreaEntry& entry, const LastreadFiles& files, const Status& why,
                       platform::TextOut& console) {
  remove_own_file(files.temp_path);
  console.print("\n Can't renumber %s (%s); area %s left unpacked.\n", files.path.c_str(), why.message().c_str(),
                entry.full_path.c_str());
  return LastreadResult::failed;
}

}  // namespace

LastreadResult renumber_lastread(const arealist::AreaEntry& entry, const pack::KillList& kills,
                                 platform::TextOut& console) {
  return renumber_lastread(entry, area_files(entry), kills, console);
}

LastreadResult renumber_lastread(const arealist::AreaEntry& entry, const msgbase::AreaFiles& area,
                                 const pack::KillList& kills, platform::TextOut& console) {
  const LastreadFiles files = lastread_files(area);

  File source;
  if (Status opened = File::open_read(files.path, &source); !opened) {
    if (!platform::path_exists(files.path)) {
      remove_own_file(files.temp_path);  // a stale one must not become a lastread file
      return LastreadResult::no_lastread;
    }
    return give_up(entry, files, opened, console);
  }
  struct stat old {};
  if (::fstat(source.fd(), &old) != 0) return give_up(entry, files, Status::error(errno, "stat " + files.path), console);
  if (!S_ISREG(old.st_mode)) return give_up(entry, files, Status::error(EINVAL, files.path + " is not a file"), console);

  if (Status written = write_temp(source, old, files, kills); !written) return give_up(entry, files, written, console);
  source.close();

  // The old file goes only where it could be deleted: a read-only one stays as it is.
  if (!platform::is_regular_file(files.path) || platform::is_read_only(files.path)) {
    remove_own_file(files.temp_path);
    console.print("\nCan't delete %s.\n", files.path.c_str());
    console.print("\nCan't rename %s to %s.\n", files.temp_path.c_str(), files.path.c_str());
    console.print(" Area %s left unpacked.\n", entry.full_path.c_str());
    return LastreadResult::failed;
  }
  return LastreadResult::renumbered;
}

}  // namespace zavik::finish
