#include "system/small_file.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

constexpr std::size_t kLimit = 64;

TEST(SmallFileTest, ReadsARegularFileWithinItsLimitAndNothingElse) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;
    Links links;
    std::string content;  // when read
    FileCause cause;      // when not
    std::string reason;   // after "path: "; empty when read
  };
  const Case cases[] = {
      {"a file",
       [](const fs::path& p) { std::ofstream(p) << "12\n"; },
       Links::Follow,
       "12\n",
       {},
       ""},
      {"an empty file",
       [](const fs::path& p) { std::ofstream{p}; },
       Links::Follow,
       "",
       {},
       ""},
      {"as long as the limit",
       [](const fs::path& p) { std::ofstream(p) << std::string(kLimit, 'x'); },
       Links::Follow,
       std::string(kLimit, 'x'),
       {},
       ""},
      {"a byte longer",
       [](const fs::path& p) { std::ofstream(p) << std::string(kLimit + 1, 'x'); },
       Links::Follow, "", FileCause::TooLarge, "too large"},
      {"no file", [](const fs::path&) {}, Links::Follow, "", FileCause::Missing,
       "No such file or directory"},
      {"a directory", [](const fs::path& p) { fs::create_directory(p); }, Links::Follow,
       "", FileCause::NotRegular, "not a regular file"},
      // None of these may keep the program waiting or fill its memory.
      {"a FIFO with no writer",
       [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, Links::Follow,
       "", FileCause::NotRegular, "not a regular file"},
      {"a link to a device that never ends",
       [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, Links::Follow, "",
       FileCause::NotRegular, "not a regular file"},
      {"a socket",
       [](const fs::path& p) {
         int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{.sun_family = AF_UNIX, .sun_path = {}};
         ASSERT_LT(p.string().size(), sizeof address.sun_path);
         std::ranges::copy(p.string(), address.sun_path);
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
       },
       Links::Follow, "", FileCause::NotRegular, "not a regular file"},
      {"a link to a file, followed",
       [](const fs::path& p) {
         std::ofstream(p.string() + ".target") << "77\n";
         fs::create_symlink(p.string() + ".target", p);
       },
       Links::Follow,
       "77\n",
       {},
       ""},
      {"a link to a file, refused",
       [](const fs::path& p) {
         std::ofstream(p.string() + ".target") << "77\n";
         fs::create_symlink(p.string() + ".target", p);
       },
       Links::Refuse, "", FileCause::Unreadable, "Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir.path() / "f";
    c.prepare(path);
    SmallFile read = readSmallFile(path, kLimit, c.links);
    if (c.reason.empty()) {
      const auto* content = std::get_if<std::string>(&read);
      ASSERT_TRUE(content) << std::get<FileFailure>(read).Message;
      EXPECT_EQ(*content, c.content);
    } else {
      const auto* failure = std::get_if<FileFailure>(&read);
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->Cause, c.cause);
      EXPECT_EQ(failure->Message, path.string() + ": " + c.reason);
    }
  }
}

TEST(SmallFileTest, TakesLinesOneAtATime) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"nothing", "", {}},
      {"one line", "a\n", {"a"}},
      {"no line feed at the end", "a\nb", {"a", "b"}},
      {"empty lines count", "\n\na\n\n", {"", "", "a", ""}},
      {"a line of one line feed", "\n", {""}},
      {"carriage return and line feed", "a\r\nb\r\n\r\n", {"a", "b", ""}},
      // A carriage return ends a line only with the line feed after it.
      {"a carriage return alone is the line's", "a\rb\r\n\rc\r", {"a\rb", "\rc\r"}},
      {"two carriage returns, one taken", "a\r\r\n", {"a\r"}},
      {"a NUL ends nothing", "a\0b\n\0"s, {"a\0b"s, "\0"s}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string_view rest = c.text;
    std::vector<std::string> lines;
    while (std::optional<std::string_view> line = nextLine(rest)) {
      lines.emplace_back(*line);
      ASSERT_LE(lines.size(), c.text.size()) << "the text never ends";
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_TRUE(rest.empty());
  }
}

}  // namespace
