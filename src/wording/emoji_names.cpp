#include "wording/emoji_names.hpp"

#include <expat.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "system/private_files.hpp"
#include "system/small_file.hpp"
#include "system/unicode_text.hpp"
#include "wording/language_tag.hpp"

namespace {

namespace fs = std::filesystem;

using Attributes = std::vector<std::pair<std::string, std::string>>;
using ElementHandler =
    std::function<void(std::string_view name, const Attributes&, std::string_view text)>;

std::optional<std::string_view> attribute(const Attributes& attributes,
                                          std::string_view name) {
  for (const auto& [key, value] : attributes) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Where an element's start, text and end are gathered while expat reads.
struct XmlReading {
  const ElementHandler& Handler;
  std::string Name{};
  Attributes Attrs{};
  std::string Text{};
};

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto& reading = *static_cast<XmlReading*>(data);
  reading.Name = name;
  reading.Attrs.clear();
  for (; attributes[0] != nullptr; attributes += 2) {
    reading.Attrs.emplace_back(attributes[0], attributes[1]);
  }
  reading.Text.clear();
}

void XMLCALL onText(void* data, const XML_Char* text, int length) {
  static_cast<XmlReading*>(data)->Text.append(text, static_cast<std::size_t>(length));
}

void XMLCALL onEnd(void* data, const XML_Char* /*name*/) {
  auto& reading = *static_cast<XmlReading*>(data);
  // Only the innermost elements, those with no element inside, are wanted.
  if (!reading.Name.empty()) reading.Handler(reading.Name, reading.Attrs, reading.Text);
  reading.Name.clear();
}

// More than CLDR's largest annotation file (833 KB in CLDR 41).
constexpr std::size_t kMaxCldrFileBytes = std::size_t{8} << 20;

// Calls `handler` for each innermost element of the XML file at `path`.
// CLDR's files name a DTD of their own, which is not read. Only a regular
// file is read, and opening it never blocks: a FIFO planted there gives no
// names rather than a voice that never starts.
void readXml(const fs::path& path, const ElementHandler& handler) {
  SmallFile file = readSmallFile(path, kMaxCldrFileBytes);
  const auto* text = std::get_if<std::string>(&file);
  if (!text || text->size() > static_cast<std::size_t>(INT_MAX)) return;
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(
      XML_ParserCreate("UTF-8"), &XML_ParserFree);
  if (!parser) return;
  XmlReading reading{handler};
  XML_SetUserData(parser.get(), &reading);
  XML_SetElementHandler(parser.get(), onStart, onEnd);
  XML_SetCharacterDataHandler(parser.get(), onText);
  // A damaged file gives the names read before the damage.
  (void)XML_Parse(parser.get(), text->data(), static_cast<int>(text->size()), XML_TRUE);
}

// The variation selectors that ask for text or emoji presentation; CLDR's
// sequences leave them out.
bool isPresentationSelector(UChar32 c) {
  return c == 0xfe0e || c == 0xfe0f;
}

bool isKeycapBase(UChar32 c) {
  return (c >= '0' && c <= '9') || c == '#' || c == '*';
}

// Whether the keycap mark U+20E3 is at `at`, after a presentation selector
// or not.
bool isKeycapMark(std::string_view text, std::size_t at) {
  for (; at < text.size(); at += codePointAt(text, at).Length) {
    UChar32 c = codePointAt(text, at).Value;
    if (!isPresentationSelector(c)) return c == 0x20e3;
  }
  return false;
}

std::size_t countCodePoints(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at += codePointAt(text, at).Length) ++count;
  return count;
}

// The cache of what was read from CLDR's XML. Each file starts with a line
// that names its format, then the size and time of each CLDR file it was
// made from: once one of them differs, the cache is stale and made again.
// It is this machine's own, so numbers are kept in its byte order.
constexpr std::string_view kCacheFormat = "tweetvox emoji cache 1\n";
// Far more than the names of any one language take (about 300 KB).
constexpr std::size_t kMaxCacheBytes = std::size_t{16} << 20;

template <typename Integer>
void appendInteger(std::string& out, Integer value) {
  static_assert(std::is_integral_v<Integer>);
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Takes an integer off the front of `bytes`; none when too few are left.
template <typename Integer>
std::optional<Integer> takeInteger(std::string_view& bytes) {
  static_assert(std::is_integral_v<Integer>);
  if (bytes.size() < sizeof(Integer)) return std::nullopt;
  Integer value;
  std::memcpy(&value, bytes.data(), sizeof value);
  bytes.remove_prefix(sizeof value);
  return value;
}

// A CLDR file's size and time in nanoseconds; a size of -1 when there is
// no such regular file.
std::string stampsOf(std::initializer_list<fs::path> sources) {
  std::string stamps(kCacheFormat);
  for (const fs::path& source : sources) {
    struct stat info;
    bool found = ::stat(source.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    appendInteger<std::int64_t>(stamps, found ? info.st_size : -1);
    appendInteger<std::int64_t>(
        stamps,
        found ? info.st_mtim.tv_sec * std::int64_t{1'000'000'000} + info.st_mtim.tv_nsec
              : 0);
  }
  return stamps;
}

// The cache file `name`, whose first bytes are `stamps`, when they are
// and only this user could have written it: a file in a
// directory that is not private, or one that others may write, is taken
// for planted and not read.
std::optional<std::string> readCache(const std::optional<fs::path>& dir,
                                     const std::string& name, std::string_view stamps) {
  if (!dir) return std::nullopt;
  PrivateDirUse use = checkPrivateDir(*dir).Use;
  if (use != PrivateDirUse::ReadAndWrite && use != PrivateDirUse::ReadOnly) {
    return std::nullopt;
  }
  const fs::path path = *dir / name;
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::nullopt;
  }
  SmallFile file = readSmallFile(path, kMaxCacheBytes, Links::Refuse);
  auto* bytes = std::get_if<std::string>(&file);
  if (!bytes || !bytes->starts_with(stamps)) return std::nullopt;
  return std::move(*bytes);
}

// Keeps `body` under `stamps` as the cache file `name`, when the cache
// directory is private and can be written; a cache that cannot be kept is
// made again next time.
void writeCache(const std::optional<fs::path>& dir, const std::string& name,
                std::string_view stamps, std::string_view body) {
  if (!dir || makePrivateDir(*dir).Use != PrivateDirUse::ReadAndWrite) return;
  std::string content(stamps);
  content += body;
  (void)writeFileAtomically(*dir / name, content);
}

}  // namespace

void EmojiNames::Names::add(std::string_view sequence, std::string_view name) {
  // CLDR's sequences and names are short; one that is not is not kept.
  if (sequence.size() > UINT16_MAX || name.size() > UINT16_MAX ||
      text_.size() + sequence.size() + name.size() > UINT32_MAX) {
    return;
  }
  auto at = static_cast<std::uint32_t>(text_.size());
  text_ += sequence;
  text_ += name;
  entries_.push_back(Entry{at, static_cast<std::uint32_t>(at + sequence.size()),
                           static_cast<std::uint16_t>(sequence.size()),
                           static_cast<std::uint16_t>(name.size())});
}

std::string_view EmojiNames::Names::sequenceOf(const Entry& entry) const {
  return std::string_view(text_).substr(entry.SequenceAt, entry.SequenceLength);
}

void EmojiNames::Names::sort() {
  std::ranges::stable_sort(entries_, {}, [&](const Entry& e) { return sequenceOf(e); });
  text_.shrink_to_fit();
  entries_.shrink_to_fit();
}

void EmojiNames::Names::encode(std::string& out) const {
  static_assert(std::is_trivially_copyable_v<Entry>);
  appendInteger<std::uint32_t>(out, static_cast<std::uint32_t>(entries_.size()));
  appendInteger<std::uint32_t>(out, static_cast<std::uint32_t>(text_.size()));
  out.append(reinterpret_cast<const char*>(entries_.data()),
             entries_.size() * sizeof(Entry));
  out += text_;
}

std::optional<EmojiNames::Names> EmojiNames::Names::decode(std::string&& file,
                                                           std::size_t at) {
  std::string_view bytes = std::string_view(file).substr(std::min(at, file.size()));
  auto count = takeInteger<std::uint32_t>(bytes);
  auto textSize = takeInteger<std::uint32_t>(bytes);
  if (!count || !textSize ||
      bytes.size() != std::uint64_t{*count} * sizeof(Entry) + *textSize ||
      file.size() > UINT32_MAX) {
    return std::nullopt;
  }
  Names names;
  names.entries_.resize(*count);
  std::memcpy(names.entries_.data(), bytes.data(), *count * sizeof(Entry));
  // The names' text stays where it is in the file's bytes.
  const auto textAt = static_cast<std::uint32_t>(file.size() - *textSize);
  for (Entry& entry : names.entries_) {
    if (std::uint64_t{entry.SequenceAt} + entry.SequenceLength > *textSize ||
        std::uint64_t{entry.NameAt} + entry.NameLength > *textSize) {
      return std::nullopt;
    }
    entry.SequenceAt += textAt;
    entry.NameAt += textAt;
  }
  names.text_ = std::move(file);
  return names;
}

EmojiNames::Names::Found EmojiNames::Names::find(std::string_view sequence) const {
  auto found = std::ranges::lower_bound(entries_, sequence, {},
                                        [&](const Entry& e) { return sequenceOf(e); });
  // The sequences that start so follow the first one that is not less.
  if (found == entries_.end() || !sequenceOf(*found).starts_with(sequence)) return {};
  if (sequenceOf(*found) != sequence) return {std::nullopt, true};
  return {std::pair{sequenceOf(*found),
                    std::string_view(text_).substr(found->NameAt, found->NameLength)},
          true};
}

EmojiNames::EmojiNames(std::filesystem::path cldrCommon,
                       std::optional<std::filesystem::path> cacheDir)
    : cldrCommon_(std::move(cldrCommon)), cacheDir_(std::move(cacheDir)) {}

EmojiNames& EmojiNames::installed() {
  static EmojiNames names(
      "/usr/share/unicode/cldr/common",
      cacheDirFor(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME")));
  return names;
}

std::optional<fs::path> EmojiNames::cacheDirFor(const char* cacheHome, const char* home) {
  if (cacheHome != nullptr && fs::path(cacheHome).is_absolute()) {
    return fs::path(cacheHome) / "tweetvox";
  }
  if (home != nullptr && fs::path(home).is_absolute()) {
    return fs::path(home) / ".cache" / "tweetvox";
  }
  return std::nullopt;
}

EmojiNames::~EmojiNames() {
  waitForPreload();
}

void EmojiNames::preloadEnglish() {
  if (preload_.joinable() || byLanguage_.contains("en")) return;
  try {
    // A signal that reaches this thread is handled as on any other: its
    // handler only records it.
    preload_ =
        std::thread([this] { preloaded_ = readNames(cldrCommon_, cacheDir_, "en"); });
  } catch (const std::system_error&) {
    // No thread to spare: the names are read when first needed, as before.
  }
}

void EmojiNames::waitForPreload() {
  if (!preload_.joinable()) return;
  preload_.join();
  if (preloaded_) {
    longest_ = std::max(longest_, preloaded_->second);
    byLanguage_.emplace("en", std::move(preloaded_->first));
    preloaded_.reset();
  }
}

std::pair<EmojiNames::Names, std::size_t> EmojiNames::readNames(
    const std::filesystem::path& cldrCommon,
    const std::optional<std::filesystem::path>& cacheDir, const std::string& language) {
  const std::string cacheName = "emoji-names-" + language;
  const std::string stamps =
      stampsOf({cldrCommon / "annotations" / (language + ".xml"),
                cldrCommon / "annotationsDerived" / (language + ".xml")});
  if (auto cached = readCache(cacheDir, cacheName, stamps)) {
    std::string_view bytes = std::string_view(*cached).substr(stamps.size());
    auto longest = takeInteger<std::uint32_t>(bytes);
    const std::size_t namesAt = cached->size() - bytes.size();
    if (auto names =
            longest ? Names::decode(std::move(*cached), namesAt) : std::nullopt) {
      return {std::move(*names), *longest};
    }
  }
  Names names;
  std::size_t longest = 0;
  // The derived file adds skin tones, flags and keycaps to the plain names.
  for (const char* folder : {"annotations", "annotationsDerived"}) {
    readXml(
        cldrCommon / folder / (language + ".xml"),
        [&](std::string_view name, const Attributes& attributes, std::string_view text) {
          std::optional<std::string_view> sequence = attribute(attributes, "cp");
          // "↑↑↑" is CLDR's mark for a name inherited from elsewhere.
          if (name != "annotation" || attribute(attributes, "type") != "tts" ||
              !sequence || text.empty() || text == "\u2191\u2191\u2191") {
            return;
          }
          std::string key;
          for (std::size_t at = 0; at < sequence->size();) {
            CodePoint c = codePointAt(*sequence, at);
            if (!isPresentationSelector(c.Value)) key += sequence->substr(at, c.Length);
            at += c.Length;
          }
          longest = std::max(longest, countCodePoints(key));
          names.add(key, text);
        });
  }
  names.sort();
  std::string body;
  appendInteger<std::uint32_t>(body, static_cast<std::uint32_t>(longest));
  names.encode(body);
  writeCache(cacheDir, cacheName, stamps, body);
  return {std::move(names), longest};
}

const EmojiNames::Names& EmojiNames::namesIn(const std::string& language) {
  waitForPreload();
  if (auto known = byLanguage_.find(language); known != byLanguage_.end()) {
    return known->second;
  }
  auto [names, longest] = readNames(cldrCommon_, cacheDir_, language);
  longest_ = std::max(longest_, longest);
  return byLanguage_.emplace(language, std::move(names)).first->second;
}

std::optional<std::string> EmojiNames::languageAlias(const std::string& language) {
  if (!aliases_) {
    aliases_.emplace();
    const fs::path file = cldrCommon_ / "supplemental" / "supplementalMetadata.xml";
    const std::string stamps = stampsOf({file});
    // A line per alias: the retired tag, a tab, the language that has it now.
    std::string lines;
    if (auto cached = readCache(cacheDir_, "language-aliases", stamps)) {
      lines = cached->substr(stamps.size());
    } else {
      readXml(file, [&](std::string_view name, const Attributes& attributes,
                        std::string_view) {
        auto type = attribute(attributes, "type");
        auto replacement = attribute(attributes, "replacement");
        if (name == "languageAlias" && type && replacement &&
            type->find_first_of("\t\n") == std::string_view::npos &&
            replacement->find_first_of("\t\n") == std::string_view::npos) {
          lines.append(*type).append("\t");
          lines.append(replacement->substr(0, replacement->find('_'))).append("\n");
        }
      });
      writeCache(cacheDir_, "language-aliases", stamps, lines);
    }
    std::string_view rest = lines;
    while (!rest.empty()) {
      std::string_view line = rest.substr(0, rest.find('\n'));
      rest.remove_prefix(std::min(rest.size(), line.size() + 1));
      if (std::size_t tab = line.find('\t'); tab != std::string_view::npos) {
        aliases_->emplace(line.substr(0, tab), line.substr(tab + 1));
      }
    }
  }
  auto alias = aliases_->find(language);
  if (alias == aliases_->end()) return std::nullopt;
  return alias->second;
}

const std::string& EmojiNames::fileLanguage(std::string_view tag) {
  if (auto known = fileLanguageOfTag_.find(tag); known != fileLanguageOfTag_.end()) {
    return known->second;
  }
  // Letters only, so the subtag is fit to be a file name.
  std::string primary = primaryLanguage(tag).value_or("en");
  // The service still sends some tags that CLDR has retired ("in", "iw").
  std::error_code error;
  if (!fs::is_regular_file(cldrCommon_ / "annotations" / (primary + ".xml"), error)) {
    primary = languageAlias(primary).value_or("en");
  }
  return fileLanguageOfTag_.emplace(tag, std::move(primary)).first->second;
}

bool EmojiNames::mayStartWith(char byte) {
  auto c = static_cast<unsigned char>(byte);
  return c >= 0x80 || isKeycapBase(c);
}

std::optional<EmojiNames::Match> EmojiNames::match(std::string_view text, std::size_t at,
                                                   std::string_view language) {
  CodePoint first = codePointAt(text, at);
  bool keycap = isKeycapBase(first.Value);
  // Digits, "#" and "*" are emoji only as keycaps.
  if (keycap && !isKeycapMark(text, at + first.Length)) return std::nullopt;
  if (!keycap && (first.Value < 0x80 || !u_hasBinaryProperty(first.Value, UCHAR_EMOJI))) {
    return std::nullopt;
  }
  const Names& english = namesIn("en");
  const Names& own = namesIn(fileLanguage(language));

  // The longest sequence named wins: a flag over its two letters, a family
  // over its people; the language's own name over the English one. Longer
  // starts are tried while some named sequence begins with them.
  std::optional<Match> longest;
  // Whether a longer start may be named, after trying the first `length`
  // bytes of the sequence as CLDR writes it, which end at `end` in the text.
  std::string sequence;
  auto tryStart = [&](std::size_t length, std::size_t end) {
    std::string_view key = std::string_view(sequence).substr(0, length);
    bool settled = keycap && !key.ends_with("\u20e3");
    bool longerNamed = false;
    // English's own names are looked up once.
    for (const Names* names : {&own, &own == &english ? nullptr : &english}) {
      if (!names) continue;
      Names::Found found = names->find(key);
      longerNamed = longerNamed || found.Begins;
      if (found.Pair && !settled) {
        longest = Match{end - at, found.Pair->first, found.Pair->second};
        settled = true;
      }
    }
    return longerNamed;
  };
  // The sequence is read a start at a time; a start's end takes in the
  // presentation selectors after it, so it is tried once the next start or
  // the end of what is read comes.
  std::size_t starts = 0;
  std::optional<std::pair<std::size_t, std::size_t>> pending;
  for (std::size_t end = at; end < text.size() && starts < longest_;) {
    CodePoint c = codePointAt(text, end);
    if (c.Value < 0) break;
    end += c.Length;
    if (isPresentationSelector(c.Value)) {
      if (pending) pending->second = end;
      continue;
    }
    if (pending && !tryStart(pending->first, pending->second)) return longest;
    sequence += text.substr(end - c.Length, c.Length);
    ++starts;
    pending.emplace(sequence.size(), end);
  }
  if (pending) tryStart(pending->first, pending->second);
  return longest;
}
