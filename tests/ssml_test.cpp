#include "voices/ssml.hpp"

#include <gtest/gtest.h>

namespace {

// Text from the service never becomes markup, and a tag names no voice
// that is not one.
TEST(SsmlTest, GivesEachRunItsVoiceAndNoTextBecomesMarkup) {
  struct Case {
    const char* name;
    Runs runs;
    const char* document;
  };
  const Case cases[] = {
      {"runs of two languages",
       {{RunKind::Author, "en", "dana"},
        {RunKind::Phrase, "iw", ": "},
        {RunKind::Text, "iw", "\u05e9\u05dc\u05d5\u05dd "},
        {RunKind::Text, "en", "from Tel Aviv"}},
       "<speak><voice name=\"en\">dana</voice><voice name=\"he\">: "
       "\u05e9\u05dc\u05d5\u05dd </voice><voice name=\"en\">from Tel Aviv</voice></speak>"},
      {"what markup would take",
       {{RunKind::Text, "en", "<voice name=\"x\">&amp; 'a' </speak>"}},
       "<speak><voice name=\"en\">&lt;voice name=&quot;x&quot;&gt;&amp;amp; &apos;a&apos; "
       "&lt;/speak&gt;</voice></speak>"},
      {"espeak-ng's names for the service's tags",
       {{RunKind::Text, "zh-Hant", "a"}, {RunKind::Text, "in", "b"}, {RunKind::Text, "pt-BR", "c"}},
       "<speak><voice name=\"cmn\">a</voice><voice name=\"id\">b</voice><voice "
       "name=\"pt\">c</voice></speak>"},
      {"a tag that is no tag", {{RunKind::Text, "en\"><x", "a"}},
       "<speak><voice name=\"en\">a</voice></speak>"},
      {"no runs", {}, "<speak></speak>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(espeakSsml(c.runs), c.document);
  }
}

}  // namespace
