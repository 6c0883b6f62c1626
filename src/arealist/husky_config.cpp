// The statements of a husky configuration: Address, LockFile, AdvisoryLock, the area
// lines, EchoAreaDefaults, AreaGroup and AreaGroupDefaults.
#include "arealist/husky_config.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string_view>
#include <utility>

#include "arealist/text_fields.h"

namespace zavik::arealist {

namespace {

using Tokens = std::vector<std::string>;

// Runs of blanks and tabs part the tokens and no empty token is made, so "-p   30" gives "-p" and
// "30". Quotes have no meaning here; they stay in the tokens for skip_quoted and area to deal
// with.
Tokens tokens_of(std::string_view text) {
  Tokens tokens;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) tokens.emplace_back(text.substr(start, i - start));
  }
  return tokens;
}

ListResult fault(const ConfigLine& line, const std::string& what) {
  return {ListResult::fatal, line_place(line) + what + ".\n"};
}

// A number as C's strtoul reads it with base 0 (0x1E is 30, 014 is 12, "x" is 0); one
// that does not fit 32 bits is an error.
bool read_number(const std::string& text, uint32_t* value) {
  // strtoull sets errno on overflow but does not clear it on success, so a stale ERANGE would
  // reject a good number.
  errno = 0;
  char* end = nullptr;
  unsigned long long number = std::strtoull(text.c_str(), &end, 0);
  if (errno == ERANGE || number > UINT32_MAX) return false;  // a negative number wraps above too
  *value = uint32_t(number);
  return true;
}

bool is_area_keyword(const std::string& keyword) {
  return keyword == "echoarea" || keyword == "localarea" || keyword == "netmailarea" || keyword == "netarea" ||
         keyword == "badarea" || keyword == "dupearea";
}

// Echo, bad and dupe areas take the templates; netmail and local areas do not.
bool takes_template(const std::string& keyword) {
  return keyword == "echoarea" || keyword == "badarea" || keyword == "dupearea";
}

bool takes_one_value(const std::string& option) {
  static const char* const kWithValue[] = {"-a",         "-d",          "-g",    "-lr",     "-lw",
                                           "-dupecheck", "-dupehistory", "-scan", "-tooold", "-toonew"};
  for (const char* name : kWithValue) {
    if (option == name) return true;
  }
  return false;
}

// Moves `i` past a text that may be quoted over several tokens ("a description").
void skip_quoted(const Tokens& tokens, size_t* i) {
  // The index must be valid on entry. It is left on the last token of the text, not after it, so
  // the caller still steps on by one.
  const std::string& first = tokens[*i];
  // A token that is a lone quote opens a text and does not close it, hence the size test. With no
  // closing quote further on, the index ends on the last token of the line.
  if (first.empty() || first.front() != '"' || (first.size() > 1 && first.back() == '"')) return;
  while (*i + 1 < tokens.size()) {
    ++*i;
    if (!tokens[*i].empty() && tokens[*i].back() == '"') return;
  }
}

// Takes the lines one by one, in order. Defaults and groups affect only the area lines after them,
// because area() looks up the template at once and stores the finished result.
class StatementReader {
 public:
  explicit StatementReader(HuskyConfig* config) : config_(config) {}
  ListResult take(const ConfigLine& line);

 private:
  ListResult address(const Tokens& tokens, const ConfigLine& line);
  ListResult area(const std::string& keyword, const Tokens& tokens, const ConfigLine& line);
  ListResult apply_options(const Tokens& options, size_t from, const ConfigLine& line, HuskyArea* area);
  // The template an echo area with this tag takes: its group's, else the echo template.
  const Tokens& template_for(const std::string& tag) const;

  HuskyConfig* config_;
  Tokens echo_template_;
  // Kept in the order of the AreaGroup lines, which decides the group when several patterns match
  // a tag.
  std::vector<std::pair<std::string, std::string>> group_patterns_;  // group name (lower case), pattern
  // Keyed by group name in lower case. Each template already includes the echo template's options
  // as they stood when it was made.
  std::map<std::string, Tokens> group_templates_;
};

ListResult StatementReader::address(const Tokens& tokens, const ConfigLine& line) {
  // Once a zone is set, later Address lines are not even checked.
  if (config_->zone) return {};
  const std::string value = tokens.size() > 1 ? tokens[1] : "";
  Digits zone = leading_digits(value);
  // The length test comes before the index, so digits alone, such as "2", are refused without
  // reading past the end. "2:5020/1" gives zone 2.
  if (zone.length == 0 || zone.length >= value.size() || value[zone.length] != ':') {
    return fault(line, "the first Address \"" + shown_field(value) + "\" has no zone");
  }
  if (zone.value == 0 || zone.value > UINT16_MAX) {
    return fault(line, "the zone " + shown_field(value.substr(0, zone.length)) +
                           " of the first Address is not between 1 and 65535");
  }
  config_->zone = uint16_t(zone.value);
  return {};
}

const Tokens& StatementReader::template_for(const std::string& tag) const {
  for (const auto& [group, pattern] : group_patterns_) {
    auto found = group_templates_.find(group);
    // A group without a template is passed over rather than ending the search, so a later pattern
    // may still supply one.
    if (found != group_templates_.end() && matches_pattern(tag, pattern)) return found->second;
  }
  return echo_template_;
}

ListResult StatementReader::apply_options(const Tokens& options, size_t from, const ConfigLine& line,
                                          HuskyArea* area) {
  // Options take effect from left to right, so a later one overrides an earlier one of its kind. A
  // value is consumed by advancing i inside the body, which keeps it from being read as an option
  // on the next turn.
  for (size_t i = from; i < options.size(); ++i) {
    const std::string option = lower_case(options[i]);
    const bool has_value = i + 1 < options.size();
    if (option == "-b") {
      if (!has_value) return fault(line, "-b names no base type");
      const std::string type = lower_case(options[++i]);
      if (type == "squish") {
        area->type = msgbase::AREA_SQUISH;
      } else if (type == "jam") {
        area->type = msgbase::AREA_JAM;
      } else if (type == "msg") {
        area->type = msgbase::AREA_MSGDIR;
      } else {
        return fault(line, "-b " + shown_field(options[i]) + " is none of Squish, Jam and Msg");
      }
    } else if (option == "-p" || option == "-$m") {
      if (!has_value) return fault(line, options[i] + " has no number after it");
      uint32_t number = 0;
      if (!read_number(options[++i], &number)) {
        return fault(line, options[i - 1] + " " + shown_field(options[i]) + " does not fit in 32 bits");
      }
      (option == "-p" ? area->purge_days : area->max_messages) = number;
      // A number lifts an earlier -nopack: "-nopack -p 30" ends with no_pack false, while "-p 30
      // -nopack" ends with it true.
      area->no_pack = false;
    } else if (option == "-nopack") {
      area->no_pack = true;
    } else if (option == "-pack") {
      area->no_pack = false;
    } else if (option == "-pass") {
      area->passthrough = true;
    } else if (option == "-killread" || option == "-nokillread") {
      area->kill_read = option == "-killread";
    } else if (option == "-keepunread" || option == "-nokeepunread") {
      area->keep_unread = option == "-keepunread";
    } else if (takes_one_value(option) && has_value) {
      // Stepping over the value keeps one that looks like an option from being applied: in "-a
      // -pass" the area does not become passthrough. The description after -d may span several
      // tokens.
      ++i;
      if (option == "-d") skip_quoted(options, &i);
    }
    // Anything else (link addresses, their options, flags of other programs) takes no value.
  }
  return {};
}

ListResult StatementReader::area(const std::string& keyword, const Tokens& tokens, const ConfigLine& line) {
  HuskyArea area;
  area.line = line;
  size_t i = 1;
  if (i < tokens.size()) {
    area.tag = tokens[i];
    skip_quoted(tokens, &i);
    // With the tokens "my and tag" (one quote at each end) i is now 2, and the parts are joined
    // before the quotes come off, giving the tag: my tag. The original spacing went with the
    // split, so several blanks inside a tag become one space.
    for (size_t part = 2; part <= i; ++part) area.tag += " " + tokens[part];
    if (area.tag.size() >= 2 && area.tag.front() == '"' && area.tag.back() == '"') {
      area.tag = area.tag.substr(1, area.tag.size() - 2);
    }
    ++i;
  }
  const std::string path = i < tokens.size() ? tokens[i] : "";
  // A missing path is an empty string, which has no "/" and so is refused here too. An unclosed
  // quote in the tag ends the same way, as it uses up the tokens of the path.
  if (path.find('/') == std::string::npos && !equals_ignoring_case(path, "Passthrough")) {
    return fault(line, "the area " + shown_field(area.tag) + " has no path");
  }
  if (path.find('\0') != std::string::npos) return fault(line, "the path of the area holds a NUL byte");
  area.path = path;
  area.passthrough = equals_ignoring_case(path, "Passthrough");

  if (takes_template(keyword)) {
    // The template goes first so that the area's own options win: a template "-p 30" with "-p 10"
    // on the area line leaves purge_days at 10.
    ListResult applied = apply_options(template_for(area.tag), 0, line, &area);
    if (applied.kind != ListResult::ok) return applied;
  }
  ListResult applied = apply_options(tokens, i + 1, line, &area);
  if (applied.kind != ListResult::ok) return applied;
  config_->areas.push_back(std::move(area));
  return {};
}

ListResult StatementReader::take(const ConfigLine& line) {
  const Tokens tokens = tokens_of(line.text);
  if (tokens.empty()) return {};
  const std::string keyword = lower_case(tokens[0]);
  const bool clears = tokens.size() == 1 || (tokens.size() == 2 && equals_ignoring_case(tokens[1], "OFF"));

  if (keyword == "address") return address(tokens, line);
  if (is_area_keyword(keyword)) return area(keyword, tokens, line);
  if (keyword == "lockfile") {
    if (tokens.size() < 2) return fault(line, "LockFile names no file");
    config_->lock_file = tokens[1];
  } else if (keyword == "advisorylock") {
    if (tokens.size() < 2 || !read_number(tokens[1], &config_->advisory_lock)) {
      return fault(line, "AdvisoryLock needs a number of tries");
    }
  } else if (keyword == "echoareadefaults") {
    // Replaces the template rather than adding to it. Group templates made earlier keep the
    // options they copied.
    echo_template_ = clears ? Tokens() : Tokens(tokens.begin() + 1, tokens.end());
  } else if (keyword == "areagroup") {
    if (tokens.size() < 2) return fault(line, "AreaGroup names no group");
    // Each pattern becomes an entry of its own, and a repeated AreaGroup line for the same group
    // adds to its patterns.
    for (size_t i = 2; i < tokens.size(); ++i) group_patterns_.emplace_back(lower_case(tokens[1]), tokens[i]);
  } else if (keyword == "areagroupdefaults") {
    if (tokens.size() < 2) return fault(line, "AreaGroupDefaults names no group");
    const std::string group = lower_case(tokens[1]);
    // The same test as for clears, shifted by the group name. Only the template goes; the patterns
    // stay, and template_for then looks on to later groups and at last to the echo template.
    if (tokens.size() == 2 || (tokens.size() == 3 && equals_ignoring_case(tokens[2], "OFF"))) {
      group_templates_.erase(group);
    } else {
      // Copies the echo template as it stands now, then adds the group's options behind it. With
      // "-p 30" in the first and "-p 10" in the second, the group's areas get 10.
      Tokens combined = echo_template_;
      combined.insert(combined.end(), tokens.begin() + 2, tokens.end());
      group_templates_[group] = std::move(combined);
    }
  }
  return {};
}

}  // namespace

ListResult read_husky_config(const std::string& path, platform::TextOut& console, HuskyConfig* config) {
  std::vector<ConfigLine> lines;
  // All lines are gathered, with includes and conditionals resolved, before the first statement is
  // taken. A fault in those is therefore reported ahead of one in a statement, wherever they
  // stand.
  ListResult read = read_config_lines(path, console, &lines);
  if (read.kind != ListResult::ok) return read;
  StatementReader statements(config);
  for (const ConfigLine& line : lines) {
    ListResult taken = statements.take(line);
    // The first fault ends the reading; config then holds whatever the lines before it have set.
    if (taken.kind != ListResult::ok) return taken;
  }
  return {};
}

}  // namespace zavik::arealist
