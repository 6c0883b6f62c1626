// Reading and writing the replacement journal "tempbase.job".
#include "finish/journal.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <new>
#include <utility>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "finish/area_files.h"
#include "finish/durable_files.h"
#include "msgbase/base_files.h"
#include "msgbase/msgbase.h"
#include "platform/background_release.h"
#include "platform/file.h"
#include "platform/file_ops.h"

namespace zavik::finish {

namespace {

using platform::File;
using platform::Status;

// Journals of version 1, written by earlier versions, record no files; they are still read.
constexpr std::string_view kMagic = "Zavik tempbase journal 2";
constexpr std::string_view kMagicUnstamped = "Zavik tempbase journal 1";
constexpr size_t kLargestJournal = 8192;  // far more than five lines with a path
// 2^30 bytes. read_journal compares the reported size with it before it allocates, and the bytes
// it really got afterwards.
constexpr size_t kLargestPlan = size_t(1) << 30;  // a journal with the plan of a pack in place

struct PhaseName {
  JournalPhase phase;
  std::string_view name;
  bool folder;  // the kind of area the phase belongs to; `pass` belongs to both
};
// Read in both directions: phase_name takes the word to write from it, parse the phase to resume.
// A phase without a row would be written as an empty word, and the next run would refuse that
// journal with "unknown phase".
constexpr PhaseName kPhases[] = {{JournalPhase::pass, "pass", false},
                                 {JournalPhase::replace, "replace", false},
                                 {JournalPhase::purge, "purge", true},
                                 {JournalPhase::move, "move", true},
                                 {JournalPhase::in_place, "inplace", true}};

// The area type of the "type" line: its number, or the word that journals written by
// earlier versions hold; 0 when it names no kind the library knows.
uint16_t type_of(std::string_view word) {
  if (word == "squish") return msgbase::AREA_SQUISH;
  if (word == "folder") return msgbase::AREA_MSGDIR;
  unsigned value = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  // from_chars stops at the first character that is no digit, so "2x" parses as 2 and only the
  // test of `end` refuses it. The range is tested before the narrowing below: 65537 would
  // otherwise turn into 1.
  if (word.empty() || error != std::errc() || end != word.data() + word.size() || value > UINT16_MAX) return 0;
  return msgbase::known_area_type(uint16_t(value)) ? uint16_t(value) : 0;
}

std::string_view phase_name(JournalPhase phase) {
  for (const PhaseName& p : kPhases) {
    if (p.phase == phase) return p.name;
  }
  return "";
}


// The value after "key " on the line, or false when the line has another key.
bool value_of(std::string_view line, std::string_view key, std::string_view* value) {
  // The length test comes first so that line[key.size()] exists. Everything after the one space is
  // the value, further spaces included, so an area path with spaces survives. "area " passes with
  // an empty value, which parse has to refuse itself.
  if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ' ') return false;
  *value = line.substr(key.size() + 1);
  return true;
}

// The words of a line, split at single spaces.
std::vector<std::string_view> words_of(std::string_view line) {
  // Two spaces in a row give an empty word between them, so a badly spaced step has too many words
  // and fails the exact counts in parse_step. The views point into `line` and live no longer than
  // its text.
  std::vector<std::string_view> words;
  for (size_t start = 0;;) {
    const size_t end = line.find(' ', start);
    words.push_back(line.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return words;
    start = end + 1;
  }
}

template <typename Number>
bool number_of(std::string_view word, Number* value) {
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), *value);
  return !word.empty() && error == std::errc() && end == word.data() + word.size();
}

bool word16(std::string_view word, uint16_t* value) { return number_of(word, value); }

// "record NAME OLD NEW"; false when the line is none.
bool parse_record(std::string_view line, RecordedFile* record) {
  const std::vector<std::string_view> words = words_of(line);
  if (words.size() != 4 || words[0] != "record" || words[1].empty()) return false;
  record->name = std::string(words[1]);
  return parse_stamp(words[2], &record->old_file) && parse_stamp(words[3], &record->new_file);
}

std::string line_of(const RecordedFile& record) {
  return "record " + record.name + " " + stamp_word(record.old_file) + " " + stamp_word(record.new_file);
}

// One line of a plan; false when it is none. Only names of message files are accepted,
// so that no plan can touch any other file. `stamped`: the line carries the numbers of
// the files it is meant for (and a links step the links as they were).
bool parse_step(std::string_view line, bool stamped, PlanStep* step) {
  const std::vector<std::string_view> words = words_of(line);
  if (words.size() < 2 || !msgbase::is_message_file_name(std::string(words[1]))) return false;
  step->name = std::string(words[1]);
  const size_t extra = stamped ? 1 : 0;
  if (words[0] == "remove" && words.size() == 2 + extra) {
    step->kind = PlanStep::remove;
    return !stamped || parse_stamp(words[2], &step->file);
  }
  if (words[0] == "rename" && words.size() == 3 + extra) {
    step->kind = PlanStep::rename;
    step->to = std::string(words[2]);
    return msgbase::is_message_file_name(step->to) && (!stamped || parse_stamp(words[3], &step->file));
  }
  if (words[0] == "replace" && words.size() == 3 + 2 * extra) {
    step->kind = PlanStep::replace;
    step->to = std::string(words[2]);
    return msgbase::is_message_file_name(step->to) &&
           (!stamped || (parse_stamp(words[3], &step->file) && parse_stamp(words[4], &step->to_file)));
  }
  if (words[0] == "links" && words.size() == 5 + 3 * extra) {
    step->kind = PlanStep::links;
    if (!word16(words[2], &step->reply_to) || !word16(words[3], &step->attributes) ||
        !word16(words[4], &step->next_reply)) {
      return false;
    }
    return !stamped || (parse_stamp(words[5], &step->file) && word16(words[6], &step->old_reply_to) &&
                        word16(words[7], &step->old_next_reply));
  }
  return false;
}

std::string line_of(const PlanStep& step) {
  std::string inode = " ";
  inode += stamp_word(step.file);
  switch (step.kind) {
    case PlanStep::remove:
      return "remove " + step.name + inode;
    case PlanStep::rename:
      return "rename " + step.name + " " + step.to + inode;
    case PlanStep::replace:
      return "replace " + step.name + " " + step.to + inode + " " + stamp_word(step.to_file);
    case PlanStep::links:
      return "links " + step.name + " " + std::to_string(step.reply_to) + " " + std::to_string(step.attributes) +
             " " + std::to_string(step.next_reply) + inode + " " + std::to_string(step.old_reply_to) + " " +
             std::to_string(step.old_next_reply);
  }
  return "";
}

// Parses the lines (and a plan's); empty when they make a journal, otherwise what is wrong.
// Version 2: magic, area, type, phase, files, held, the records of the files, the plan.
// Version 1: magic, area, type, phase, files, the plan (its steps without file numbers).
std::string parse(std::string_view text, Journal* journal) {
  if (text.empty() || text.back() != '\n') return "it does not end with a line end";
  std::vector<std::string_view> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (lines[0] != kMagic && lines[0] != kMagicUnstamped) return "it is not a journal of this program";
  journal->stamped = lines[0] == kMagic;
  const size_t heading = journal->stamped ? 6 : 5;
  if (lines.size() < heading) return "a line is missing or out of place";
  std::string_view area, type, phase, files, held;
  if (!value_of(lines[1], "area", &area) || !value_of(lines[2], "type", &type) ||
      !value_of(lines[3], "phase", &phase) || !value_of(lines[4], "files", &files) ||
      (journal->stamped && !value_of(lines[5], "held", &held))) {
    return "a line is missing or out of place";
  }
  if (area.empty() || area.find('\0') != std::string_view::npos) return "no usable path of an area";
  journal->area_type = type_of(type);
  if (journal->area_type == 0) return "unknown type of area";
  journal->area = std::string(area);
  const bool folder = msgbase::is_folder_type(journal->area_type);
  const PhaseName* found = nullptr;
  for (const PhaseName& p : kPhases) {
    if (p.name == phase) found = &p;
  }
  if (found == nullptr) return "unknown phase";
  if (found->phase != JournalPhase::pass && found->folder != folder) return "phase and type disagree";
  journal->phase = found->phase;
  if (!number_of(files, &journal->packed_files)) return "the file count is not a number";
  journal->held = 0;
  if (journal->stamped && !number_of(held, &journal->held)) return "the count of held files is not a number";
  if (folder && journal->area.back() != '/') return "a folder area's path must end with /";
  size_t next = heading;
  journal->files.clear();
  for (; journal->stamped && next < lines.size() && lines[next].substr(0, 7) == "record "; ++next) {
    RecordedFile record;
    if (!parse_record(lines[next], &record)) return "a record of a file cannot be read";
    journal->files.push_back(std::move(record));
  }
  const size_t steps = journal->phase == JournalPhase::in_place ? size_t(journal->packed_files) : 0;
  if (lines.size() - next != steps) return "a line is missing or out of place";
  journal->plan.clear();
  journal->plan.reserve(steps);
  for (size_t i = next; i < lines.size(); ++i) {
    PlanStep step;
    if (!parse_step(lines[i], journal->stamped, &step)) return "a step of the plan cannot be read";
    journal->plan.push_back(std::move(step));
  }
  return "";
}

std::string text_of(const Journal& journal) {
  std::string text(kMagic);
  text += "\narea " + journal.area;
  text += "\ntype " + std::to_string(journal.area_type);
  text += "\nphase " + std::string(phase_name(journal.phase));
  text += "\nfiles " + std::to_string(journal.packed_files);
  text += "\nheld " + std::to_string(journal.held) + "\n";
  for (const RecordedFile& record : journal.files) text += line_of(record) + "\n";
  if (journal.phase == JournalPhase::in_place) {
    for (const PlanStep& step : journal.plan) text += line_of(step) + "\n";
  }
  return text;
}

}  // namespace

std::string stamp_word(const platform::FileStamp& stamp) {
  if (!stamp.present) return "-";
  return std::to_string(stamp.device) + ":" + std::to_string(stamp.inode) + ":" + std::to_string(stamp.size) + ":" +
         std::to_string(stamp.modified_seconds) + "." + std::to_string(stamp.modified_nanoseconds);
}

bool parse_stamp(std::string_view word, platform::FileStamp* stamp) {
  *stamp = {};
  if (word == "-") return true;
  std::string_view parts[5];
  for (size_t i = 0; i < 5; ++i) {
    const size_t end = i == 4 ? std::string_view::npos : word.find(i < 3 ? ':' : '.');
    if (i < 4 && end == std::string_view::npos) return false;
    parts[i] = word.substr(0, end);
    word = end == std::string_view::npos ? std::string_view() : word.substr(end + 1);
  }
  stamp->present = true;
  return number_of(parts[0], &stamp->device) && number_of(parts[1], &stamp->inode) &&
         number_of(parts[2], &stamp->size) && number_of(parts[3], &stamp->modified_seconds) &&
         number_of(parts[4], &stamp->modified_nanoseconds) && stamp->modified_nanoseconds < 1000000000;
}

std::string journal_path(const arealist::AreaEntry& entry) { return entry.temp_base_path() + ".job"; }

// Beside the journal itself, so that a rename within one folder brings it into effect or retires
// it.
std::string pending_journal_path(const std::string& path) { return path + ".tmp"; }

Journal journal_of(const arealist::AreaEntry& entry, JournalPhase phase, uint64_t packed_files) {
  Journal journal;
  journal.area = entry.full_path;
  journal.area_type = entry.library_type;
  journal.phase = phase;
  journal.packed_files = packed_files;
  journal.stamped = true;
  return journal;
}

// The path must match byte for byte, while the types need only be of the same kind, not the same
// number.
bool names_area(const Journal& journal, const arealist::AreaEntry& entry) {
  return journal.area == entry.full_path && msgbase::same_kind(journal.area_type, entry.library_type);
}

// Builds an entry from the journal alone; `neighbour` lends only its directory. With directory
// "/b/" and area "/b/x/" the base name is "x/"; an area outside the directory keeps its whole path
// as base name. Fields not set here keep their defaults.
arealist::AreaEntry journal_area(const Journal& journal, const arealist::AreaEntry& neighbour) {
  arealist::AreaEntry entry;
  entry.directory = neighbour.directory;
  entry.full_path = journal.area;
  const bool inside = journal.area.compare(0, entry.directory.size(), entry.directory) == 0;
  entry.base_name = inside ? journal.area.substr(entry.directory.size()) : journal.area;
  entry.library_type = journal.area_type;
  return entry;
}

JournalRead read_journal(const std::string& path, Journal* journal, std::string* why) {
  File file;
  if (Status opened = File::open_read(path, &file); !opened) {
    if (opened.error_number() == ENOENT && !platform::path_exists(path)) return JournalRead::missing;
    *why = opened.message();
    return JournalRead::damaged;
  }
  // A folder area's journal is as long as the area has messages; anything else is short.
  uint64_t size = 0;
  if (Status sized = file.size(&size); !sized) {
    *why = sized.message();
    return JournalRead::damaged;
  }
  if (size > kLargestPlan) {
    *why = "it is too large";
    return JournalRead::damaged;
  }
  std::string text;
  try {
    text.assign(std::max<size_t>(size_t(size), kLargestJournal) + 1, '\0');
  } catch (const std::bad_alloc&) {
    *why = "not enough memory to read it";
    return JournalRead::damaged;
  }
  size_t got = 0;
  if (Status read = file.read_at(0, text.data(), text.size(), &got); !read) {
    *why = read.message();
    return JournalRead::damaged;
  }
  // Only the journal of a folder area may be longer than a few lines: its plan, or the
  // records of its files.
  const std::string_view start(text.data(), std::min(got, kLargestJournal));
  bool plan = false;
  for (std::string_view phase : {"\nphase inplace\n", "\nphase purge\n", "\nphase move\n"}) {
    plan = plan || start.find(phase) != std::string_view::npos;
  }
  if (got > kLargestPlan || (got > kLargestJournal && !plan)) {
    *why = "it is too large";
    return JournalRead::damaged;
  }
  text.resize(got);
  *why = parse(text, journal);
  return why->empty() ? JournalRead::found : JournalRead::damaged;
}

namespace {

Status check_recordable(const Journal& journal) {
  // A line end in the path would split the area line in two and shift those after it. The explicit
  // length 2 keeps the zero byte in the set; as a plain C string it would end before it.
  if (journal.area.empty() || journal.area.find_first_of(std::string_view("\n\0", 2)) != std::string::npos) {
    return Status::error(EINVAL, "journal for " + journal.area + " (a path that cannot be recorded)");
  }
  return Status::ok();
}

// Writes `text` as the whole of the open file, flushed when `durable`.
Status write_whole(File& file, const std::string& text, bool durable) {
  // The file may still hold a longer text, such as a retired journal: 200 bytes written over 900
  // leave 700 old ones, which the truncate removes before the flush.
  Status written = file.write_at(0, text.data(), text.size());
  if (written) written = file.truncate(text.size());
  if (written && durable) written = file.sync();
  if (written) written = file.close();
  return written;
}

}  // namespace

// Only makes sure the pending file exists; no journal text is written.
Status mark_slot(const std::string& path) {
  File file;
  if (Status opened = File::open_or_create(pending_journal_path(path), 0644, &file); !opened) return opened;
  return file.close();
}

Status write_pending_journal(const std::string& path, const Journal& journal) {
  if (Status recordable = check_recordable(journal); !recordable) return recordable;
  // The same file serves every area of its slot in a run (one dropped after it reached the
  // disk costs the file system more than one written again); ReplacementBatch::mark makes
  // sure that its going out of effect is on the disk first.
  const std::string pending = pending_journal_path(path);
  if (struct stat info {}; ::lstat(pending.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    return Status::error(EEXIST, "create " + pending);
  }
  File file;
  if (Status opened = File::open_or_create(pending, 0644, &file); !opened) return opened;
  return write_whole(file, text_of(journal), false);
}

// The rename replaces a journal already at `path` in one step, so a reader finds the old one or
// the new one, whole.
Status bring_journal_into_effect(const std::string& path) {
  const std::string temp = pending_journal_path(path);
  if (::rename(temp.c_str(), path.c_str()) != 0) return Status::error(errno, "rename " + temp);
  return Status::ok();
}

// Takes the journal out of effect but keeps its file under the pending name, where
// write_pending_journal can use it again. Unlike remove_journal, it fails when there is no
// journal.
Status retire_journal(const std::string& path) {
  const std::string temp = pending_journal_path(path);
  if (::rename(path.c_str(), temp.c_str()) != 0) return Status::error(errno, "rename " + path);
  return Status::ok();
}

Status write_journal(const std::string& path, const Journal& journal, bool durable) {
  if (Status recordable = check_recordable(journal); !recordable) return recordable;
  const std::string temp = pending_journal_path(path);
  remove_own_file(temp);  // left by a run killed while it wrote one; never in effect
  File file;
  if (Status created = File::create_new(temp, 0644, &file); !created) return created;
  if (Status written = write_whole(file, text_of(journal), durable); !written) {
    file.close();
    ::unlink(temp.c_str());
    return written;
  }
  if (Status renamed = bring_journal_into_effect(path); !renamed) {
    ::unlink(temp.c_str());
    return renamed;
  }
  if (durable) return sync_folder(platform::folder_part(path));
  return Status::ok();
}

Status remove_journal(const std::string& path) {
  // A journal that is already gone counts as removed, so the last step of a replacement can be
  // repeated.
  if (platform::remove_name(path.c_str()) != 0 && errno != ENOENT) return Status::error(errno, "delete " + path);
  return Status::ok();
}

std::string unreadable_journal_text(const std::string& path, const std::string& why) {
  return " Can't read " + path + " (" + why + "). It records an interrupted replacement: look at the" +
         " areas beside it and their tempbase before you remove it.\n";
}

}  // namespace zavik::finish
