// The husky configuration as an area list: comments and the comment character, include
// files, variables, conditionals, the area lines with their options and templates, the
// type found on the disk, duplicate bases, the lock settings and the errors that end the
// run, each with its file and line.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <utility>

#include <gtest/gtest.h>

#include "list_run.h"
#include "platform/text_out.h"
#include "support/case_names.h"
#include "support/temp_dir.h"

namespace zavik::arealist {
namespace {

namespace fs = std::filesystem;
using msgbase::AREA_JAM;
using msgbase::AREA_MSGDIR;
using msgbase::AREA_SQUISH;

// Writes small husky configurations into a temporary folder, opens them and compares what comes
// out. A case names its files, the environment and the expected result, and one test body takes it
// through two phases: opening, which reads the configuration with its includes and yields errors,
// reports and lock settings, and then reading the opened list, which yields the zone and the
// areas. A case that expects an error stops after the first phase. A separate test covers how the
// configuration file itself is chosen from a given name, $FIDOCONFIG and a list of usual places.
const std::string kAddress = "Address 2:5020/1.0@fidonet\n";

// An area as the reader should yield it; `days` 0 means no age limit.
Area husky_area(uint16_t type, std::string directory, std::string base_name, uint32_t days, uint32_t max = 0) {
  // The folder type is tested by its bit and not by equality, because with the high-water option
  // it comes in as AREA_MSGDIR | 0x80. Whatever is neither JAM nor a folder gets the word for
  // Squish.
  const char* word = type == AREA_JAM ? "Jam" : (type & AREA_MSGDIR) ? "*.msg" : "Squish";
  // Without an age limit the day count is still 365, and the last field, false, says that it does
  // not apply. So sq("d", 0, 12) expects 365 days, a maximum of 12 messages and false, while
  // sq("a", 5) expects 5 days, a maximum of 0 and true.
  return {days == 0 ? 365 : days, word, std::move(directory), std::move(base_name), type, max, days != 0};
}
// Shorthand for the commonest expectation, a Squish base in the folder m/. The configuration
// writes the path as one word, so "m/a" must come back split into "m/" and "a".
Area sq(std::string base_name, uint32_t days, uint32_t max = 0) {
  return husky_area(AREA_SQUISH, "m/", std::move(base_name), days, max);
}

// An aggregate filled with designated initialisers, so a case states just what differs from the
// defaults below. Designators must follow the order of declaration, so moving a field here breaks
// the cases that name it.
struct HuskyCase {
  const char* name;
  // Files of the case; "config" is the one read. A name ending in "/" is a folder, and
  // "a -> b" a symbolic link a to b.
  std::map<std::string, std::string> files;
  // Lists the areas to be packed, in the order of their lines. An area line missing here is an
  // expectation too: it must be left out, be it for want of a limit, for -noPack, passthrough, a
  // false branch or a base named before.
  std::vector<Area> areas = {};
  std::string fatal = "";    // the line that ends the run when the configuration is read
  // Reports do not end the run: the case with backquoted commands expects three of them and still
  // one area.
  std::string console = "";  // reports while it is read
  // 2 is the zone in kAddress, so cases built with config() need not set it. 0 is a marker: the
  // test then expects the result no_zone and compares no areas.
  uint16_t zone = 2;
  // Empty here and 0 below are what a configuration without LockFile and AdvisoryLock must give.
  // Both are checked in each case that opens, so a stray setting would show up anywhere in the
  // table.
  std::string lock_file = "";
  uint32_t advisory_lock = 0;
  // Handed to the second phase, not to the opening. When set, folder areas must come back with
  // 0x80 added to their type, while Squish and JAM areas stay as they are.
  bool use_highwater_msg = false;
  // Set for the process before the configuration is opened and removed right after it. A variable
  // that existed before under the same name is overwritten and then lost, so a case should use a
  // name of its own.
  std::vector<std::pair<const char*, const char*>> environment = {};
};

// Keeps failure output to the case name; the files of a case can run to dozens of lines.
void PrintTo(const HuskyCase& c, std::ostream* os) { *os << c.name; }

std::map<std::string, std::string> config(const std::string& text) { return {{"config", kAddress + text}}; }

// Options work from left to right: "-p 14 -noPack" drops the area, "-noPack -p 14" packs it again.
// Numbers may be octal or hex, so 014 is 12 and 0x1E is 30. A template supplies what the area line
// does not say: under "-p 10 -$m 5", a line with "-p 3" expects sq("b", 3, 5), and one with "-$m
// 0" loses the count limit and expects sq("g", 10). Lines that must have no effect mostly carry
// "-p 1", so one taken by mistake would add an area and fail the comparison.
const HuskyCase kCases[] = {
    // Lines and comments.
    {.name = "comments: whole lines, cut at a blank before and after, kept inside words",
     .files = config("# EchoArea X m/x -p 1\n"
                     "   # EchoArea Y m/y -p 1\n"
                     "EchoArea A m/a -p 5 # -noPack\n"
                     "EchoArea B m/b#1 -p 6\n"
                     "EchoArea C m/c -p 7 #-noPack\n"
                     "EchoArea D m/d -p 8\t#\t-noPack\n"
                     "EchoArea E m/e -p 9 #\n"),
     .areas = {sq("a", 5), sq("b#1", 6), sq("c", 7), sq("d", 8), sq("e", 9)}},
    {.name = "commentChar changes the comment for the lines after it; [X] is the character",
     .files = config("EchoArea A m/a -p 5 ; -noPack\n"
                     "commentChar ;\n"
                     "; EchoArea X m/x -p 1\n"
                     "EchoArea B m/b -p 6 ; -noPack\n"
                     "EchoArea C m/c -p 7 # -noPack\n"
                     "EchoArea D m/d[;]x -p 8\n"
                     "EchoArea E m/e[#] -p 9\n"),
     .areas = {sq("b", 6), sq("d;x", 8), sq("e", 9)}},
    {.name = "[#] is the comment character, and a line that cuts its own commentChar keeps it",
     .files = config("EchoArea A m/a[#]1 -p 5\ncommentChar #\nEchoArea B m/b -p 6 # x\n"),
     .areas = {sq("a#1", 5), sq("b", 6)}},
    {.name = "a comment character outside the five is an error",
     .files = config("commentChar @\n"),
     .fatal = " config: line 2: commentChar takes one of ! # $ % ; and not \"@\".\n"},
    {.name = "carriage returns, blank lines, keywords in any case, a last line without line feed",
     .files = {{"config", "\r\n  \t\r\naddress 3:1/1\r\nECHOAREA A m/a -P 5\r\n\techoarea B m/b -p 6"}},
     .areas = {sq("a", 5), sq("b", 6)},
     .zone = 3},

    // Variables.
    {.name = "set and the environment, names in any case, unknown names empty",
     .files = config("set MB = m\n"
                     "set Q=\"m/q\"\n"
                     "EchoArea A [mb]/a -p 5\n"
                     "EchoArea B [Q] -p 6\n"
                     "EchoArea C [ZAVIK_HUSKY_TEST]/c -p 7\n"
                     "EchoArea D m/[zavik_husky_test]d[nothing] -p 8\n"
                     "set mb=\n"
                     "EchoArea E m/e[MB] -p 9\n"
                     "set R=[mb]x[Q]\n"
                     "EchoArea F m/[R] -p 10\n"),
     .areas = {sq("a", 5), sq("q", 6), sq("c", 7), sq("d", 8), sq("e", 9), husky_area(AREA_SQUISH, "m/xm/", "q", 10)},
     .environment = {{"ZAVIK_HUSKY_TEST", "m"}}},
    {.name = "[[] gives [, a [ with no ] stays, the result is not expanded again",
     .files = config("set V=[[]W]\nEchoArea A m/a[V] -p 5\nEchoArea B m/b[x -p 6\n"),
     .areas = {sq("a[W]", 5), sq("b[x", 6)}},
    {.name = "predefined: [OS], [module], [configdir]",
     .files = {{"config", kAddress + "EchoArea A [configdir]m/[OS]-[module] -p 5\n"}},
     .areas = {husky_area(AREA_SQUISH, "./m/", "UNIX-zavik", 5)}},

    // Conditionals.
    {.name = "nested conditionals with [module] and [OS], also inside false branches",
     .files = config("if [module] == ZAVIK\n"
                     "  if [OS] != UNIX\n"
                     "    EchoArea X m/x -p 1\n"
                     "  elseif \"[OS]\" == \"unix\"\n"
                     "    EchoArea A m/a -p 5\n"
                     "  elif [OS] == UNIX\n"
                     "    EchoArea Y m/y -p 1\n"
                     "  else\n"
                     "    EchoArea Z m/z -p 1\n"
                     "  endif\n"
                     "else\n"
                     "  if [OS] == UNIX\n"
                     "    EchoArea W m/w -p 1\n"
                     "  else\n"
                     "    EchoArea V m/v -p 1\n"
                     "  endif\n"
                     "endif\n"
                     "if not [module] =~ Z?V*\n"
                     "  EchoArea U m/u -p 1\n"
                     "elseif [module] !~ *ik\n"
                     "  EchoArea T m/t -p 1\n"
                     "else\n"
                     "  EchoArea B m/b -p 6\n"
                     "endif\n"
                     "IfDef ZAVIK_HUSKY_TEST\n  EchoArea C m/c -p 7\nEndIf\n"
                     "ifndef ZAVIK_HUSKY_TEST\n  EchoArea S m/s -p 1\nendif\n"
                     "ifdef unset_name\n  EchoArea R m/r -p 1\nendif\n"),
     .areas = {sq("a", 5), sq("b", 6), sq("c", 7)},
     .environment = {{"ZAVIK_HUSKY_TEST", "1"}}},
    {.name = "a false branch drops set, include and commentChar",
     .files = config("set V=m\n"
                     "if 1 == 2\n"
                     "  set V=x\n"
                     "  include no/such/file\n"
                     "  commentChar ;\n"
                     "endif\n"
                     "EchoArea A [V]/a -p 5 ; x\n"),
     .areas = {sq("a", 5)}},
    {.name = "ifdef on a variable set in the file, and one emptied again",
     .files = config("set V=1\nifdef v\n EchoArea A m/a -p 5\nendif\nset V=\nifdef V\n EchoArea B m/b -p 6\nendif\n"),
     .areas = {sq("a", 5)}},
    {.name = "else after else",
     .files = config("if 1 == 1\nelse\nelse\nendif\n"),
     .fatal = " config: line 4: else after else.\n"},
    {.name = "elseif after else",
     .files = config("if 1 == 1\nelse\nelseif 1 == 1\nendif\n"),
     .fatal = " config: line 4: elseif after else.\n"},
    {.name = "endif with no if",
     .files = config("EchoArea A m/a -p 5\nendif\n"),
     .fatal = " config: line 3: endif with no if before it.\n"},
    {.name = "else with no if",
     .files = config("else\n"),
     .fatal = " config: line 2: else with no if before it.\n"},
    {.name = "an if without endif names the if",
     .files = config("if 1 == 1\n  if 2 == 2\n  endif\n"),
     .fatal = " config: line 2: \"if 1 == 1\" has no endif.\n"},
    {.name = "a condition without an operator",
     .files = config("if [module]\nendif\n"),
     .fatal = " config: line 2: the condition has none of ==, !=, =~ and !~.\n"},
    {.name = "a condition inside a false branch is not looked at",
     .files = config("if 1 == 2\n  if nonsense\n  endif\nendif\nEchoArea A m/a -p 5\n"),
     .areas = {sq("a", 5)}},

    // Backquoted commands are never run.
    {.name = "backquoted commands are reported with file and line and passed over",
     .files = config("set V=`hostname`\n"
                     "EchoArea A m/a`rm -rf m` -p 5\n"
                     "EchoArea B m/b[V] -p 6\n"
                     "if 1 == 2\n  EchoArea C `x` -p 7\nendif\n"
                     "EchoArea D m/d -d \"`quoted`\" -p 8\n"),
     .areas = {sq("b", 6)},
     .console = " config: line 2: a backquoted command is never run; the line is passed over.\n"
                " config: line 3: a backquoted command is never run; the line is passed over.\n"
                " config: line 8: a backquoted command is never run; the line is passed over.\n"},
    {.name = "a condition that needs a command cannot be decided",
     .files = config("if `uname` == Linux\nendif\n"),
     .fatal = " config: line 2: the condition holds a backquoted command, which is never run, so it cannot be "
              "decided.\n"},

    // Area lines and their options.
    {.name = "every area keyword; the tag may be quoted",
     .files = config("EchoArea A m/a -p 1\nLocalArea B m/b -p 2\nNetmailArea C m/c -p 3\nNetArea D m/d -p 4\n"
                     "BadArea E m/e -p 5\nDupeArea F m/f -p 6\nEchoArea \"G g\" m/g -p 7\nEchoAreas H m/h -p 8\n"),
     .areas = {sq("a", 1), sq("b", 2), sq("c", 3), sq("d", 4), sq("e", 5), sq("f", 6), sq("g", 7)}},
    {.name = "-noPack, -pack and the order of -p and -$m",
     .files = config("EchoArea A m/a -noPack -p 14\n"
                     "EchoArea B m/b -p 14 -noPack\n"
                     "EchoArea C m/c -$m 10 -NOPACK\n"
                     "EchoArea D m/d -nopack -$M 10\n"
                     "EchoArea E m/e -p 3 -noPack -pack\n"),
     .areas = {sq("a", 14), sq("d", 0, 10), sq("e", 3)}},
    {.name = "limits: none, by age, by count, by both; octal and hex numbers",
     .files = config("EchoArea A m/a\n"
                     "EchoArea B m/b -p 0 -$m 0\n"
                     "EchoArea C m/c -p 0x1E\n"
                     "EchoArea D m/d -$m 014\n"
                     "EchoArea E m/e -p 7 -$m 0X10\n"
                     "EchoArea F m/f -p 5 -p 0\n"
                     "EchoArea G m/g -p x\n"
                     "EchoArea H m/h -p 4294967295\n"),
     .areas = {sq("c", 30), sq("d", 0, 12), sq("e", 7, 16), sq("h", 4294967295u)}},
    {.name = "a number that does not fit",
     .files = config("EchoArea A m/a -p 4294967296\n"),
     .fatal = " config: line 2: -p 4294967296 does not fit in 32 bits.\n"},
    {.name = "a limit without its number",
     .files = config("EchoArea A m/a -$m\n"),
     .fatal = " config: line 2: -$m has no number after it.\n"},
    {.name = "passthrough by path or option; options of other programs with their values",
     .files = config("EchoArea A Passthrough -p 5\n"
                     "EchoArea B passthrough\n"
                     "EchoArea C m/c -pass -p 5\n"
                     "EchoArea D m/d -a 2:5020/1 -d \"a long -p 99 description\" -g -p -lr 1 -lw -p -dupeCheck "
                     "del -dupeHistory 14 -scan -p -tooOld -p -tooNew -p -$m 3 2:5020/5 -def 2:5020/6.1 -r -w -mn "
                     "-manual\n"
                     "EchoArea E m/e -d \"one\" -p 4\n"),
     .areas = {sq("d", 0, 3), sq("e", 4)}},
    {.name = "an area line without a path",
     .files = config("EchoArea A -p 5\n"),
     .fatal = " config: line 2: the area A has no path.\n"},
    {.name = "an area line with nothing after its tag, or nothing at all",
     .files = config("NetmailArea NETMAIL\n"),
     .fatal = " config: line 2: the area NETMAIL has no path.\n"},
    {.name = "a relative path without a slash is no path",
     .files = config("EchoArea A areas.a -p 5\n"),
     .fatal = " config: line 2: the area A has no path.\n"},
    {.name = "an unknown base type",
     .files = config("EchoArea A m/a -b Hudson -p 5\n"),
     .fatal = " config: line 2: -b Hudson is none of Squish, Jam and Msg.\n"},
    {.name = "a Squish path ending in a slash",
     .files = config("EchoArea A m/a/ -b squish -p 5\n"),
     .fatal = " config: line 2: the path m/a/ of the area A ends in / and names no base files.\n"},
    {.name = "unknown keywords are passed over",
     .files = config("Sysop A. Sysop\nLink 2:5020/2\n  AkaMatch 2:5020/1 2:*\nRouteMail 2:5020/2 *\n"
                     "Unpack \"unzip -j -Loqq $a $f -d $p\" 0 504b0304\nEchoArea A m/a -p 5\n"),
     .areas = {sq("a", 5)}},

    // Base types.
    {.name = "-b in any case; Msg folders with or without a slash; -usehw for Msg only",
     .files = config("EchoArea A m/a -b SQUISH -p 1\nEchoArea B m/b -b jam -p 2\nEchoArea C m/c -b Msg -p 3\n"
                     "NetmailArea D m/d/ -b msg -p 4\n"),
     .areas = {sq("a", 1), husky_area(AREA_JAM, "m/", "b", 2), husky_area(AREA_MSGDIR | 0x80, "m/", "c/", 3),
               husky_area(AREA_MSGDIR | 0x80, "m/", "d/", 4)},
     .use_highwater_msg = true},
    {.name = "a Msg folder in the current folder, named with -b or found on the disk",
     .files = {{"config", kAddress + "NetmailArea NETMAIL netmail/ -b Msg -p 4\nEchoArea E echo/ -p 5\n"
                                     "EchoArea R / -b Msg -p 6\n"},
               {"echo/", ""}},
     .areas = {husky_area(AREA_MSGDIR, "", "netmail/", 4), husky_area(AREA_MSGDIR, "", "echo/", 5)}},
    {.name = "without -b the type is found on the disk",
     .files = {{"config", kAddress + "EchoArea A m/sq -p 1\nEchoArea B m/SQ2 -p 2\nEchoArea C m/jm -p 3\n"
                                     "EchoArea D m/JM2 -p 4\nEchoArea E m/net -p 5\nEchoArea F m/net2/ -p 6\n"
                                     "EchoArea G m/none -p 7\nEchoArea H m/linked -p 8\n"},
               {"m/sq.sqd", ""},
               {"m/SQ2.SQD", ""},
               {"m/jm.jhr", ""},
               {"m/JM2.JHR", ""},
               {"m/net/", ""},
               {"m/net2/", ""},
               {"m/linked.jhr -> jm.jhr", ""}},
     .areas = {sq("sq", 1), sq("SQ2", 2), husky_area(AREA_JAM, "m/", "jm", 3), husky_area(AREA_JAM, "m/", "JM2", 4),
               husky_area(AREA_MSGDIR, "m/", "net/", 5), husky_area(AREA_MSGDIR, "m/", "net2/", 6),
               sq("none", 7), sq("linked", 8)}},
    {.name = "a base named twice is packed once, by the first line",
     .files = config("EchoArea A m/a -p 5\nEchoArea B m/a -p 9\nEchoArea C ./m//a -$m 3\n"
                     "EchoArea D m/d -noPack\nEchoArea E m/d -p 5\nEchoArea F m/f -b Msg -p 1\n"
                     "EchoArea G m/f/ -b Msg -p 2\n"),
     .areas = {sq("a", 5), husky_area(AREA_MSGDIR, "m/", "f/", 1)}},
    {.name = "bases of two kinds at one path are two bases",
     .files = {{"config", kAddress + "EchoArea A m/a -b Squish -p 5\nEchoArea B m/a -b Jam -p 6\n"
                                     "EchoArea C m/a -b Msg -p 7\nEchoArea D m/a -p 8\nEchoArea E m/a/ -p 9\n"},
               {"m/a/", ""}},
     .areas = {sq("a", 5), husky_area(AREA_JAM, "m/", "a", 6), husky_area(AREA_MSGDIR, "m/", "a/", 7)}},

    // Templates.
    {.name = "EchoAreaDefaults: taken by echo, bad and dupe areas, replaced, cleared; the line wins",
     .files = config("EchoAreaDefaults -p 10 -$m 5 -b Squish\n"
                     "EchoArea A m/a\n"
                     "EchoArea B m/b -p 3\n"
                     "EchoArea C m/c -noPack\n"
                     "NetmailArea D m/d\n"
                     "LocalArea E m/e\n"
                     "BadArea F m/f\n"
                     "DupeArea G m/g -$m 0\n"
                     "EchoAreaDefaults -noPack\n"
                     "EchoArea H m/h\n"
                     "EchoArea I m/i -p 4\n"
                     "EchoAreaDefaults OFF\n"
                     "EchoArea J m/j\n"
                     "EchoAreaDefaults -p 2\n"
                     "EchoAreaDefaults\n"
                     "EchoArea K m/k\n"),
     .areas = {sq("a", 10, 5), sq("b", 3, 5), sq("f", 10, 5), sq("g", 10), sq("i", 4)}},
    {.name = "group templates: the echo template of their time plus the group's options, first pattern wins",
     .files = config("EchoAreaDefaults -p 10\n"
                     "AreaGroup LOC local.* loc?l\n"
                     "AreaGroup big big.*\n"
                     "AreaGroup none none.*\n"
                     "AreaGroupDefaults loc -$m 50\n"
                     "AreaGroupDefaults BIG -p 90\n"
                     "EchoAreaDefaults -p 1\n"
                     "EchoArea LOCAL.ONE m/a\n"
                     "EchoArea locAl m/b -p 3\n"
                     "EchoArea big.one m/c\n"
                     "EchoArea none.one m/d\n"
                     "EchoArea other m/e\n"
                     "NetmailArea local.net m/f\n"
                     "AreaGroup local local.two\n"
                     "AreaGroupDefaults local -p 30\n"
                     "EchoArea local.two m/g\n"
                     "AreaGroupDefaults loc OFF\n"
                     "EchoArea local.three m/h\n"),
     .areas = {sq("a", 10, 50), sq("b", 3, 50), sq("c", 90), sq("d", 1), sq("e", 1), sq("g", 10, 50), sq("h", 1)}},

    // The zone and the lock.
    {.name = "the first Address gives the zone; later ones do not count",
     .files = {{"config", "EchoArea A m/a -p 5\nAddress 21:1/1\nAddress 2:5020/1\n"}},
     .areas = {sq("a", 5)},
     .zone = 21},
    {.name = "no Address", .files = {{"config", "EchoArea A m/a -p 5\n"}}, .areas = {}, .zone = 0},
    {.name = "a first Address without a zone",
     .files = {{"config", "Address 5020/1\nAddress 2:5020/1\n"}},
     .fatal = " config: line 1: the first Address \"5020/1\" has no zone.\n"},
    {.name = "a first Address of zone 0",
     .files = {{"config", "Address 0:5020/1\n"}},
     .fatal = " config: line 1: the zone 0 of the first Address is not between 1 and 65535.\n"},
    {.name = "LockFile and AdvisoryLock",
     .files = config("LockFile /var/lock/[module].lck\nAdvisoryLock 0x0a\n"),
     .lock_file = "/var/lock/zavik.lck",
     .advisory_lock = 10},

    // Include files.
    {.name = "include: [configdir], relative to the current folder, carrying variables, comments, templates",
     .files = {{"etc/config", kAddress + "set MB=m\ncommentChar ;\nEchoAreaDefaults -p 9\ninclude [configdir]areas\n"
                                         "EchoArea Z m/z ; after\n"},
               {"etc/areas", "EchoArea A [MB]/a ; comment\nif 1 == 1\ninclude etc/more\n"},
               {"etc/more", "EchoArea B m/b -$m 4\nendif\ncommentChar #\n"}},
     .areas = {sq("a", 9), sq("b", 9, 4), sq("z", 9)}},
    {.name = "a file included twice",
     .files = {{"config", kAddress + "include inc/a\ninclude inc/b\n"}, {"inc/a", "\n"}, {"inc/b", "include inc/a\n"}},
     .fatal = " inc/b: line 1: the file inc/a is included a second time.\n"},
    {.name = "the main file included again",
     .files = {{"config", kAddress + "include ./config\n"}},
     .fatal = " config: line 2: the file ./config is included a second time.\n"},
    {.name = "an include of a folder",
     .files = {{"config", kAddress + "include m\n"}, {"m/", ""}},
     .fatal = " config: line 2: can't read the include file m (a folder).\n"},
    {.name = "an include of a device",
     .files = config("include /dev/zero\n"),
     .fatal = " config: line 2: can't read the include file /dev/zero (not a regular file).\n"},
    {.name = "an include that cannot be read",
     .files = config("\ninclude inc/missing\n"),
     .fatal = " config: line 3: can't read the include file inc/missing (No such file or directory).\n"},
};

// Holds no state; the folder and the environment are set up inside the test body, so that they are
// fresh for each case.
class HuskyConfigTest : public ::testing::TestWithParam<HuskyCase> {};

// The order matters: environment and files must be in place before the opening, and the lock
// settings are read from the opened list before its areas are fetched.
TEST_P(HuskyConfigTest, ReadsTheAreas) {
  const HuskyCase& c = GetParam();
  // The final 1 makes setenv replace a value inherited from the shell, so the result does not
  // depend on where the tests are run.
  for (const auto& [name, value] : c.environment) ::setenv(name, value, 1);
  testing::TempDir dir;
  // The cases use relative names such as "config" and "inc/a", and the error lines quote them as
  // written, so the case's folder has to be the current one. It is declared after `dir` because
  // locals are destroyed in reverse order: `inside` must end while the folder still exists.
  testing::ChangeDir inside(dir.path());
  for (const auto& [name, bytes] : c.files) {
    // A bare name such as "config" has an empty parent, which cannot be created as a folder; "."
    // stands in for it and already exists.
    fs::create_directories(fs::path(name).parent_path().empty() ? "." : fs::path(name).parent_path());
    if (const size_t arrow = name.find(" -> "); arrow != std::string::npos) {
      // The standard call takes the target first and the link second, the reverse of the notation
      // in the key. The 4 is the length of " -> ". A relative target is resolved from the folder
      // of the link, so "m/linked.jhr -> jm.jhr" points to m/jm.jhr. The case expects that link
      // not to count as a JAM base: the area comes back as Squish, just like one with no files at
      // all.
      fs::create_symlink(name.substr(arrow + 4), name.substr(0, arrow));
    } else if (name.back() == '/') {
      // The parent of "m/net/" is "m/net", so the folder has been made above and this call finds
      // it there, which is no error. The branch is still needed to keep a folder name away from
      // write_file.
      fs::create_directories(name);
    } else {
      // An empty file is enough where just the type is looked for: m/sq.sqd and m/jm.jhr are
      // written with no content.
      testing::write_file(name, bytes);
    }
  }
  // The include case keeps its main file in etc/ while the current folder stays one level up. That
  // tells the two kinds of path apart: [configdir]areas is found beside the main file, and
  // "include etc/more" starts from the current folder.
  const std::string main = c.files.count("config") ? "config" : "etc/config";
  AreaList list;
  platform::StringOut console;
  // Variables, conditionals and include files are worked through in this call, so an error on a
  // later line ends the run before a single area is handed out.
  ListResult opened = open_husky_config(main, console, &list);
  // Comes before the first check because the error branch and a failed ASSERT leave the function
  // early; a variable left behind would change what ifdef and [name] give in the cases that
  // follow. It also means that the areas read further down cannot depend on the environment any
  // more.
  for (const auto& [name, value] : c.environment) ::unsetenv(name);

  // Stands before the split into failing and good cases, so it holds for both: an error must come
  // back in the result and not be printed on the console too.
  EXPECT_EQ(console.text(), c.console);
  if (!c.fatal.empty()) {
    EXPECT_EQ(opened.kind, ListResult::fatal);
    EXPECT_EQ(opened.message, c.fatal);
    // Nothing more is checked after an error, so a case that sets `fatal` gains nothing from
    // listing areas.
    return;
  }
  // Shows the message on failure, since an unexpected error in the configuration is explained by
  // its file and line. The ASSERT keeps a list that did not open from being read.
  ASSERT_EQ(opened.kind, ListResult::ok) << opened.message;
  EXPECT_EQ(list.lock_file, c.lock_file);
  EXPECT_EQ(list.advisory_lock, c.advisory_lock);
  // The second phase, with a console of its own inside the returned run.
  ListRun run = read_opened_list(list, c.use_highwater_msg);
  if (c.zone == 0) {
    // A configuration without an Address still opens without error; the missing zone shows when
    // the list is read. The case "no Address" has an area line that would otherwise be good, and
    // ends here.
    EXPECT_EQ(run.zone.kind, ListResult::no_zone);
    return;
  }
  EXPECT_EQ(run.default_zone, c.zone);
  // Compares order as well as content. For a base named twice this shows which line counted: "m/a"
  // with -p 5 and later -p 9 must give 5 days.
  EXPECT_EQ(run.areas, c.areas);
  EXPECT_EQ(run.end.kind, ListResult::end_of_list);
  // Reports belong to the opening and were compared above; reading the opened list must add none.
  EXPECT_EQ(run.console, "");
  for (const AreaEntry& entry : run.entries) {
    // The directory has to carry its closing slash, since the two parts are joined with nothing
    // between them: "./m/" and "UNIX-zavik" give "./m/UNIX-zavik". For a folder in the current
    // folder the directory is empty and the slash ends the name, as in "" and "netmail/".
    EXPECT_EQ(entry.full_path, entry.directory + entry.base_name);
  }
}

// The last argument supplies the suffix of each test name, which gtest requires to be unique
// within the suite, so a new case needs a name clearly different from the others.
INSTANTIATE_TEST_SUITE_P(Cases, HuskyConfigTest, ::testing::ValuesIn(kCases),
                         testing::ByName());

// Where the configuration is looked for.
TEST(HuskyConfigChoice, GivenFileThenEnvironmentThenTheFirstPlaceThatExists) {
  testing::TempDir dir;
  // "second" and "third" are created but "first" is not, so a right answer has to skip a missing
  // place and then stop at the first one present.
  testing::write_file(dir.file("second"), "");
  testing::write_file(dir.file("third"), "");
  const std::vector<std::string> places = {dir.file("first"), dir.file("second"), dir.file("third")};

  // These two exist but are not among the places, so a result that names one of them can have come
  // from nowhere but the argument or the variable.
  testing::write_file(dir.file("given"), "");
  testing::write_file(dir.file("environment"), "");

  ::unsetenv("FIDOCONFIG");
  // The variable is cleared just above because a value inherited from the shell would take
  // precedence in the calls with an empty name.
  EXPECT_EQ(choose_husky_config(dir.file("given"), places).path, dir.file("given"));
  EXPECT_EQ(choose_husky_config("", places).path, dir.file("second"));
  // With no place present the path is empty, and `tried` holds the names in search order, joined
  // with a comma and a blank.
  HuskyConfigChoice none = choose_husky_config("", {dir.file("a"), dir.file("b")});
  EXPECT_EQ(none.path, "");
  EXPECT_EQ(none.tried, dir.file("a") + ", " + dir.file("b"));
  HuskyConfigChoice missing = choose_husky_config(dir.file("a"), places);
  EXPECT_EQ(missing.path, "") << "a file named but missing is not looked for elsewhere";
  // Just the given name is listed, without the places, because the search stopped there.
  EXPECT_EQ(missing.tried, dir.file("a"));

  ::setenv("FIDOCONFIG", dir.file("environment").c_str(), 1);
  // The variable comes before the places, although "second" still exists.
  EXPECT_EQ(choose_husky_config("", places).path, dir.file("environment"));
  // A given name wins over the variable too, which completes the order: argument, variable,
  // places.
  EXPECT_EQ(choose_husky_config(dir.file("given"), places).path, dir.file("given"));
  ::setenv("FIDOCONFIG", dir.file("gone").c_str(), 1);
  HuskyConfigChoice gone = choose_husky_config("", places);
  EXPECT_EQ(gone.path, "") << "a missing $FIDOCONFIG is not replaced by the usual places";
  // The note in brackets tells the user where the name came from; a name given as an argument is
  // listed without one, as checked above.
  EXPECT_EQ(gone.tried, dir.file("gone") + " (from $FIDOCONFIG)");
  ::unsetenv("FIDOCONFIG");
}

}  // namespace
}  // namespace zavik::arealist
