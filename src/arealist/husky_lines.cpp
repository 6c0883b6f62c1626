// Reading the lines of a husky configuration: comments and the comment character,
// conditionals, variables, include files, and backquoted commands (never run).
#include "arealist/husky_lines.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <utility>

#include "arealist/text_fields.h"
#include "platform/text_file.h"

namespace zavik::arealist {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// The first word of a line and the rest after it, trimmed.
struct Split {
  std::string_view word;
  std::string_view rest;
};
Split split_word(std::string_view text) {
  text = trimmed(text);
  size_t end = 0;
  while (end < text.size() && !is_blank(text[end])) ++end;
  return {text.substr(0, end), trimmed(text.substr(end))};
}

// A command between two backquotes.
bool holds_command(std::string_view text) {
  size_t first = text.find('`');
  // A single backquote is ordinary text; it takes a second one after it to make a command.
  return first != std::string_view::npos && text.find('`', first + 1) != std::string_view::npos;
}

// One open conditional.
struct Branch {
  bool outer_live = true;  // the lines around the conditional count
  bool taken = false;      // one of its branches was true already
  bool live = false;       // the lines of the branch under way count
  bool seen_else = false;
  ConfigLine opened;       // the "if" line, for the message when it is never closed
};

// Turns the files into one flat list of lines. read_file splits a file, take_line acts on
// directives and appends what remains, and include calls read_file again, so the lines of an
// included file land where its include stands. The comment character, the variables and the open
// conditionals are shared across files, so a change made in an included file still holds after it.
class LineReader {
 public:
  LineReader(platform::TextOut& console, std::vector<ConfigLine>* lines) : console_(console), lines_(lines) {}

  ListResult read_main(const std::string& path);

 private:
  ListResult read_file(const std::string& path, const ConfigLine* included_from);
  ListResult take_line(const ConfigLine& raw);
  ListResult conditional(const std::string& keyword, std::string_view rest, const ConfigLine& line, bool* handled);
  ListResult evaluate(std::string_view expression, const ConfigLine& line, bool* result);
  ListResult include(std::string_view rest, const ConfigLine& line);
  void set_variable(std::string_view rest);
  ListResult comment_char(std::string_view rest, const ConfigLine& line);

  std::string cut_comment(std::string_view text) const;
  std::string expand(std::string_view text) const;
  std::string lookup(std::string_view name) const;
  bool defined(std::string_view name) const;
  // Only the innermost branch needs a look, since its live flag already takes in the conditionals
  // around it.
  bool live() const { return branches_.empty() || branches_.back().live; }
  void report_command(const ConfigLine& line);
  static ListResult fault(const ConfigLine& line, const std::string& what);

  platform::TextOut& console_;
  std::vector<ConfigLine>* lines_;
  char comment_ = '#';
  std::map<std::string, std::string> variables_;  // names in lower case
  std::vector<Branch> branches_;
  // Files are identified by device and inode, so the same file reached by another path or a link
  // is recognized.
  std::set<std::pair<dev_t, ino_t>> files_read_;
};

std::string line_place_of(const ConfigLine& line) {
  return " " + *line.file + ": line " + std::to_string(line.number) + ": ";
}

ListResult LineReader::fault(const ConfigLine& line, const std::string& what) {
  return {ListResult::fatal, line_place_of(line) + what + ".\n"};
}

void LineReader::report_command(const ConfigLine& line) {
  console_.write(line_place_of(line) + "a backquoted command is never run; the line is passed over.\n");
}

std::string LineReader::cut_comment(std::string_view text) const {
  std::string_view content = trimmed(text);
  if (!content.empty() && content.front() == comment_) return {};
  for (size_t i = 1; i < text.size(); ++i) {
    // Within a line the comment character counts only between blanks, or after a blank at the very
    // end: "a # b" becomes "a ", while "a#b" and "a #b" stay whole.
    if (text[i] != comment_ || !is_blank(text[i - 1])) continue;
    if (i + 1 == text.size() || is_blank(text[i + 1])) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

std::string LineReader::lookup(std::string_view name) const {
  // Variables set by the configuration come before the environment. Their names ignore case, while
  // the environment is asked for the name exactly as written.
  auto found = variables_.find(lower_case(name));
  if (found != variables_.end()) return found->second;
  const char* value = std::getenv(std::string(name).c_str());
  return value != nullptr ? value : "";
}

bool LineReader::defined(std::string_view name) const {
  auto found = variables_.find(lower_case(name));
  if (found != variables_.end() && !found->second.empty()) return true;
  return std::getenv(std::string(name).c_str()) != nullptr;
}

// Works in a single pass: a replacement is not scanned again, so brackets inside a variable's
// value stay as they are. A name found nowhere is replaced by nothing.
std::string LineReader::expand(std::string_view text) const {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '[') {
      out.push_back(text[i++]);
      continue;
    }
    size_t close = text.find(']', i + 1);
    if (close == std::string_view::npos) {
      out.append(text.substr(i));  // a "[" with no "]" stays
      break;
    }
    std::string_view name = text.substr(i + 1, close - i - 1);
    // "[[]" gives a plain "[", and "[#]" gives "#" while that is the comment character.
    // cut_comment leaves the latter alone, because a bracket and not a blank stands before it.
    if (name == "[") {
      out.push_back('[');
    } else if (name.size() == 1 && name[0] == comment_) {
      out.push_back(comment_);
    } else {
      out += lookup(name);
    }
    i = close + 1;
  }
  return out;
}

ListResult LineReader::evaluate(std::string_view expression, const ConfigLine& line, bool* result) {
  if (holds_command(expression)) {
    return fault(line, "the condition holds a backquoted command, which is never run, so it cannot be decided");
  }
  bool negate = false;
  Split first = split_word(expression);
  // The word negates only when something follows it; otherwise it is left in the expression.
  if (lower_case(first.word) == "not" && !first.rest.empty()) {
    negate = true;
    expression = first.rest;
  }
  static constexpr std::string_view kOperators[] = {"==", "!=", "=~", "!~"};
  size_t at = std::string_view::npos;
  std::string_view op;
  for (std::string_view candidate : kOperators) {
    size_t found = expression.find(candidate);
    // npos is the largest size_t, so an operator that is absent cannot win and the leftmost one
    // does: "[x] == a!=b" is split at "==".
    if (found < at) {
      at = found;
      op = candidate;
    }
  }
  if (at == std::string_view::npos) return fault(line, "the condition has none of ==, !=, =~ and !~");
  // Expanding comes after the split, so an operator inside a variable's value is not taken for the
  // condition's own.
  const std::string left(trimmed(expand(expression.substr(0, at))));
  const std::string right(trimmed(expand(expression.substr(at + 2))));
  bool value = false;
  if (op == "==") value = equals_ignoring_case(left, right);
  if (op == "!=") value = !equals_ignoring_case(left, right);
  if (op == "=~") value = matches_pattern(left, right);
  if (op == "!~") value = !matches_pattern(left, right);
  *result = value != negate;
  return {};
}

// Called for lines that do not count as well, so that nested conditionals stay paired with their
// endif. For a false if, a true elseif and an else, live goes false, true, false.
ListResult LineReader::conditional(const std::string& keyword, std::string_view rest, const ConfigLine& line,
                                   bool* handled) {
  *handled = true;
  if (keyword == "if" || keyword == "ifdef" || keyword == "ifndef") {
    Branch branch;
    branch.outer_live = live();
    branch.opened = line;
    // Among lines that do not count the condition is not evaluated and so cannot fail. The branch
    // is pushed all the same, with live false, for its endif to pop.
    if (branch.outer_live) {
      bool value = false;
      if (keyword == "if") {
        ListResult evaluated = evaluate(rest, line, &value);
        if (evaluated.kind != ListResult::ok) return evaluated;
      } else {
        std::string_view name = split_word(rest).word;
        if (name.empty()) return fault(line, keyword + " names no variable");
        value = defined(name) == (keyword == "ifdef");
      }
      branch.live = value;
      branch.taken = value;
    }
    branches_.push_back(std::move(branch));
    return {};
  }
  if (keyword == "elseif" || keyword == "elif") {
    if (branches_.empty()) return fault(line, keyword + " with no if before it");
    Branch& branch = branches_.back();
    if (branch.seen_else) return fault(line, keyword + " after else");
    bool value = false;
    // Once a branch has been taken, later conditions are not evaluated; value stays false and the
    // lines after this one stop counting.
    if (branch.outer_live && !branch.taken) {
      ListResult evaluated = evaluate(rest, line, &value);
      if (evaluated.kind != ListResult::ok) return evaluated;
    }
    branch.live = value;
    branch.taken = branch.taken || value;
    return {};
  }
  if (keyword == "else") {
    if (branches_.empty()) return fault(line, "else with no if before it");
    Branch& branch = branches_.back();
    if (branch.seen_else) return fault(line, "else after else");
    branch.seen_else = true;
    branch.live = branch.outer_live && !branch.taken;
    branch.taken = true;
    return {};
  }
  if (keyword == "endif") {
    if (branches_.empty()) return fault(line, "endif with no if before it");
    branches_.pop_back();
    return {};
  }
  *handled = false;
  return {};
}

void LineReader::set_variable(std::string_view rest) {
  size_t equals = rest.find('=');
  std::string_view name = trimmed(rest.substr(0, equals));
  // Without a "=" the value is empty, so "set name" removes the variable just as "set name=" does.
  std::string_view value = equals == std::string_view::npos ? std::string_view() : trimmed(rest.substr(equals + 1));
  // The quotes come off after the trimming, so blanks inside them are kept. They also come off
  // before the expansion, so quotes that a variable brings in stay.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  std::string expanded = expand(value);
  // An empty variable is not stored, so that lookup falls back to the environment for its name.
  if (expanded.empty()) {
    variables_.erase(lower_case(name));
  } else {
    variables_[lower_case(name)] = std::move(expanded);
  }
}

ListResult LineReader::comment_char(std::string_view rest, const ConfigLine& line) {
  // "commentChar #" while "#" is the comment character loses its "#" to the comment:
  // nothing left means no change.
  if (rest.empty()) return {};
  if (rest.size() != 1 || std::string_view("!#$%;").find(rest[0]) == std::string_view::npos) {
    return fault(line, "commentChar takes one of ! # $ % ; and not \"" + shown_field(rest) + "\"");
  }
  // Takes effect from the next line on, since the comment of this one has already been cut.
  comment_ = rest[0];
  return {};
}

ListResult LineReader::include(std::string_view rest, const ConfigLine& line) {
  // A relative path goes to the system as it is and so starts at the current directory, not at the
  // including file's folder, unless it is written with [configdir] in front.
  const std::string path = std::string(trimmed(expand(rest)));
  if (path.empty()) return fault(line, "include names no file");
  return read_file(path, &line);
}

ListResult LineReader::take_line(const ConfigLine& raw) {
  // The comment is cut before anything is expanded, so a comment character that comes out of a
  // variable does not shorten the line.
  const std::string text = cut_comment(raw.text);
  Split split = split_word(text);
  const std::string keyword = lower_case(split.word);

  bool handled = false;
  ListResult result = conditional(keyword, split.rest, raw, &handled);
  // Conditionals had to be handled before this test, or an else or endif could not end a branch
  // that does not count.
  if (handled || !live()) return result;
  if (split.word.empty()) return {};

  // Tested ahead of set and include, so neither acts on a line with a command in it.
  if (holds_command(text)) {
    report_command(raw);
    return {};
  }
  if (keyword == "set") {
    set_variable(split.rest);
    return {};
  }
  if (keyword == "include") return include(split.rest, raw);
  if (keyword == "commentchar") return comment_char(split.rest, raw);

  // The keyword was read before this expansion, so a variable that expands to "include x" yields
  // an ordinary statement and opens no file.
  ConfigLine line{raw.file, raw.number, expand(text)};
  // Tested again because a variable's value may have brought in the backquotes.
  if (holds_command(line.text)) {
    report_command(raw);
    return {};
  }
  lines_->push_back(std::move(line));
  return {};
}

ListResult LineReader::read_file(const std::string& path, const ConfigLine* included_from) {
  // Blames the include line when there is one; the main configuration has no line to point at.
  auto cannot = [&](const std::string& why) -> ListResult {
    if (included_from != nullptr) return fault(*included_from, "can't read the include file " + path + " (" + why + ")");
    return {ListResult::fatal, " Can't read the husky configuration " + path + " (" + why + ").\n"};
  };
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return cannot(std::strerror(errno));
  // A FIFO or a device would stall or flood the read: only a regular file is a configuration.
  if (!S_ISREG(info.st_mode)) return cannot(S_ISDIR(info.st_mode) ? "a folder" : "not a regular file");
  // A repeated include is refused even when it forms no loop, and this also keeps the recursion
  // from running on without end. The set is empty when the main file goes in, so the insertion can
  // fail only for an include, and included_from is not null here.
  if (!files_read_.insert({info.st_dev, info.st_ino}).second) {
    return fault(*included_from, "the file " + path + " is included a second time");
  }
  std::string text;
  platform::Status status = platform::read_text_file(path, &text);
  if (!status) return cannot(std::strerror(status.error_number()));

  // The lines of this file share one copy of its name, which lives as long as any of them and so
  // outlasts the reader.
  auto file = std::make_shared<const std::string>(path);
  size_t start = 0;
  size_t number = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last line may lack its line feed; start then becomes size + 1 and the loop ends. "a\nb"
    // and "a\nb\n" both give two lines.
    if (end == std::string::npos) end = text.size();
    ConfigLine raw{file, ++number, text.substr(start, end - start)};
    ListResult result = take_line(raw);
    if (result.kind != ListResult::ok) return result;
    start = end + 1;
  }
  return {};
}

ListResult LineReader::read_main(const std::string& path) {
  size_t slash = path.rfind('/');
  // Set before the reading starts, so that the files can use these variables and also override
  // them. The keys must be in lower case, because lookup searches by the lower-case name.
  variables_["os"] = "UNIX";
  variables_["module"] = "zavik";
  // "/etc/ftn/config" gives "/etc/ftn/" with its slash, so "[configdir]areas" becomes
  // "/etc/ftn/areas". A bare file name gives "./".
  variables_["configdir"] = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
  ListResult result = read_file(path, nullptr);
  if (result.kind != ListResult::ok) return result;
  // Tested only after the main file and its includes are done. Of several open conditionals the
  // innermost is reported, at the line that opened it.
  if (!branches_.empty()) {
    const ConfigLine& opened = branches_.back().opened;
    return fault(opened, std::string("\"").append(shown_field(trimmed(cut_comment(opened.text)))) + "\" has no endif");
  }
  return {};
}

}  // namespace

std::string line_place(const ConfigLine& line) { return line_place_of(line); }

ListResult read_config_lines(const std::string& main_path, platform::TextOut& console,
                             std::vector<ConfigLine>* lines) {
  // The reader appends to the caller's vector directly, so after a failure the lines taken before
  // it are still there.
  LineReader reader(console, lines);
  return reader.read_main(main_path);
}

}  // namespace zavik::arealist
