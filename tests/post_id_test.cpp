#include "service/post_id.hpp"

#include <gtest/gtest.h>

namespace {

TEST(PostIdTest, TakesOneSpellingOfEachId) {
  for (const char* id : {"1", "20", "1050118621198921728", "18446744073709551615"}) {
    EXPECT_TRUE(isPostId(id)) << id;
  }
  const char* others[] = {
      "",
      "0",
      "07",                     // the same post as 7
      "00000000000000000007",   // 20 digits, and still 7
      "18446744073709551616",   // beyond 64 bits
      "100000000000000000000",  // 21 digits
      "12a",
      "-5",
      "+5",
      " 5",
      "5\n",
  };
  for (const char* other : others) EXPECT_FALSE(isPostId(other)) << other;
}

TEST(PostIdTest, ComparesIdsAsNumbers) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::string newest;
  };
  const Case cases[] = {
      {"more digits is newer, though it sorts first as text", {"999", "1000"}, "1000"},
      {"the newest in the middle", {"5", "20", "7"}, "20"},
      {"the same length",
       {"1050118621198921729", "1050118621198921728"},
       "1050118621198921729"},
      {"posts without an id, or with a bad one, do not count",
       {"", "12", "9x9", "-99", "0099"},
       "12"},
      {"none has one", {"", ""}, ""},
      {"no posts", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Tweet> tweets;
    for (const std::string& id : c.ids) tweets.push_back(Tweet{.Id = id});
    EXPECT_EQ(newestId(tweets), c.newest);
  }
  EXPECT_EQ(newerId("", "3"), "3");
  EXPECT_EQ(newerId("3", ""), "3");
}

}  // namespace
