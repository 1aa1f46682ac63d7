#include "wording/spoken_form.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <regex>
#include <set>

#include "service/saved_answer.hpp"
#include "service/timeline_answer.hpp"
#include "system/process.hpp"
#include "test_support.hpp"
#include "wording/catalogue.hpp"
#include "wording/languages.hpp"
#include "wording/voice_scripts.hpp"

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
      // A word glued to a link stays; punctuation alone goes with it.
      {"a word glued to a link", "see:https://t.co/x, fine", "see: fine"},
      {"a word glued to a link at the end", "CDC:https://t.co/x", "CDC:"},
      {"a Thai word and an emoji glued to a link",
       "\u0e2a\u0e21\u0e31\u0e04\u0e23\u25b6\ufe0fhttps://t.co/x",
       "\u0e2a\u0e21\u0e31\u0e04\u0e23\u25b6\ufe0f"},
      {"punctuation alone glued to a link", "(https://t.co/x) ok", "ok"},
      {"http inside a word", "xhttpx stays? no", "x stays? no"},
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
      {"zero-width space", "\u200bhttp://x b", "b"},
      {"invalid UTF-8 is part of a word", "\xff http://x \xfe", "\xff \xfe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(removeLinks(c.text), c.spoken);
  }
}

Tweet post(std::string text, bool isReply = false) {
  return Tweet{
      .Text = std::move(text), .Lang = "en", .User = {"alice"}, .IsReply = isReply};
}

Tweet reply(std::string text) {
  return post(std::move(text), true);
}

Tweet withMedia(Tweet tweet, std::vector<Medium> media) {
  tweet.Media = std::move(media);
  return tweet;
}

Tweet withLinks(Tweet tweet, std::vector<Link> links) {
  tweet.Links = std::move(links);
  return tweet;
}

struct SpokenCase {
  const char* name;
  Tweet tweet;
  const char* spoken;
  const char* voice = "en";
};

void expectSpoken(const std::vector<SpokenCase>& cases) {
  for (const SpokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(spokenForm(c.tweet, c.voice), c.spoken);
  }
}

TEST(SpokenFormTest, SaysWhoPostedWhatAndHow) {
  const Medium photo{MediaType::Photo, ""};
  const Medium video{MediaType::Video, ""};
  const Medium gif{MediaType::AnimatedGif, ""};
  const Medium cat{MediaType::Photo, "A ginger cat asleep on a keyboard."};
  Tweet retweet = post("RT @bob: the original, cut sh\u2026");
  retweet.Retweeted = ReferencedPost{"bob", "the original, in full https://t.co/x"};
  Tweet unnamedRetweet = post("RT: x");
  unnamedRetweet.Retweeted = ReferencedPost{"", "words"};
  Tweet quote = post("so true https://t.co/quoted");
  quote.Quoted = ReferencedPost{
      .ScreenName = "carol", .Text = "@dan the quoted words", .IsReply = true};
  Tweet bareQuote = post("https://t.co/quoted");
  bareQuote.Quoted = ReferencedPost{"carol", "the quoted words"};
  Tweet retweetedReply = post("RT @bob: @carol yes");
  retweetedReply.Retweeted =
      ReferencedPost{.ScreenName = "bob", .Text = "@carol yes", .IsReply = true};
  Tweet retweetOfMentions = post("RT @bob: @carol yes");
  retweetOfMentions.Retweeted = ReferencedPost{"bob", "@carol yes"};

  expectSpoken({
      {"an ordinary post", post("hello world"), "alice: hello world"},
      {"words beside a link by a line break", post("CDC:\nhttps://t.co/x"),
       "alice: CDC:"},
      {"a link alone", post("https://t.co/x"), "alice posted a link"},
      {"nothing at all", post(""), "alice: "},
      // The decoder has turned &amp; &lt; &gt; into these; they stay as they are.
      {"the escapes", post("fish & chips <3 -> yum"), "alice: fish & chips <3 -> yum"},
      // Festival spells both words of "Tel\u00a0Aviv".
      {"every kind of space a space", post("Tel\u00a0Aviv\u202fnow\u3000ok\u2028next"),
       "alice: Tel Aviv now ok\nnext"},
      {"a retweet", retweet, "alice retweeted bob: the original, in full"},
      {"a retweet whose author is unknown", unnamedRetweet,
       "alice retweeted a post: words"},
      {"a retweet of a reply", retweetedReply,
       "alice retweeted bob replying to carol: yes"},
      {"a retweet of a post that names someone", retweetOfMentions,
       "alice retweeted bob: carol yes"},
      {"a quote", quote,
       "alice: so true. quoting carol replying to dan: the quoted words"},
      {"a quote with no words of its own", bareQuote,
       "alice quoting carol: the quoted words"},
      {"a reply to one", reply("@bob thanks!"), "alice replying to bob: thanks!"},
      {"a reply to two", reply("@bob @carol thanks"),
       "alice replying to bob and carol: thanks"},
      {"a reply to three", reply("@bob @carol @dan thanks"),
       "alice replying to bob and 2 others: thanks"},
      {"a reply to five", reply("@bob @carol\n@dan @erin_2 @fay thanks @frank"),
       "alice replying to bob, carol and 3 others: thanks frank"},
      {"a reply of handles and nothing else", reply("@bob @carol"),
       "alice replying to bob and carol"},
      {"a reply that names nobody first", reply("and another thing"),
       "alice: and another thing"},
      // Only the service says what is a reply: these are sentences.
      {"no reply, but handles first", post("@bob @carol te invitan"),
       "alice: bob carol te invitan"},
      {"no reply, but handles and 'and'", post("@NARIZROJAAC y @_CarlosRivera hola"),
       "alice: NARIZROJAAC y Carlos Rivera hola"},
      {"no reply, but a run of handles first", post("@a @b @c @d @e see this"),
       "alice: a, b and 3 others see this"},
      {"a reply whose handle has a colon", reply("@bob: look"), "alice: bob: look"},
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
      {"a reply with a photo alone", withMedia(reply("@bob https://t.co/p"), {photo}),
       "alice replying to bob: a photo"},
  });
}

// What is not a word is said as one: a screen name by its parts, a tag
// without its sign, a long run of handles summed up.
TEST(SpokenFormTest, SaysHandlesAndTagsAsWords) {
  expectSpoken({
      {"camel case", post("thanks @IndJewishVoices"), "alice: thanks Ind Jewish Voices"},
      {"capitals before a word", post("by @NASAGoddard"), "alice: by NASA Goddard"},
      {"underscores and digits", post("@rei_tomo0409p ok"), "alice: rei tomo 0409 p ok"},
      {"an author's screen name", Tweet{.Text = "hi", .User = {"__jcbl__"}}, "jcbl: hi"},
      {"punctuation after a handle", post("(cc @bob)."), "alice: (cc bob)."},
      {"not a handle inside a word", post("write to me@example.com"),
       "alice: write to me@example.com"},
      {"a full-width at sign", post("\uff20tanaka \u3055\u3093"),
       "alice: tanaka \u3055\u3093", "ja"},
      {"a run of three in mid-text", post("with @a @b @c today"),
       "alice: with a and 2 others today"},
      {"a run of ten", post("cc @a1 @b2 @c3 @d4 @e5 @f6 @g7 @h8 @i9 @j10"),
       "alice: cc a 1, b 2 and 8 others"},
      {"two in a row stay", post("with @a @b today"), "alice: with a b today"},
      {"handles parted by words stay", post("@a and @b and @c"), "alice: a and b and c"},
      {"a hashtag", post("#Boston strong"), "alice: Boston strong"},
      {"a camel-case hashtag", post("#UneSeuleEquipe !"), "alice: Une Seule Equipe !"},
      {"a number", post("part #2/2"), "alice: part number 2/2"},
      {"digits then letters are a tag", post("#1stPlace"), "alice: 1 st Place"},
      // A run of capitals stays together: an acronym, its plural, a short word
      // after it.
      {"an acronym's plural", post("#GPUs for sale"), "alice: GPUs for sale"},
      {"an acronym before a word", post("#NBAFinals"), "alice: NBA Finals"},
      {"an acronym before a short word", post("#NYCisBack"), "alice: NYC is Back"},
      {"a plural before a word", post("#CEOsOnly"), "alice: CEOs Only"},
      {"a letter glued to a handle", post("@team_coและ"),
       "alice: team co และ", "th"},
      {"a full-width number sign", post("\uff03\u6771\u4eac"), "alice: \u6771\u4eac",
       "zh"},
      {"a sign inside a word", post("C# and F#"), "alice: C# and F#"},
      {"a sign alone", post("# 1"), "alice: # 1"},
      {"a keycap is an emoji", post("#\ufe0f\u20e3"), "alice: keycap: #"},
      {"a number in Spanish", post("#1 del mundo"), "alice: n\u00famero 1 del mundo",
       "es"},
  });
}

TEST(SpokenFormTest, SaysWhereLinksLead) {
  const Link nytimes{"https://t.co/a", "https://www.nytimes.com/2021/07/06/x.html"};
  const Link github{"https://t.co/b", "https://github.com/o/r/issues"};
  const Link githubAgain{"https://t.co/c", "http://GitHub.com:443/o"};
  Tweet quote = withLinks(post("so true https://t.co/q"),
                          {{"https://t.co/q", "https://twitter.com/carol/status/77"}});
  quote.Quoted = ReferencedPost{.ScreenName = "carol",
                                .Text = "read https://t.co/n",
                                .Id = "77",
                                .Links = {nytimes}};
  Tweet retweet = post("RT @bob: see https://t.co/b");
  retweet.Retweeted = ReferencedPost{
      .ScreenName = "bob", .Text = "see https://t.co/b", .Id = "5", .Links = {github}};
  expectSpoken({
      {"a sentence that ends on its link",
       withLinks(post("Please report your issue here: https://t.co/b"), {github}),
       "alice: Please report your issue here: a link to github.com"},
      {"one phrase per site, after the words",
       withLinks(post("a https://t.co/a b https://t.co/b c https://t.co/c"),
                 {nytimes, github, githubAgain}),
       "alice: a b c. a link to nytimes.com. a link to github.com"},
      {"a link alone", withLinks(post("https://t.co/a"), {nytimes}),
       "alice posted a link to nytimes.com"},
      {"links before media",
       withMedia(withLinks(post("look https://t.co/a"), {nytimes}),
                 {Medium{MediaType::Photo, ""}}),
       "alice: look. a link to nytimes.com. a photo"},
      // The service's own address of this post (a cut text ends with it).
      {"the post's own address",
       withLinks(
           Tweet{.Text = "a long\u2026 https://t.co/s", .User = {"alice"}, .Id = "12"},
           {{"https://t.co/s", "https://twitter.com/i/web/status/12"}}),
       "alice: a long\u2026"},
      {"another post's address",
       withLinks(post("see https://t.co/s"),
                 {{"https://t.co/s", "https://x.com/bob/status/99"}}),
       "alice: see. a link to x.com"},
      {"the quoted post's address, and the quote's own link", quote,
       "alice: so true. quoting carol: read. a link to nytimes.com"},
      {"a retweet's links are the original's", retweet,
       "alice retweeted bob: see. a link to github.com"},
      {"in the voice's language", withLinks(post("mira https://t.co/a"), {nytimes}),
       "alice: mira. un enlace a nytimes.com", "es"},
      // Nothing but a host fit to be said reaches the voice.
      {"addresses that name no host",
       withLinks(post("x https://t.co/a"), {{"https://t.co/a", "mailto:bob@example.com"},
                                            {"https://t.co/a", "https://exa mple.com/"},
                                            {"https://t.co/a", "https://localhost/"},
                                            {"https://t.co/a", "https://{1}.com/"},
                                            {"https://t.co/a", ""}}),
       "alice: x"},
  });
}

TEST(SpokenFormTest, SaysPhrasesInTheVoicesLanguage) {
  const Medium photo{MediaType::Photo, ""};
  const auto photos = [&](std::size_t n) { return std::vector<Medium>(n, photo); };
  const Tweet replyToFour = withMedia(reply("@a @b @c @d hi"), photos(2));
  Tweet retweet = post("RT @bob: x");
  retweet.Retweeted = ReferencedPost{"bob", "hola"};
  expectSpoken({
      {"Catalan", withMedia(reply("@bob @carol @dan mira"), {Medium{MediaType::Video}}),
       "alice en resposta a bob i 2 m\u00e9s: mira. un v\u00eddeo", "ca"},
      {"Catalan for a region of it", retweet, "alice ha retuitejat bob: hola", "ca-ES"},
      {"German",
       withMedia(reply("@bob https://t.co/p"),
                 {Medium{MediaType::Video}, Medium{MediaType::Video}}),
       "alice als Antwort an bob: 2 Videos", "de"},
      {"Portuguese", replyToFour, "alice em resposta a a, b e mais 2: hi. duas fotos", "pt"},
      // The Japanese voice spells Latin words: "hi" is named.
      {"Japanese, in kana", replyToFour,
       "alice a、b ほか ふたりへの へんしん: えいごの ぶんしょう. しゃしん 2 まい", "ja"},
      {"Russian, 2", replyToFour, "alice в ответ a, b и ещё 2: hi. 2 фото", "ru"},
      {"Polish, 2 and 5", withMedia(post("x"), photos(5)), "alice: x. 5 zdjęć", "pl"},
      {"Polish, 22", withMedia(post("x"), photos(22)), "alice: x. 22 zdjęcia", "pl"},
      {"Czech, 4 and 5", withMedia(post("x"), photos(4)), "alice: x. 4 fotky", "cs"},
      {"Czech, 5", withMedia(post("x"), photos(5)), "alice: x. 5 fotek", "cs"},
      {"Arabic, 2", withMedia(post("x"), photos(2)), "alice: x. صورتان", "ar"},
      {"Arabic, 3", withMedia(post("x"), photos(3)), "alice: x. ثلاث صور", "ar"},
      {"Arabic, 11", withMedia(post("x"), photos(11)), "alice: x. 11 صورة", "ar"},
      {"Romanian, 20", withMedia(post("x"), photos(20)), "alice: x. 20 de fotografii",
       "ro"},
      {"Indonesian by the service's old tag", post("https://t.co/x"),
       "alice memposting sebuah tautan", "in"},
      {"Hebrew by the service's old tag", post("https://t.co/x"), "פוסט של alice: קישור",
       "iw"},
      {"English for a language without its own", post("https://t.co/x"),
       "alice posted a link", "tlh"},
      // A tag that is no tag never picks phrases, nor fails.
      {"a tag with a line feed", post("https://t.co/x"), "alice posted a link", "pt\nja"},
      {"a tag too long", post("https://t.co/x"), "alice posted a link",
       "pt-aaaaaaaa-bbbbbbbb-cccccccc-dddddddd"},
      {"a tag with a byte beyond ASCII", post("https://t.co/x"), "alice posted a link",
       "p\u00e9"},
      {"an empty subtag", post("https://t.co/x"), "alice posted a link", "pt--BR"},
  });
}

// A voice that would spell a script letter by letter, name each character
// ("Chinese letter") or leave it out hears what language it is instead.
TEST(SpokenFormTest, NamesWhatTheVoiceCannotRead) {
  const auto in = [](std::string text, std::string lang) {
    return Tweet{.Text = std::move(text), .Lang = std::move(lang), .User = {"kenji"}};
  };
  Tweet quote = in("so true", "en");
  quote.Quoted =
      ReferencedPost{.ScreenName = "aki", .Text = "今日は良い天気", .Lang = "ja"};
  expectSpoken({
      {"a hashtag in Chinese", in("#刷粉平台 ok", "en"),
       "kenji: a hashtag in Chinese ok"},
      {"a run of words, and the words read", in("Привет мир and hello", "en"),
       "kenji: Russian text and hello"},
      {"a post that is nothing else", in("Привет, мир!", "en"), "kenji wrote in Russian"},
      {"the post's own language for its script", in("Привіт, світ", "uk"),
       "kenji wrote in Ukrainian"},
      {"one run across digits and signs", in("Привет 2024 — мир!", "en"),
       "kenji wrote in Russian"},
      {"two runs parted by a word", in("Привет and 你好", "en"),
       "kenji: Russian text and Chinese text"},
      {"a described photo",
       withMedia(in("look", "en"), {Medium{MediaType::Photo, "猫と犬"}}),
       "kenji: look. a photo: Japanese text"},
      {"a quote", quote, "kenji: so true. quoting aki: Japanese text"},
      // Festival's Catalan voice reads Latin letters only, too.
      {"in the Catalan voice", in("hola 안녕하세요", "und"), "kenji: hola text en coreà",
       "ca"},
      {"in the Spanish voice", in("hola مرحبا بكم", "es"), "kenji: hola texto en árabe",
       "es"},
      // espeak-ng's Japanese voice reads kana but names each kanji, and
      // spells Latin words: kanji are read in kana, through MeCab, and so
      // are CLDR's Japanese emoji names, which have kanji.
      {"kanji in Japanese",
       in("おはようございます 今日は良い天気ですね \U0001F602", "ja"),
       "kenji: おはようございます キョウはヨイテンキですね ウレシナキ", "ja"},
      {"a Japanese post of kanji", in("今日は良い天気", "ja"), "kenji: キョウはヨイテンキ",
       "ja"},
      // MeCab's dictionary has no reading for it.
      {"a kanji without a reading", in("\U00020BB7", "ja"), "kenji が にほんごで とうこう",
       "ja"},
      {"Latin words in Japanese", in("ありがとう iPhoneで", "ja"),
       "kenji: ありがとう えいごの ぶんしょう で", "ja"},
      {"hanja in Korean", in("大韓民國 만세", "ko"), "kenji: 한국어 텍스트 만세", "ko"},
      {"the voice's own script", in("Привет, мир!", "ru"), "kenji: Привет, мир!", "ru"},
      // Nobody measured the voice for a language without phrases.
      {"a voice not measured", in("নমস্কার", "bn"), "kenji: নমস্কার", "bn"},
  });
}

// The Japanese voice itself: its phonemes show a "Japanese letter" or
// "Chinese letter" it would say for the post as written, and none for what
// it is given.
TEST(SpokenFormTest, GivesTheJapaneseVoiceNothingItWouldSpell) {
  if (!findOnPath("espeak-ng")) GTEST_SKIP() << "espeak-ng is not installed";
  Tweet tweet{.Text =
                  "@tanaka_01 今日は東京で会議でした。ありがとうございます\U0001F64F "
                  "#東京 iPhoneで撮影",
              .Lang = "ja",
              .User = {"kenji"},
              .IsReply = true};
  const auto phonemes = [](const std::string& text) {
    auto run =
        testing_support::runProcess(ProcessSpec{.Program = *findOnPath("espeak-ng"),
                                                .Args = {"-q", "-x", "-v", "ja", text},
                                                .Stdout = ChildStream::Pipe,
                                                .Stderr = ChildStream::Pipe});
    EXPECT_TRUE(run && run.value().succeeded());
    return run ? run.value().Out : std::string();
  };
  constexpr std::string_view kLetter = "l'et@";
  ASSERT_NE(phonemes(tweet.Text).find(kLetter), std::string::npos);
  std::string spoken = spokenForm(tweet, "ja");
  EXPECT_EQ(
      spoken,
      "kenji tanaka 01 への へんしん: キョウはトウキョウでカイギでした。ありがとうございます "
      "イノリ トウキョウ えいごの ぶんしょう でサツエイ");
  EXPECT_EQ(phonemes(spoken).find(kLetter), std::string::npos) << phonemes(spoken);
}

// A quote in another language can have a voice of its own: the post and
// its quote apart, each in its voice's words.
TEST(SpokenFormTest, PartsAPostFromItsQuote) {
  struct Case {
    const char* name;
    Tweet tweet;
    const char* outer;
    const char* quote;
    bool quoteFollowsName;
  };
  Tweet english = post("so true \U0001F602");
  english.Quoted =
      ReferencedPost{.ScreenName = "pau", .Text = "bon dia \U0001F602", .Lang = "ca"};
  Tweet bare = post("https://t.co/q");
  bare.Quoted = ReferencedPost{.ScreenName = "pau", .Text = "bon dia", .Lang = "ca"};
  const Case cases[] = {
      {"a post with words", english, "alice: so true face with tears of joy",
       "citant pau: bon dia cara amb llàgrimes d’alegria", false},
      {"a post of nothing but its quote", bare, "alice", "citant pau: bon dia", true},
      {"no quote", post("hi"), "alice: hi", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpokenParts parts = spokenParts(c.tweet, Listening{"en", "ca"});
    EXPECT_EQ(wordsOf(parts.Outer), c.outer);
    EXPECT_EQ(wordsOf(parts.Quote), c.quote);
    EXPECT_EQ(parts.QuoteLanguage, c.tweet.Quoted ? c.tweet.Quoted->Lang : "");
    EXPECT_EQ(parts.QuoteFollowsName, c.quoteFollowsName);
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
      {"a run with spaces between", "\U0001F525 \U0001F525 \U0001F525 hot",
       "fire, 3 times hot"},
      {"different ones side by side", "\U0001F389\U0001F602 party",
       "party popper, face with tears of joy party"},
      {"three different ones", "\U0001F389\U0001F602\U0001F44D",
       "party popper, face with tears of joy, thumbs up"},
      {"more than three",
       "go \U0001F389\U0001F602 \U0001F44D\U0001F525\U0001F525 \u2764\ufe0f!",
       "go party popper, face with tears of joy, thumbs up and 3 more!"},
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
       "cara amb ll\u00e0grimes d\u2019alegria, bandera: Alemanya", "ca"},
      {"how many more, in the voice's language",
       "\U0001F389\U0001F602\U0001F44D\U0001F525",
       "Konfettibombe, Gesicht mit "
       "Freudentr\u00e4nen, Daumen hoch und ein weiteres",
       "de"},
      {"German", "\U0001F389", "Konfettibombe", "de-CH"},
      // CLDR has retired the service's tag for Indonesian.
      {"a retired tag", "\U0001F602", "wajah gembira berurai air mata", "in"},
      {"English where the language has no file", "\U0001F602", "face with tears of joy",
       "tlh"},
      {"an emoji CLDR does not know", "\U0001FAFF", "\U0001FAFF"},
      // A word glued to a name after its punctuation is a word of its own.
      {"glued to a handle by a colon", "\U0001F4F7:@some_one", "camera: some one"},
      {"glued to a word by a colon", "\U0001F4F7:Paris", "camera: Paris"},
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

  // Read ahead on a thread, the names are the same.
  EmojiNames ahead(cldr.path());
  ahead.preloadEnglish();
  EXPECT_EQ(spokenForm(tweet, "ca", ahead), "pau: llagrimes, popper");
}

// A FIFO or a directory where a CLDR file should be gives no names, at once:
// nothing waits for a writer that never comes.
TEST(SpokenFormTest, ReadsOnlyRegularFilesForEmojiNames) {
  testing_support::TempDir cldr;
  std::filesystem::create_directories(cldr.path() / "annotations" / "ca.xml");
  std::filesystem::create_directories(cldr.path() / "annotationsDerived");
  ASSERT_EQ(::mkfifo((cldr.path() / "annotations" / "en.xml").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((cldr.path() / "annotationsDerived" / "en.xml").c_str(), 0600), 0);
  Tweet tweet{.Text = "\U0001F602", .Lang = "ca", .User = {"pau"}};
  EmojiNames names(cldr.path());
  names.preloadEnglish();
  EXPECT_EQ(spokenForm(tweet, "ca", names), "pau: \U0001F602");
  EXPECT_EQ(spokenForm(tweet, "en", names), "pau: \U0001F602");
}

// What would drive a terminal is neutralised for the voice as for the
// screen, in every text a voice is given: a pause instead of each.
TEST(SpokenFormTest, GivesNoControlCharacterToAVoice) {
  Tweet tweet{.Text = "a\x1b[31mred\x07 b\r\n\u009b2J", .User = {"ev\nil\x1b"}};
  tweet.Media = {Medium{MediaType::Photo, "alt\x1b]0;x\x07text"}};
  tweet.Quoted = ReferencedPost{"q\tq", "quoted\x7f words\xff"};
  EXPECT_EQ(spokenForm(tweet, "en"),
            "ev il: a [31mred  b \n 2J. a photo: alt ]0;x text. quoting q\tq: quoted  "
            "words ");
}

// Posts as the service sent them, recorded by public client libraries (see
// tests/data/README.md), heard in the voice their tag picks.
TEST(SpokenFormTest, SpeaksRecordedPosts) {
  struct Case {
    const char* file;
    std::vector<std::string> spoken;
  };
  const Case cases[] = {
      {"v1-home-timeline-python-twitter.json",
       {"jcbl retweeted pattymo: I could watch this for hours and I might. an animated "
        "GIF",
        "jcbl retweeted NASAJPL: Calling all citizen scientists! Help choose + process "
        "images of Jupiter for NASA Juno. a link to go.nasa.gov. a photo"}},
      {"v2-search-french-twittered.json",
       {// Replies, summed up where they address more than two.
        " en réponse à Phil SANFOURCHE et lequipe: Bonjour Phil mains en prière",
        " en réponse à Chris Lepetit et 2 autres: Bonjour. Que cherchent-ils? À se faire "
        "couler? La justice et les huissiers doivent passer pour le remboursement.",
        " en réponse à MJEREMIASZ, lequipe et 8 autres: Pareil au 1245 de M 6, un "
        "reportage sur les deux athlètes olympiques porte drapeau, mais juste la mention "
        "du nom pour les deux paralympiques..\nUne Seule Equipe n'est pas encore bien "
        "intégré dans les médias malgré ce qu'ils disent.. Hypocrisie bonjour !",
        // Not a reply: the handle is a name in the sentence; the photo's
        // address is the post's own.
        ": Bonjour lequipe, l'interview de Clément Chevrier est top, mais il semblerait "
        "que je ne vous ai pas parlé de Benoît Cosnefroy visage souriant avec une goutte "
        "de sueur\n\n(Les erreurs, ça peut arriver aux meilleurs, ce n'est pas bien "
        "grave "
        "visage souriant avec une goutte de sueur)",
        " en réponse à O Maniaque et lequipe: Bonjour dieuoff  tu peux lui dire qu'il se "
        "casse vite avec son ami Harry Potter l'escroc. Ma grand mère allait à la messe "
        "tous les dimanche. Cordialement",
        ": disque rouge Bonjour à tous ! lequipe annonce aujourd’hui que, selon "
        "plusieurs "
        "sources, José Fonte devrait rester et prolonger d’une année au LOSC ! A suivre "
        "yeux"}},
      {"v2-user-timeline-twittered.json",
       {" en réponse à Red The One: robot : Pourquoi on surnomme le chef d'un "
        "établissement scolaire le SNIPER ?\nCar c'est un proviseur",
        // Tagged for no language, so heard in Catalan; the quoted post did not come.
        " en resposta a Red The One: robot : un enllaç a twitter.com",
        // Haitian Creole has no phrases of its own.
        " replying to Red The One: robot :  Bien le bonjour RedTheOne!"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // As --from reads a saved answer, either API's.
    auto tweets = readSavedTimeline(testing_support::sourceDir() / "tests" / "data" / c.file,
                                    kPostsAsked);
    ASSERT_TRUE(tweets) << tweets.error();
    std::vector<std::string> spoken;
    for (const Tweet& tweet : tweets.value()) {
      // As the speaker picks the voice's language: Catalan for no language.
      std::string voice = tweet.Lang == "und" ? "ca" : tweet.Lang;
      spoken.push_back(spokenForm(tweet, voice));
    }
    EXPECT_EQ(spoken, c.spoken);
  }
}

}  // namespace

namespace {

// What each voice is given, in turn: the runs, those of one language in a
// row together.
std::vector<std::pair<std::string, std::string>> byVoice(const Runs& runs) {
  std::vector<std::pair<std::string, std::string>> said;
  for (const SpokenRun& run : runs) {
    if (!said.empty() && said.back().first == run.Language) {
      said.back().second += run.Words;
    } else {
      said.emplace_back(run.Language, run.Words);
    }
  }
  return said;
}

// Every language of the shipped voices has a voice.
bool shippedVoice(std::string_view language) {
  return languageFacts(language) != nullptr;
}

// Words that the post's voice would spell letter by letter go to a voice
// that reads them; only where none does are they named.
TEST(SpokenRunsTest, GivesEachRunToAVoiceThatReadsIt) {
  struct Case {
    const char* name;
    Tweet tweet;
    const char* voice;
    std::vector<std::pair<std::string, std::string>> given;
    bool othersInstalled = true;
  };
  const auto in = [](std::string text, std::string lang) {
    return Tweet{.Text = std::move(text), .Lang = std::move(lang), .User = {"kenji"}};
  };
  Tweet quote = in("so true", "en");
  quote.Quoted =
      ReferencedPost{.ScreenName = "aki", .Text = "ありがとう iPhone", .Lang = "ja"};
  const Case cases[] = {
      // The kanji in kana, as MeCab reads them.
      {"Japanese with kanji and English words",
       in("東京で新しいGPUを買いました。Great deal!", "ja"),
       "ja",
       {{"en", "kenji"},
        {"ja", ": トウキョウでアタラシイ"},
        {"en", "GPU"},
        {"ja", " をカイました。"},
        {"en", "Great deal!"}}},
      {"Japanese in kana with an English word", in("ありがとう iPhoneで", "ja"),
       "ja",
       {{"en", "kenji"}, {"ja", ": ありがとう "}, {"en", "iPhone"}, {"ja", " で"}}},
      {"Hebrew with an English name", in("שלום from Tel Aviv", "iw"),
       "iw",
       {{"en", "kenji"}, {"iw", ": שלום "}, {"en", "from Tel Aviv"}}},
      {"Urdu", in("پاکستان میں آج بارش ہوئی", "ur"),
       "ur",
       {{"ur", "kenji: پاکستان میں آج بارش ہوئی"}}},
      // Letters that Urdu adds to the Arabic alphabet, which the Arabic
      // voice names one by one.
      {"Urdu words in an Arabic post", in("مرحبا ٹھیک ہے", "ar"),
       "ar",
       {{"ar", "kenji: مرحبا "}, {"ur", "ٹھیک ہے"}}},
      {"an Arabic word in an Urdu post", in("آج الله", "ur"),
       "ur",
       {{"ur", "kenji: آج "}, {"ar", "الله"}}},
      {"a Thai handle", in("@team_coและ ok", "th"),
       "th",
       {{"th", "kenji: team co และ ok"}}},
      {"Russian in an English post", in("Привет мир and hello", "en"),
       "en",
       {{"en", "kenji: "}, {"ru", "Привет мир "}, {"en", "and hello"}}},
      {"kana in an English post", in("so ありがとう", "en"),
       "en",
       {{"en", "kenji: so "}, {"ja", "ありがとう"}}},
      {"a hashtag in another script", in("#刷粉平台 ok", "en"),
       "en",
       {{"en", "kenji: "}, {"zh", "刷粉平台"}, {"en", " ok"}}},
      {"a quote", quote,
       "en",
       {{"en", "kenji: so true. quoting aki: "}, {"ja", "ありがとう "}, {"en", "iPhone"}}},
      // Only where no voice reads them.
      {"no other voice", in("שלום from Tel Aviv", "iw"),
       "iw",
       {{"iw", "kenji: שלום טקסט באנגלית"}},
       false},
      {"a kanji that no voice reads", in("\U00020BB7", "ja"),
       "ja",
       {{"en", "kenji"}, {"ja", " が にほんごで とうこう"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Listening listening{c.voice};
    if (c.othersInstalled) listening.Voiced = shippedVoice;
    EXPECT_EQ(byVoice(spokenRuns(c.tweet, listening)), c.given);
  }
}

}  // namespace
