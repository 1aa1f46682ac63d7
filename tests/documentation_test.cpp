// The options and keys as the manual, the README and --help list them,
// against the tables the program reads them by.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <sstream>

#include "options.hpp"
#include "terminal/keys.hpp"
#include "test_support.hpp"
#include "voices/festival.hpp"

namespace {

using testing_support::readFile;
using testing_support::sourceDir;

// What a list names in one entry, and what it says of it.
struct Entry {
  std::string Names;
  std::string Text;
};

std::vector<Entry> optionTable() {
  std::vector<Entry> entries;
  for (const Option& option : commandLineOptions()) {
    entries.push_back({optionNames(option), std::string(option.Help)});
  }
  return entries;
}

std::vector<Entry> keyTable() {
  std::vector<Entry> entries;
  for (const KeyBinding& binding : kKeyBindings) {
    entries.push_back({keyNames(binding), std::string(binding.Help)});
  }
  return entries;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The escapes the manual uses, as the reader sees them.
std::string withoutRoffEscapes(std::string text) {
  for (const char* font : {"\\fB", "\\fI", "\\fR", "\\fP", "\\&"})
    replaceAll(text, font, "");
  replaceAll(text, "\\-", "-");
  replaceAll(text, "\\(ti", "~");
  replaceAll(text, "\\e", "\\");
  return text;
}

// A macro's arguments: words, or "quoted" with their spaces.
std::vector<std::string> roffArguments(std::string_view text) {
  std::vector<std::string> arguments;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == ' ') {
      ++at;
    } else if (text[at] == '"') {
      std::size_t end = text.find('"', at + 1);
      arguments.emplace_back(text.substr(at + 1, end - at - 1));
      at = end == std::string_view::npos ? text.size() : end + 1;
    } else {
      std::size_t end = std::min(text.find(' ', at), text.size());
      arguments.emplace_back(text.substr(at, end - at));
      at = end;
    }
  }
  return arguments;
}

// A line of the manual as its text, fonts dropped; empty for a macro that
// shows none.
std::string roffText(std::string_view line) {
  if (!line.starts_with('.')) return withoutRoffEscapes(std::string(line));
  std::size_t space = std::min(line.find(' '), line.size());
  std::string_view macro = line.substr(1, space - 1);
  std::vector<std::string> arguments = roffArguments(line.substr(space));
  // .B and .I set their words in one font; .BR and the like alternate two
  // fonts with nothing between the words.
  std::string separator;
  if (macro == "B" || macro == "I") {
    separator = " ";
  } else if (macro.size() != 2 || macro.find_first_not_of("BIR") != std::string::npos) {
    return "";
  }
  std::string text;
  for (const std::string& argument : arguments) {
    text += (text.empty() ? "" : separator) + argument;
  }
  return withoutRoffEscapes(text);
}

// The tagged paragraphs (.TP) of a section of the manual.
std::vector<Entry> manualEntries(const std::string& section) {
  std::vector<Entry> entries;
  bool inSection = false;
  bool inEntry = false;
  std::vector<std::string> lines = linesOf(readFile(sourceDir() / "doc/tweetvox.1"));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.starts_with(".SH")) {
      inSection = line == ".SH " + section;
      inEntry = false;
    } else if (!inSection) {
      continue;
    } else if (line == ".TP" && i + 1 < lines.size()) {
      entries.push_back({roffText(lines[++i]), ""});
      inEntry = true;
    } else if (line.starts_with(".PP") || line.starts_with(".IP")) {
      inEntry = false;
    } else if (inEntry) {
      std::string text = roffText(line);
      Entry& entry = entries.back();
      if (!text.empty()) entry.Text += (entry.Text.empty() ? "" : " ") + text;
    }
  }
  return entries;
}

// The rows of the table under a heading of the README, its head left out,
// code marks dropped.
std::vector<Entry> readmeRows(const std::string& heading) {
  std::vector<Entry> rows;
  bool inSection = false;
  bool headSeen = false;
  for (std::string line : linesOf(readFile(sourceDir() / "README.md"))) {
    if (line.starts_with("#")) {
      inSection = line == "## " + heading;
      continue;
    }
    if (!inSection || !line.starts_with("| ") || line.starts_with("|---")) continue;
    if (!headSeen) {
      headSeen = true;
      continue;
    }
    replaceAll(line, "`", "");
    std::size_t middle = line.find(" | ");
    EXPECT_NE(middle, std::string::npos) << line;
    if (middle == std::string::npos) continue;
    std::string text = line.substr(middle + 3);
    rows.push_back({line.substr(2, middle - 2), text.substr(0, text.rfind(" |"))});
  }
  return rows;
}

// The same names in the same order, each said first as the table says it
// (the first letter perhaps a capital), perhaps with more after it.
void expectSameList(const std::vector<Entry>& documented,
                    const std::vector<Entry>& table) {
  std::vector<std::string> documentedNames;
  for (const Entry& entry : documented) documentedNames.push_back(entry.Names);
  std::vector<std::string> tableNames;
  for (const Entry& entry : table) tableNames.push_back(entry.Names);
  ASSERT_EQ(documentedNames, tableNames);
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].Names);
    std::string said = table[i].Text;
    std::string start = documented[i].Text.substr(0, said.size());
    if (!start.empty()) start[0] = static_cast<char>(std::tolower(start[0]));
    EXPECT_EQ(start, said) << documented[i].Text;
  }
}

TEST(DocumentationTest, TheManualListsTheOptionsAndKeysOfTheTables) {
  {
    SCOPED_TRACE("OPTIONS");
    expectSameList(manualEntries("OPTIONS"), optionTable());
  }
  {
    SCOPED_TRACE("KEYS");
    expectSameList(manualEntries("KEYS"), keyTable());
  }
}

TEST(DocumentationTest, TheReadmeListsTheOptionsAndKeysOfTheTables) {
  {
    SCOPED_TRACE("Command line");
    expectSameList(readmeRows("Command line"), optionTable());
  }
  {
    SCOPED_TRACE("Keys");
    expectSameList(readmeRows("Keys"), keyTable());
  }
}

// Whether `text` has the command whole, not the start of a longer one.
bool namesCommand(const std::string& text, const std::string& command) {
  for (std::size_t at = text.find(command); at != std::string::npos;
       at = text.find(command, at + 1)) {
    std::size_t end = at + command.size();
    if (end == text.size() ||
        std::string_view(" ,.;)`").find(text[end]) != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST(DocumentationTest, TheManualAndTheReadmeNameTheFestivalCommandAsItIsRun) {
  std::string manual;
  for (const std::string& line : linesOf(readFile(sourceDir() / "doc/tweetvox.1"))) {
    manual += roffText(line) + " ";
  }
  EXPECT_TRUE(namesCommand(manual, englishVoiceCommand()));
  EXPECT_TRUE(namesCommand(readFile(sourceDir() / "README.md"), englishVoiceCommand()));
}

// --help as the program prints it: every row of both tables, in lines that
// fit a terminal of 80 columns.
TEST(DocumentationTest, HelpListsTheOptionsAndKeysOfTheTables) {
  testing_support::TempDir dir;
  auto outcome = testing_support::runProcess(
      ProcessSpec{.Program = testing_support::tweetvoxBinary().string(),
                  .Args = {"--help"},
                  .Stdout = ChildStream::Pipe,
                  .WorkingDir = dir.path().string()});
  ASSERT_TRUE(outcome) << outcome.error();
  const ProcessOutcome& run = outcome.value();
  ASSERT_TRUE(WIFEXITED(run.WaitStatus));
  EXPECT_EQ(WEXITSTATUS(run.WaitStatus), 0);
  std::string flowing;
  for (const std::string& line : linesOf(run.Out)) {
    EXPECT_LE(line.size(), 79u) << line;
    flowing += line + " ";
  }
  EXPECT_NE(run.Out.find("\n  " + englishVoiceCommand() + "\n"), std::string::npos)
      << run.Out;
  // Wrapped, a row is its words with one space or more between them.
  std::string words;
  for (char c : flowing) {
    if (c != ' ' || !words.ends_with(' ')) words += c;
  }
  for (const auto& table : {optionTable(), keyTable()}) {
    for (const Entry& row : table) {
      EXPECT_NE(words.find(" " + row.Names + " " + row.Text + " "), std::string::npos)
          << row.Names << "\n"
          << run.Out;
    }
  }
}

}  // namespace
