#include "utils.hpp"

#include <gtest/gtest.h>

namespace {

TEST(RemoveLinksTest, DropsEveryWordThatContainsHttp) {
  struct Case {
    const char* name;
    const char* text;
    const char* spoken;
  };
  const Case cases[] = {
      {"link at the end", "hello https://t.co/abc", "hello"},
      {"link in the middle", "read http://x.io now", "read now"},
      {"a text that is one link", "https://t.co/abc", ""},
      {"empty text", "", ""},
      {"no link", "bon dia", "bon dia"},
      // The empty word between the two spaces stays; the link takes one separator.
      {"two spaces before a link", "a  https://t.co/x b", "a  b"},
      // Only spaces separate words, so the word before the line feed goes too.
      {"line feed glued to a link", "look\nhttps://t.co/x ok", "ok"},
      {"punctuation glued to a link", "see:https://t.co/x, fine", "fine"},
      {"http inside a word", "xhttpx stays? no", "stays? no"},
      {"trailing space survives", "hi ", "hi "},
      {"leading space survives", " hi", " hi"},
      {"capital HTTP stays", "HTTP://T.CO/X", "HTTP://T.CO/X"},
      {"tabs do not separate", "a\thttp://x b", "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(removeLinks(c.text), c.spoken);
  }
}

}  // namespace
