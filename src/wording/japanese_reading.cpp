#include "wording/japanese_reading.hpp"

#include <dlfcn.h>
#include <mecab.h>
#include <unicode/uscript.h>
#include <unistd.h>

#include <mutex>

#include "system/unicode_text.hpp"

namespace {

// Where Debian puts the IPA dictionary in UTF-8, whichever dictionary the
// system's mecabrc names.
constexpr const char* kDictionary = "/var/lib/mecab/dic/ipadic-utf8";

// MeCab, as loaded for the run; its functions are null when it is not
// installed.
struct LoadedTagger {
  decltype(&mecab_sparse_tonode) parse = nullptr;
  mecab_t* tagger = nullptr;
};

const LoadedTagger& loadedMeCab() {
  static LoadedTagger loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    if (::access(kDictionary, R_OK) != 0) return;
    void* library = ::dlopen("libmecab.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!library) return;
    auto open = reinterpret_cast<decltype(&mecab_new2)>(::dlsym(library, "mecab_new2"));
    auto parse =
        reinterpret_cast<decltype(&mecab_sparse_tonode)>(::dlsym(library, "mecab_sparse_tonode"));
    if (!open || !parse) return;
    std::string arguments = std::string("-d ") + kDictionary;
    mecab_t* tagger = open(arguments.c_str());
    if (!tagger) return;
    // Kept for the run, like the library.
    loaded.tagger = tagger;
    loaded.parse = parse;
  });
  return loaded;
}

bool holdsHan(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    CodePoint c = codePointAt(text, at);
    at += c.Length;
    UErrorCode error = U_ZERO_ERROR;
    if (c.Value >= 0 && uscript_getScript(c.Value, &error) == USCRIPT_HAN) return true;
  }
  return false;
}

// The reading of a word from its features in the IPA dictionary: the
// eighth field, "東京" having "名詞,固有名詞,地域,一般,*,*,東京,トウキョウ,トーキョー".
std::optional<std::string_view> readingOf(std::string_view features) {
  std::size_t at = 0;
  for (int field = 0; field < 7; ++field) {
    at = features.find(',', at);
    if (at == std::string_view::npos) return std::nullopt;
    ++at;
  }
  std::string_view reading = features.substr(at, features.find(',', at) - at);
  if (reading.empty() || reading == "*") return std::nullopt;
  return reading;
}

}  // namespace

std::optional<std::string> kanaReading(std::string_view text) {
  const LoadedTagger& mecab = loadedMeCab();
  if (!mecab.parse) return std::nullopt;
  // The tagger is one for the run; its nodes last until its next parse.
  static std::mutex parsing;
  std::lock_guard lock(parsing);
  std::string input(text);
  const mecab_node_t* node = mecab.parse(mecab.tagger, input.c_str());
  if (!node) return std::nullopt;
  std::string read;
  for (; node; node = node->next) {
    if (node->stat == MECAB_BOS_NODE || node->stat == MECAB_EOS_NODE) continue;
    std::string_view surface(node->surface, node->length);
    // What lies between words (spaces) is not a node: it is kept too.
    std::size_t before = node->rlength - node->length;
    read.append(node->surface - before, before);
    if (!holdsHan(surface)) {
      read += surface;
      continue;
    }
    auto reading = readingOf(node->feature ? node->feature : "");
    if (!reading) return std::nullopt;
    read += *reading;
  }
  return read;
}
