// The packing pass with its areas opened through the message-base library.
#include "pack/pack_area.h"

namespace zavik::pack {

namespace {

// Adapts the message-base library to the AreaOpener interface through which the pass opens its
// areas, handing each call on unchanged. The pack_area overloads below fill in what their caller
// left out, the looked-up files or an opener around the library, until the call reaches the
// overload that takes both and does the work.
class LibraryOpener final : public AreaOpener {
 public:
  explicit LibraryOpener(msgbase::Library& library) : library_(library) {}
  msgbase::AreaHandle area_open(const std::string& path, msgbase::OpenMode mode, uint16_t area_type) override {
    return library_.area_open(path, mode, area_type);
  }
  msgbase::AreaHandle area_open(const msgbase::BaseFiles& files, msgbase::OpenMode mode,
                                uint16_t area_type) override {
    return library_.area_open(files, mode, area_type);
  }
  // The pass asks for this right after a failed area_open, to choose between a fatal message and
  // passing the area over.
  uint16_t library_error() const override { return library_.library_error(); }

 private:
  // Held by reference, so the library must outlive the opener.
  msgbase::Library& library_;
};

}  // namespace

PackOutcome pack_area(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files, msgbase::Library& library,
                      const platform::DateTime& run_clock, const PackSettings& settings, PackChannels& channels,
                      MessageBuffers& buffers, KillList& kills, PackCounts& counts) {
  // A local is enough: the pass uses the opener only during the call and keeps it in neither its
  // state nor its outcome.
  LibraryOpener opener(library);
  return pack_area(entry, files, opener, run_clock, settings, channels, buffers, kills, counts);
}

PackOutcome pack_area(const arealist::AreaEntry& entry, msgbase::Library& library, const platform::DateTime& run_clock,
                      const PackSettings& settings, PackChannels& channels, MessageBuffers& buffers,
                      KillList& kills, PackCounts& counts) {
  return pack_area(entry, files_of(entry), library, run_clock, settings, channels, buffers, kills, counts);
}

PackOutcome pack_area(const arealist::AreaEntry& entry, AreaOpener& opener, const platform::DateTime& run_clock,
                      const PackSettings& settings, PackChannels& channels, MessageBuffers& buffers,
                      KillList& kills, PackCounts& counts) {
  return pack_area(entry, files_of(entry), opener, run_clock, settings, channels, buffers, kills, counts);
}

msgbase::AreaFiles files_of(const arealist::AreaEntry& entry) {
  // The result pairs the area's own files with those of its packed copy, which the pass reads as
  // files.area and files.packed.
  return msgbase::find_area_files(entry.library_type, entry.full_path, entry.directory, entry.packed_copy_slot);
}

}  // namespace zavik::pack
