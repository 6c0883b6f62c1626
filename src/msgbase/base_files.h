// The names of every file of a message base, made in this one place: which files a base
// of each kind has, how each is found on the disk, where its lastread pointers lie and
// what its packed copy is called. Everything above the library asks here instead of
// spelling an extension.
//
// A file of a base is looked for with its extension in lower case, then in upper case
// (P.sqd, then P.SQD); the files of one base may differ (P.SQD beside P.sqi). A file that
// is found under neither name is named in lower case. The path itself is used exactly
// as given: only the extensions adapt to the disk. A folder area's lastread file is the
// one entry of its folder named "lastread" in any case ("lastread" or "LASTREAD" as
// usual); none: "lastread".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_ops.h"

namespace zavik::msgbase {

// What a file of a base holds.
enum class FileRole : uint8_t {
  data,      // the file the base is found by: Squish P.sqd, JAM P.jhr, the folder of a folder area
  text,      // JAM P.jdt
  index,     // Squish P.sqi, JAM P.jdx
  lastread,  // Squish P.sql, JAM P.jlr, folder P/lastread
};

struct BaseFile {
  FileRole role = FileRole::data;
  std::string path;      // as found on the disk, or the lower-case name when it is missing
  bool present = false;  // something stands under `path` (a file, a folder, even a dangling link)
  bool regular = false;  // what stands there, when the lookup looked, was a regular file (no link)
  uint64_t size = 0;     // its size then, when it was a regular file
  // A base kept in files: that regular file as the lookup found it (platform::file_stamp),
  // and the room its blocks take on the disk.
  platform::FileStamp stamp = {};
  uint64_t room = 0;
};

// How the pointers lie in a lastread file: records of `record_size` bytes, each holding
// the little-endian message numbers of `fields` (a JAM record has two: last read and
// highest read). A record whose first `removed_size` bytes are all 0xFF belongs to a
// removed user and is kept as it is (0: the kind has no such records).
struct LastreadLayout {
  struct Field {
    size_t offset = 0;
    size_t width = 0;
  };
  size_t record_size = 0;
  std::vector<Field> fields;
  size_t removed_size = 0;
};

// The base of one kind at one path, as the disk holds it when `find` looks.
class BaseFiles {
 public:
  // Looks up every file of the base of `area_type` at `path`. An area type that the
  // library does not know gives a description with no files (known() false).
  static BaseFiles find(uint16_t area_type, const std::string& path);

  bool known() const { return !files_.empty(); }
  // The path the base was looked up by (P of P.sqd; a folder area's folder).
  const std::string& base_path() const { return base_path_; }
  // A folder area keeps its messages as files in the folder `data().path`; the other
  // kinds keep them in the files listed by `message_files`.
  bool is_folder() const { return folder_; }

  // The files that hold the messages, in the order in which a replacement puts them in
  // place (data first, the index last). A folder area: the folder.
  const std::vector<BaseFile>& message_files() const { return files_; }
  // One of them, or of the lastread file; a role the kind does not have gives an empty
  // path, never present.
  const BaseFile& file(FileRole role) const;
  const BaseFile& data() const { return file(FileRole::data); }
  const BaseFile& lastread() const { return lastread_; }
  // The records of the lastread file; bytes per record: 4 for Squish message ids, 2 for
  // folder numbers, 16 for JAM.
  const LastreadLayout& lastread_layout() const { return lastread_layout_; }
  size_t lastread_record_size() const { return lastread_layout_.record_size; }

  // The base can be opened: its data file is a regular file (a folder area's folder a
  // folder); a link is neither.
  bool base_present() const;
  // Anything stands under the name of one of the message files.
  bool any_present() const;
  // The first message file whose name is taken by something that is not a regular file
  // (a folder area: not a folder); empty when there is none.
  std::string name_in_the_way() const;

  // A folder area: the names in the folder that a pack may touch (message file names,
  // "lastread.tmp"), of any type, as the one listing of the folder found them; `regular`
  // tells a regular file from a link, a folder or anything else. `listed()` is false
  // when the folder could not be listed (or the kind is no folder).
  struct FolderName {
    std::string name;
    bool regular = false;
    uint64_t inode = 0;  // the file's number on its file system, as the folder gives it
  };
  bool listed() const { return listed_; }
  const std::vector<FolderName>& folder_names() const { return folder_names_; }

  // Two files of one kind were found (P.sqd and P.SQD, or a folder's lastread beside its
  // LASTREAD): the base is damaged, since a pack could keep only one of them. `clash`
  // names the second one. On a file system that ignores case both spellings name one
  // file with one link: no clash.
  bool clashing() const { return !clash_.empty(); }
  const std::string& clash() const { return clash_; }

 private:
  std::string base_path_;
  std::vector<BaseFile> files_;
  BaseFile lastread_;
  LastreadLayout lastread_layout_;
  bool folder_ = false;
  bool listed_ = false;
  std::vector<FolderName> folder_names_;
  std::string clash_;
};

// The path of the data file of the base of `area_type` at `path`, as BaseFiles::find
// names it (looking up that file alone); a folder area: its folder. Empty for a kind the
// library does not know.
std::string data_file_path(uint16_t area_type, const std::string& path);

// Whether anything stands under a name that the base of `area_type` at `path` may have
// (BaseFiles::find would find one of its files, its lastread file included, or a folder
// area's folder): each name is looked up once, in each case of its extension.
bool any_name_taken(uint16_t area_type, const std::string& path);

// Whether renumbering the lastread file of `files` in a pack that drops no message would
// give back its bytes as they are, and could be done: there is none, or it is a regular
// file that opens for reading and holds whole records.
bool lastread_kept_as_it_is(const BaseFiles& files);

// The path of the packed copy that replaces an area ("tempbase", as a base of the area's
// kind), in the area's directory (with its trailing separator, or empty). When several
// areas of one directory are packed before their replacements are made durable together,
// each has a slot of its own: slot 0 is "tempbase", slot N "tempbaseN".
std::string packed_copy_path(const std::string& directory, unsigned slot = 0);

// An area's files and those of its packed copy, as the replacement pairs them.
struct AreaFiles {
  BaseFiles area;
  BaseFiles packed;
  // Where the renumbered lastread file is written before it takes the old one's place:
  // the packed copy's lastread file, or for a folder area "lastread.tmp" in the area.
  std::string lastread_temp;
};
AreaFiles find_area_files(uint16_t area_type, const std::string& path, const std::string& directory,
                          unsigned slot = 0);

// The temporary lastread file of a folder area, inside the area's folder.
inline constexpr const char* kFolderLastreadTemp = "lastread.tmp";

// The extensions of the files of a base of `area_type` kept in files (".sqd", ".sqi",
// ".sql"), in lower case with their dot, the lastread file's last; none for a folder area.
std::vector<std::string> file_extensions(uint16_t area_type);

// Whether `area_type` names a kind of area the library knows, and whether that kind is a
// folder of message files.
bool known_area_type(uint16_t area_type);
bool is_folder_type(uint16_t area_type);
// Two area types name the same kind of base (an echo folder and a plain one do).
bool same_kind(uint16_t a, uint16_t b);

}  // namespace zavik::msgbase
