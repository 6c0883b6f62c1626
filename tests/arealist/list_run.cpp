// Reading a whole area list for the tests.
#include "list_run.h"

#include <gtest/gtest.h>

#include "platform/text_out.h"
#include "support/temp_dir.h"

namespace zavik::arealist {

void PrintTo(const Area& area, std::ostream* out) {
  *out << "{" << area.days << ", " << ::testing::PrintToString(area.type) << ", "
       << ::testing::PrintToString(area.directory) << ", " << ::testing::PrintToString(area.base_name) << ", "
       << area.library_type << ", max " << area.max_messages << (area.age_limit ? "" : ", no age limit") << "}";
}

ListRun read_opened_list(AreaList& list, bool use_highwater_msg) {
  ListRun run;
  msgbase::LibrarySettings settings{};
  run.zone = read_zone(list, &settings);
  run.default_zone = settings.default_zone;
  if (run.zone.kind != ListResult::ok) return run;

  platform::StringOut console;
  // A list of these tests holds far fewer areas; the bound only stops a reader that
  // never ends.
  for (int calls = 0; calls < 10000; ++calls) {
    AreaEntry entry;
    ListResult next = next_area(list, use_highwater_msg, &entry, console);
    if (next.kind != ListResult::ok) {
      run.end = next;
      break;
    }
    run.areas.push_back({entry.purge_days, entry.type_word, entry.directory, entry.base_name, entry.library_type,
                         entry.max_messages, entry.age_limit});
    run.entries.push_back(entry);
  }
  run.console = console.text();

  // Nothing is read past the end: a further call gives the same result and prints nothing.
  AreaEntry after;
  ListResult again = next_area(list, use_highwater_msg, &after, console);
  EXPECT_EQ(again.kind, run.end.kind);
  EXPECT_EQ(again.message, run.end.message);
  EXPECT_EQ(console.text(), run.console);
  return run;
}

ListRun read_list_file(bool control, const std::string& bytes, bool use_highwater_msg) {
  testing::TempDir dir;
  testing::ChangeDir inside(dir.path());
  testing::write_file(dir.file(control ? kControlFileName : kTosserConfigName), bytes);
  AreaList list;
  if (!open_area_list(control, &list)) {
    ADD_FAILURE() << "the list does not open";
    return {};
  }
  EXPECT_EQ(list.file_name, control ? kControlFileName : kTosserConfigName);
  return read_opened_list(list, use_highwater_msg);
}

}  // namespace zavik::arealist
