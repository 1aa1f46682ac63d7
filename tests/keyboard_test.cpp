#include "terminal/keyboard.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cstring>

#include "system/unique_fd.hpp"

namespace {

constexpr Key kPause = Key::PauseOrResume;
constexpr Key kNext = Key::Next;
constexpr Key kBack = Key::Previous;
constexpr Key kQuit = Key::Quit;
// Between two reads: the time an unfinished sequence may take is over.
const std::string kTimeOver;

TEST(KeyDecoderTest, TellsTheKeysFromWhatElseATerminalSends) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::vector<Key> keys;
  };
  const Case cases[] = {
      {"the four letters and space", {" npq"}, {kPause, kNext, kBack, kQuit}},
      {"with Caps Lock on", {"NPQ"}, {kNext, kBack, kQuit}},
      {"arrows", {"\x1b[C\x1b[D"}, {kNext, kBack}},
      {"arrows in application mode", {"\x1bOC\x1bOD"}, {kNext, kBack}},
      {"Ctrl-Right and Ctrl-Left", {"\x1b[1;5C\x1b[1;5D"}, {kNext, kBack}},
      {"an arrow split between reads", {"\x1b[", "1;5", "C"}, {kNext}},
      // F1, F4 and Home hold P, S and H, which must not count as keys.
      {"function keys", {"\x1bOP\x1b[1;2Q\x1b[15~\x1b[H"}, {}},
      {"up and down", {"\x1b[A\x1b[B"}, {}},
      {"Alt with a letter", {"\x1bn\x1bq"}, {}},
      {"Escape alone, then a key", {"\x1b", "n"}, {kNext}},
      {"Escape twice, then an arrow", {"\x1b\x1b[C"}, {kNext}},
      {"a sequence cut by another", {"\x1b[1\x1b[D"}, {kBack}},
      {"other letters, Enter and UTF-8", {"xyz\r\n\xc3\xb1\xe2\x86\x92"}, {}},
      // Its time over, an unfinished sequence swallows nothing more.
      {"ESC [ left unfinished, then space and q",
       {"\x1b[", kTimeOver, " q"},
       {kPause, kQuit}},
      {"ESC O left unfinished, then n", {"\x1bO", kTimeOver, "n"}, {kNext}},
      {"ESC [ 1 ; left unfinished, then p", {"\x1b[1;", kTimeOver, "p"}, {kBack}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyDecoder decoder;
    std::vector<Key> keys;
    for (const std::string& read : c.reads) {
      if (read == kTimeOver && decoder.unfinished()) decoder.dropUnfinished();
      for (Key key : decoder.feed(read)) keys.push_back(key);
    }
    EXPECT_EQ(keys, c.keys);
  }
}

bool sameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

class KeyboardModeTest : public testing::Test {
 protected:
  void SetUp() override {
    int master = -1;
    int terminal = -1;
    ASSERT_EQ(::openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
    master_.reset(master);
    terminal_.reset(terminal);
    ASSERT_EQ(::tcgetattr(terminal_.get(), &before_), 0);
  }

  termios now() const {
    termios mode{};
    EXPECT_EQ(::tcgetattr(terminal_.get(), &mode), 0);
    return mode;
  }

  UniqueFd master_;
  UniqueFd terminal_;
  termios before_{};
};

TEST_F(KeyboardModeTest, ReadsSingleKeysWithoutEchoAndPutsTheModeBack) {
  {
    auto mode = KeyboardMode::enter(terminal_.get());
    ASSERT_TRUE(mode);
    termios raw = now();
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(raw.c_lflag & ISIG, 0u);
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    // Output still turns a line feed into CR LF.
    EXPECT_EQ(raw.c_oflag, before_.c_oflag);

    // A key arrives at once, without Enter, and is not echoed.
    ASSERT_EQ(::write(master_.get(), "n", 1), 1);
    char key = 0;
    ASSERT_EQ(::read(terminal_.get(), &key, 1), 1);
    EXPECT_EQ(key, 'n');
    pollfd echo{master_.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&echo, 1, 100), 0) << "echoed";

    mode->leave();
    EXPECT_TRUE(sameMode(now(), before_));
    ASSERT_TRUE(mode->reenter());
    EXPECT_EQ(now().c_lflag & ICANON, 0u);

    // Moved, the terminal is put back once, by the new owner.
    KeyboardMode moved(std::move(*mode));
    mode.reset();
    EXPECT_EQ(now().c_lflag & ICANON, 0u);
  }
  EXPECT_TRUE(sameMode(now(), before_));
}

TEST_F(KeyboardModeTest, PutsTheModeBackFromASignalHandler) {
  auto mode = KeyboardMode::enter(terminal_.get());
  ASSERT_TRUE(mode);
  restoreKeyboardTerminal();
  EXPECT_TRUE(sameMode(now(), before_));
  mode->leave();
  // Nothing held: nothing is touched.
  termios changed = before_;
  changed.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ASSERT_EQ(::tcsetattr(terminal_.get(), TCSANOW, &changed), 0);
  restoreKeyboardTerminal();
  EXPECT_TRUE(sameMode(now(), changed));
}

TEST(KeyboardModeOtherTest, LeavesWhatIsNoTerminalAlone) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd read(fds[0]);
  UniqueFd write(fds[1]);
  EXPECT_FALSE(KeyboardMode::enter(read.get()));
  EXPECT_FALSE(KeyboardMode::enter(-1));
}

}  // namespace
