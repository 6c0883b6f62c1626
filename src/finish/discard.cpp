// Throwing away the packed copy of an area that is left unpacked, and the journal's
// record of its pass.
#include <vector>

#include "finish/area_files.h"
#include "finish/durable_files.h"
#include "finish/finish.h"
#include "finish/journal.h"
#include "platform/file_ops.h"

namespace zavik::finish {

namespace {

// What the journal in the area's directory says about this area.
enum class Record { none, pass, replacement };

Record record_of(const arealist::AreaEntry& entry) {
  Journal journal;
  std::string why;
  if (read_journal(journal_path(entry), &journal, &why) != JournalRead::found || !names_area(journal, entry)) {
    return Record::none;
  }
  return journal.phase == JournalPhase::pass ? Record::pass : Record::replacement;
}

}  // namespace

void remove_packed_copy(const msgbase::BaseFiles& packed) {
  if (!packed.is_folder()) {
    for (const msgbase::BaseFile& file : packed.message_files()) remove_own_file(file.path);
    remove_own_file(packed.lastread().path);
    return;
  }
  // The temporary folder and its files; it stays when it holds anything else.
  const std::string& temp = packed.data().path;
  std::vector<std::string> names;
  if (platform::is_folder(temp) && platform::list_ordinary_files(temp, &names)) {
    for (const std::string& name : names) remove_own_file(platform::join_path(temp, name));
    (void)platform::remove_folder(temp);
  }
}

void discard_temp_base(const arealist::AreaEntry& entry) { discard_temp_base(entry, area_files(entry)); }

void discard_temp_base(const arealist::AreaEntry& entry, const msgbase::AreaFiles& files) {
  const Record record = record_of(entry);
  // A replacement under way needs its packed copy: it may hold the only copy of the area.
  if (record == Record::replacement) return;

  remove_own_file(files.lastread_temp);
  remove_packed_copy(files.packed);
  if (record == Record::pass) (void)remove_journal(journal_path(entry));
}

void end_pass(const arealist::AreaEntry& entry) {
  if (record_of(entry) == Record::pass) (void)remove_journal(journal_path(entry));
}

}  // namespace zavik::finish
