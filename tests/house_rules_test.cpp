// The rules of the house that no single file shows, read from the sources
// as they are: which folder includes which (ARCHITECTURE.md's code map, read
// from ARCHITECTURE.md itself), who may wait, who may end the process, and
// that src/ holds no code that only the tests call. Each failure names the
// file and line, the rule, and what to do.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::sourceDir;

// A source file of src/, by its path from src/ ("service/http.cpp").
struct Source {
  std::string Path;
  std::vector<std::string> Lines;
};

std::vector<Source> sources() {
  std::vector<Source> all;
  const fs::path src = sourceDir() / "src";
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
    Source source{fs::relative(entry.path(), src).generic_string(), {}};
    std::istringstream in(readFile(entry.path()));
    for (std::string line; std::getline(in, line);) source.Lines.push_back(line);
    all.push_back(std::move(source));
  }
  std::sort(all.begin(), all.end(),
            [](const Source& a, const Source& b) { return a.Path < b.Path; });
  return all;
}

// The folder a source is in ("service"), or "" for the run's own files at
// the top of src/.
std::string folderOf(std::string_view path) {
  std::size_t slash = path.find('/');
  return slash == std::string_view::npos ? "" : std::string(path.substr(0, slash));
}

// A line without its comment, and without what its string literals hold,
// so that neither a word in a comment nor one in a message counts as code.
std::string codeOf(const std::string& line) {
  std::string code;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      if (c == '\\') ++i;
      if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') {
      quoted = true;
      code += "\"\"";
      continue;
    }
    if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') break;
    code += c;
  }
  return code;
}

// One row of the code map: the files it is for, and the folders they may
// include (none: their own only; `all`: any).
struct MapRow {
  std::vector<std::string> Patterns;  // "src/driver.*", "src/playback/"
  std::set<std::string> MayImport;
  bool All = false;
};

// The rows of ARCHITECTURE.md's code map, as its table says them. What a
// folder may take of another (the parts in parentheses) is the reader's to
// hold to; the folders themselves are held here.
std::vector<MapRow> codeMap(const std::set<std::string>& folders) {
  std::vector<MapRow> rows;
  std::istringstream in(readFile(sourceDir() / "ARCHITECTURE.md"));
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("| `src/")) continue;
    std::vector<std::string> cells;
    std::stringstream cellsIn(line.substr(1));
    for (std::string cell; std::getline(cellsIn, cell, '|');) cells.push_back(cell);
    if (cells.size() < 4) continue;
    MapRow row;
    static const std::regex kQuoted("`([^`]+)`");
    for (std::sregex_iterator at(cells[0].begin(), cells[0].end(), kQuoted), end;
         at != end; ++at) {
      row.Patterns.push_back((*at)[1]);
    }
    std::string imports = std::regex_replace(cells.back(), std::regex("\\([^)]*\\)"), "");
    row.All = imports.find("all") != std::string::npos &&
              imports.find_first_of(",") == std::string::npos;
    static const std::regex kWord("[a-z_]+");
    for (std::sregex_iterator at(imports.begin(), imports.end(), kWord), end; at != end;
         ++at) {
      if (folders.count(at->str()) != 0) row.MayImport.insert(at->str());
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

bool rowHolds(const MapRow& row, const std::string& path) {
  const std::string full = "src/" + path;
  return std::any_of(row.Patterns.begin(), row.Patterns.end(), [&](const std::string& p) {
    if (p.ends_with('/')) return full.starts_with(p);
    if (p.ends_with(".*")) {
      std::string stem = p.substr(0, p.size() - 1);
      return full.starts_with(stem) && full.find('/', 4) == std::string::npos &&
             full.substr(stem.size()).find('.') == std::string::npos;
    }
    return full == p;
  });
}

TEST(HouseRulesTest, EachFolderIncludesOnlyWhatTheCodeMapAllows) {
  const std::vector<Source> all = sources();
  std::set<std::string> folders;
  for (const Source& source : all) {
    if (!folderOf(source.Path).empty()) folders.insert(folderOf(source.Path));
  }
  const std::vector<MapRow> rows = codeMap(folders);
  ASSERT_FALSE(rows.empty()) << "ARCHITECTURE.md has no code map rows (| `src/...` |)";
  static const std::regex kInclude("^#include \"([^\"]+)\"");
  for (const Source& source : all) {
    auto row = std::find_if(rows.begin(), rows.end(),
                            [&](const MapRow& r) { return rowHolds(r, source.Path); });
    if (row == rows.end()) {
      ADD_FAILURE() << "src/" << source.Path
                    << ": no row of ARCHITECTURE.md's code map holds it; add the file "
                       "or its folder to the table, with what it may import";
      continue;
    }
    const std::string own = folderOf(source.Path);
    for (std::size_t i = 0; i < source.Lines.size(); ++i) {
      std::smatch match;
      if (!std::regex_search(source.Lines[i], match, kInclude)) continue;
      const std::string included = match[1];
      const std::string folder = folderOf(included);
      // The run's own files at the top of src/ are no folder's to import.
      bool allowed = row->All || folder == own || row->MayImport.count(folder) != 0;
      if (!allowed && folder.empty() && own.empty()) allowed = true;
      EXPECT_TRUE(allowed) << "src/" << source.Path << ":" << i + 1 << " includes \""
                           << included << "\", but ARCHITECTURE.md's code map lets it import "
                           << (row->MayImport.empty()
                                   ? std::string("nothing of ours")
                                   : [&] {
                                       std::string list;
                                       for (const std::string& f : row->MayImport)
                                         list += (list.empty() ? "" : ", ") + f;
                                       return list;
                                     }())
                           << "; move the code, or change the map (and the plan) first";
    }
  }
}

// A call that only some units may make, and why, as ARCHITECTURE.md's
// invariants say.
struct Reserved {
  const char* call;  // a regular expression for the call
  std::set<std::string> units;
  const char* rule;
};

// Who may wait, and who may end the process. Every other unit is handed a
// wait set to fill, a cancel check, or a value to return.
const Reserved kReserved[] = {
    {"\\bpoll\\s*\\(|\\bppoll\\s*\\(|\\bselect\\s*\\(|\\bepoll_wait\\s*\\(",
     {"system/wait_set.cpp"},
     "only waitFor polls (ARCHITECTURE.md, Waiting): add descriptors and deadlines to a "
     "WaitSet instead"},
    {"\\bwaitFor\\s*\\(",
     {"system/wait_set.cpp", "system/wait_set.hpp", "playback/playback_loop.cpp",
      "system/kept_file.cpp", "terminal/listening.cpp"},
     "only the playback loop waits (ARCHITECTURE.md, Waiting), beside the few bounded "
     "waits it names: make a Voice or a Listener of it, and let the loop wait"},
    {"\\b(sleep|usleep|nanosleep|sleep_for|sleep_until|clock_nanosleep)\\s*\\(",
     {"system/process.cpp"},
     "nothing sleeps (ARCHITECTURE.md, Waiting) but a child handle's end, within the "
     "grace: wait on a descriptor or a deadline in the loop instead"},
    {"\\b(waitpid|waitid|wait4|wait3)\\s*\\(",
     {"system/process.cpp", "system/signals.cpp"},
     "every child is reaped by its own handle (ARCHITECTURE.md, Children): use Child"},
    {"\\b(curl_easy_perform|curl_multi_wait|curl_multi_poll)\\s*\\(",
     {"service/http.cpp"},
     "only the HTTP transfer waits on the network, and it wakes for the keys and "
     "signals (ARCHITECTURE.md, Waiting): use HttpSession"},
    {"\\b(exit|_exit|_Exit|quick_exit|abort)\\s*\\(|\\bEXIT_(SUCCESS|FAILURE)\\b",
     {"main.cpp", "system/signals.cpp", "system/late_libraries.cpp"},
     "only main chooses the exit status (ARCHITECTURE.md, Errors are values): return "
     "a Result, or a RunEnd, and let main decide"},
};

TEST(HouseRulesTest, OnlyTheNamedUnitsWaitOrEndTheProcess) {
  for (const Source& source : sources()) {
    for (const Reserved& reserved : kReserved) {
      if (reserved.units.count(source.Path) != 0) continue;
      const std::regex call(reserved.call);
      for (std::size_t i = 0; i < source.Lines.size(); ++i) {
        std::string code = codeOf(source.Lines[i]);
        // A member of that name is another thing (a voice's pause()).
        code = std::regex_replace(code, std::regex("(\\.|->|::)\\s*(pause|select)\\b"), "");
        EXPECT_FALSE(std::regex_search(code, call))
            << "src/" << source.Path << ":" << i + 1 << ": " << source.Lines[i] << "\n  "
            << reserved.rule;
      }
    }
  }
  // The units named here are those the plan names.
  const std::string plan = readFile(sourceDir() / "ARCHITECTURE.md");
  for (const char* named : {"PlaybackLoop::run", "WaitSet", "system/kept_file", "HTTP transfer",
                            "only `main` turns it into the exit status",
                            "child handle's destructor"}) {
    EXPECT_NE(plan.find(named), std::string::npos)
        << "ARCHITECTURE.md no longer says \"" << named
        << "\": change this test's list of who may wait with the plan";
  }
}

// The free functions that a header of src/ declares ("Result<X> name(").
std::vector<std::pair<std::string, std::size_t>> declaredFunctions(const Source& header) {
  static const std::regex kDeclaration(
      "^(?!(?:class|struct|enum|using|namespace|template|typedef|static|inline constexpr|"
      "constexpr|extern|#|//|\\}|\\{|\\s))[A-Za-z_][\\w:<>,\\s\\*&]*?[\\s\\*&]"
      "([a-z]\\w*)\\s*\\(");
  std::vector<std::pair<std::string, std::size_t>> found;
  for (std::size_t i = 0; i < header.Lines.size(); ++i) {
    std::smatch match;
    if (std::regex_search(header.Lines[i], match, kDeclaration) &&
        header.Lines[i].find("operator") == std::string::npos) {
      found.emplace_back(match[1], i);
    }
  }
  return found;
}

TEST(HouseRulesTest, SrcHoldsNoCodeThatOnlyTheTestsCall) {
  const std::vector<Source> all = sources();
  for (const Source& header : all) {
    if (!header.Path.ends_with(".hpp")) continue;
    const std::string definedIn = header.Path.substr(0, header.Path.size() - 4) + ".cpp";
    for (const auto& [name, line] : declaredFunctions(header)) {
      const std::regex use("\\b" + name + "\\b");
      const std::regex definition("^[A-Za-z_][^(]*\\b" + name + "\\s*\\(");
      bool used = false;
      for (const Source& source : all) {
        for (std::size_t i = 0; i < source.Lines.size() && !used; ++i) {
          if (&source == &header && i == line) continue;
          const std::string code = codeOf(source.Lines[i]);
          if (!std::regex_search(code, use)) continue;
          // Its own definition is no use of it.
          if (source.Path == definedIn && std::regex_search(code, definition)) continue;
          used = true;
        }
        if (used) break;
      }
      EXPECT_TRUE(used) << "src/" << header.Path << ":" << line + 1 << " declares " << name
                        << "(), which nothing in src/ uses: code that only the tests call "
                           "belongs in tests/support; code nobody calls, nowhere";
    }
  }
}

}  // namespace
