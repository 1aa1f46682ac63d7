#include "speech/spoken_form.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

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
      {"two links at the end", "x http://a http://b", "x"},
      {"punctuation glued to a link", "see:https://t.co/x, fine", "fine"},
      {"http inside a word", "xhttpx stays? no", "stays? no"},
      {"trailing space survives", "hi ", "hi "},
      {"leading space survives", " hi", " hi"},
      {"capital HTTP stays", "HTTP://T.CO/X", "HTTP://T.CO/X"},
      // Any whitespace ends a word, so the words beside a link stay.
      {"line feed before a link at the end", "CDC:\nhttps://t.co/x", "CDC:"},
      {"line feed before a link", "look\nhttps://t.co/x ok", "look\nok"},
      {"line feed after a link", "https://t.co/x\nnext line", "next line"},
      {"tab", "a\thttp://x b", "a\tb"},
      {"no-break space", "a\u00a0http://x\u00a0b", "a\u00a0b"},
      {"ideographic space", "\u898b\u3066\u3000https://t.co/x", "\u898b\u3066"},
      {"line separator", "a\u2028http://x", "a"},
      // Not whitespace, so part of the link's word.
      {"zero-width space", "a\u200bhttp://x b", "b"},
      {"invalid UTF-8 is part of a word", "\xff http://x \xfe", "\xff \xfe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(removeLinks(c.text), c.spoken);
  }
}

TEST(SpokenFormTest, SaysWhoPostedWhatAndHow) {
  struct Case {
    const char* name;
    Tweet tweet;
    const char* spoken;
    const char* voice = "en";
  };
  const auto post = [](std::string text) {
    return Tweet{.Text = std::move(text), .Lang = "en", .User = {"alice"}};
  };
  const auto withMedia = [](Tweet tweet, std::vector<Medium> media) {
    tweet.Media = std::move(media);
    return tweet;
  };
  const Medium photo{MediaType::Photo, ""};
  const Medium video{MediaType::Video, ""};
  const Medium gif{MediaType::AnimatedGif, ""};
  const Medium cat{MediaType::Photo, "A ginger cat asleep on a keyboard."};
  Tweet retweet = post("RT @bob: the original, cut sh\u2026");
  retweet.Retweeted = ReferencedPost{"bob", "the original, in full https://t.co/x"};
  Tweet unnamedRetweet = post("RT: x");
  unnamedRetweet.Retweeted = ReferencedPost{"", "words"};
  Tweet quote = post("so true https://t.co/quoted");
  quote.Quoted = ReferencedPost{"carol", "@dan the quoted words"};
  Tweet bareQuote = post("https://t.co/quoted");
  bareQuote.Quoted = ReferencedPost{"carol", "the quoted words"};
  Tweet retweetedReply = post("RT @bob: @carol yes");
  retweetedReply.Retweeted = ReferencedPost{"bob", "@carol yes"};

  const Case cases[] = {
      {"an ordinary post", post("hello world"), "alice: hello world"},
      {"words beside a link by a line break", post("CDC:\nhttps://t.co/x"),
       "alice: CDC:"},
      {"a link alone", post("https://t.co/x"), "alice posted a link"},
      {"nothing at all", post(""), "alice: "},
      // The decoder has turned &amp; &lt; &gt; into these; they stay as they are.
      {"the escapes", post("fish & chips <3 -> yum"), "alice: fish & chips <3 -> yum"},
      {"a retweet", retweet, "alice retweeted bob: the original, in full"},
      {"a retweet whose author is unknown", unnamedRetweet,
       "alice retweeted a post: words"},
      {"a retweet of a reply", retweetedReply,
       "alice retweeted bob replying to carol: yes"},
      {"a quote", quote,
       "alice: so true. quoting carol replying to dan: the quoted words"},
      {"a quote with no words of its own", bareQuote,
       "alice quoting carol: the quoted words"},
      {"a reply to one", post("@bob thanks!"), "alice replying to bob: thanks!"},
      {"a reply to two", post("@bob @carol thanks"),
       "alice replying to bob and carol: thanks"},
      {"a reply to four", post("@bob @carol\n@dan @erin_2 thanks @frank"),
       "alice replying to bob and 3 others: thanks @frank"},
      {"handles and nothing else", post("@bob @carol"),
       "alice replying to bob and carol"},
      // Not a run of handles: punctuation glued on, or a bare @.
      {"a handle with a colon", post("@bob: look"), "alice: @bob: look"},
      {"a bare at sign", post("@ noon"), "alice: @ noon"},
      {"a photo with its description", withMedia(post("look https://t.co/p"), {cat}),
       "alice: look. a photo: A ginger cat asleep on a keyboard."},
      {"a photo without one", withMedia(post("look!"), {photo}), "alice: look! a photo"},
      {"a photo alone", withMedia(post("https://t.co/p"), {photo}),
       "alice posted a photo"},
      {"a described photo alone", withMedia(post("https://t.co/p"), {cat}),
       "alice posted a photo: A ginger cat asleep on a keyboard."},
      {"a video and two GIFs", withMedia(post(""), {video, gif, gif}),
       "alice posted a video. 2 animated GIFs"},
      {"photos around a described one",
       withMedia(post("trip"), {photo, photo, cat, photo}),
       "alice: trip. 2 photos. a photo: A ginger cat asleep on a keyboard. a photo"},
      {"a reply with a photo alone", withMedia(post("@bob https://t.co/p"), {photo}),
       "alice replying to bob: a photo"},
      {"Catalan phrases", withMedia(post("@bob @carol @dan mira"), {video}),
       "alice en resposta a bob i 2 m\u00e9s: mira. un v\u00eddeo", "ca"},
      {"Catalan for a region of it", retweet,
       "alice ha retuitejat bob: the original, in full", "ca-ES"},
      {"German", withMedia(post("@bob https://t.co/p"), {video, video}),
       "alice als Antwort an bob: 2 Videos", "de"},
      {"English for a language without its own", post("https://t.co/x"),
       "alice posted a link", "nl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(spokenForm(c.tweet, c.voice), c.spoken);
  }
}

// The names of the installed CLDR (unicode-cldr-core).
TEST(SpokenFormTest, NamesEmoji) {
  struct Case {
    const char* name;
    const char* text;
    const char* spoken;
    const char* voice = "en";
  };
  const Case cases[] = {
      {"one emoji", "great \U0001F44D", "great thumbs up"},
      {"a run of three", "so funny \U0001F602\U0001F602\U0001F602",
       "so funny face with tears of joy, 3 times"},
      {"different ones side by side", "\U0001F389\U0001F602 party",
       "party popper, face with tears of joy party"},
      {"a flag, glued to a word and before punctuation", "Go\U0001F1E9\U0001F1EA!",
       "Go flag: Germany!"},
      {"a skin tone", "\U0001F44D\U0001F3FD agreed",
       "thumbs up: medium skin tone agreed"},
      {"a ZWJ sequence", "\U0001F469\u200d\U0001F4BB at work",
       "woman technologist at work"},
      // With and without the selector that asks for emoji presentation.
      {"a run written two ways", "\u2764\ufe0f\u2764 you", "red heart, 2 times you"},
      {"a keycap", "1\ufe0f\u20e3 first", "keycap: 1 first"},
      // CLDR names these too, but they are not emoji.
      {"digits, brackets and arrows", "1 {a} \u2192 b", "1 {a} \u2192 b"},
      {"in the voice's language", "\U0001F602 \U0001F1E9\U0001F1EA",
       "cara amb ll\u00e0grimes d\u2019alegria bandera: Alemanya", "ca"},
      {"German", "\U0001F389", "Konfettibombe", "de-CH"},
      // CLDR has retired the service's tag for Indonesian.
      {"a retired tag", "\U0001F602", "wajah gembira berurai air mata", "in"},
      {"English where the language has no file", "\U0001F602", "face with tears of joy",
       "tlh"},
      {"an emoji CLDR does not know", "\U0001FAFF", "\U0001FAFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tweet tweet{.Text = c.text, .Lang = "en", .User = {"alice"}};
    EXPECT_EQ(spokenForm(tweet, c.voice), std::string("alice: ") + c.spoken);
  }
}

TEST(SpokenFormTest, TakesEnglishNamesWhereTheLanguageHasNone) {
  testing_support::TempDir cldr;
  const auto annotations = [&](const std::string& file, const std::string& body) {
    std::filesystem::create_directories(cldr.path() /
                                        std::filesystem::path(file).parent_path());
    cldr.write(file, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<ldml><annotations>" +
                         body + "</annotations></ldml>");
  };
  annotations("annotations/en.xml",
              "<annotation cp=\"\U0001F602\">joy | tears</annotation>"
              "<annotation cp=\"\U0001F602\" type=\"tts\">tears of joy</annotation>"
              "<annotation cp=\"\U0001F389\" type=\"tts\">popper</annotation>");
  annotations(
      "annotations/ca.xml",
      "<annotation cp=\"\U0001F602\" type=\"tts\">llagrimes</annotation>"
      "<annotation cp=\"\U0001F389\" type=\"tts\">\u2191\u2191\u2191</annotation>");
  EmojiNames names(cldr.path());
  Tweet tweet{.Text = "\U0001F602\U0001F389", .Lang = "ca", .User = {"pau"}};
  EXPECT_EQ(spokenForm(tweet, "ca", names), "pau: llagrimes, popper");
  EXPECT_EQ(spokenForm(tweet, "en", names), "pau: tears of joy, popper");

  EmojiNames none(cldr.path() / "missing");
  EXPECT_EQ(spokenForm(tweet, "en", none), "pau: \U0001F602\U0001F389");
}

}  // namespace
