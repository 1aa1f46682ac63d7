#include "wording/announcement.hpp"

#include <gtest/gtest.h>

namespace {

TEST(AnnouncementTest, SaysHowManyPostsCame) {
  struct Case {
    std::size_t count;
    const char* language;
    const char* phrase;
    const char* spokenIn;
  };
  const Case cases[] = {
      {1, "en", "1 new post", "en"},
      {3, "en", "3 new posts", "en"},
      {1, "ca", "1 publicaci\u00f3 nova", "ca"},
      {12, "ca", "12 publicacions noves", "ca"},
      {2, "de", "2 neue Beitr\u00e4ge", "de"},
      {2, "es", "2 publicaciones nuevas", "es"},
      {2, "fr", "2 nouvelles publications", "fr"},
      {2, "ja", "あたらしい とうこう 2けん", "ja"},
      {21, "ru", "21 новая публикация", "ru"},
      // English, by the English voice, where the language has no words of
      // its own.
      {2, "sw", "2 new posts", "en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.count));
    SaidPhrase said = newPostsAnnouncement(c.count, c.language);
    EXPECT_EQ(said.Text, c.phrase);
    EXPECT_EQ(said.Language, c.spokenIn);
  }
}

TEST(AnnouncementTest, SaysHowManyPostsAreMissingFromTheFile) {
  struct Case {
    std::size_t count;
    const char* language;
    const char* phrase;
    const char* spokenIn;
  };
  const Case cases[] = {
      {1, "en", "1 post is missing from the file", "en"},
      {2, "en", "2 posts are missing from the file", "en"},
      // Each form of a language's plural rule.
      {3, "cs", "V souboru chybí 3 příspěvky", "cs"},
      {5, "cs", "V souboru chybí 5 příspěvků", "cs"},
      {19, "ro", "Lipsesc 19 postări din fișier", "ro"},
      {20, "ro", "Lipsesc 20 de postări din fișier", "ro"},
      {7, "de", "7 Beiträge fehlen in der Datei", "de"},
      // English where the language has none of its own.
      {2, "eu", "2 posts are missing from the file", "en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.count));
    SaidPhrase said = postsMissingAnnouncement(c.count, c.language);
    EXPECT_EQ(said.Text, c.phrase);
    EXPECT_EQ(said.Language, c.spokenIn);
  }
}

}  // namespace
