#include "audio/chapter_marks.hpp"

#include <unicode/ustring.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "system/small_file.hpp"

namespace {

void appendLittle32(std::string& to, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) to += static_cast<char>(value >> (8 * i) & 0xff);
}

void appendBig32(std::string& to, std::uint32_t value) {
  for (int i = 3; i >= 0; --i) to += static_cast<char>(value >> (8 * i) & 0xff);
}

std::uint32_t little32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

// Reads the next bytes of a file, from wherever it was left.
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd) {}

  // Exactly `count` bytes; fewer only at the end of the file.
  Result<std::string> read(std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t got = 0;
    while (got < count) {
      ssize_t n = ::read(fd_, bytes.data() + got, count - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return systemFailure("the encoded speech", errno);
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
  }

  Result<std::string> readAll(std::size_t count) {
    std::string bytes = TRY(read(count));
    if (bytes.size() < count) return Failure{"the encoded speech ends too soon"};
    return bytes;
  }

 private:
  int fd_;
};

Result<void> rewind(int fd) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return systemFailure("the encoded speech", errno);
  return {};
}

// A comment block's body as Vorbis, Opus and FLAC share it: the vendor,
// then the comments, each with its length before it.
std::string commentBody(std::string_view vendor, const std::vector<std::string>& kept,
                        const std::vector<std::string>& added) {
  std::string body;
  appendLittle32(body, static_cast<std::uint32_t>(vendor.size()));
  body += vendor;
  appendLittle32(body, static_cast<std::uint32_t>(kept.size() + added.size()));
  for (const auto* list : {&kept, &added}) {
    for (const std::string& comment : *list) {
      appendLittle32(body, static_cast<std::uint32_t>(comment.size()));
      body += comment;
    }
  }
  return body;
}

struct Comments {
  std::string Vendor;
  std::vector<std::string> List;
};

// The vendor and comments of a comment block's body; none that says more
// than it holds.
std::optional<Comments> readCommentBody(std::string_view body) {
  Comments comments;
  std::size_t at = 0;
  auto next = [&]() -> std::optional<std::string> {
    if (body.size() - at < 4) return std::nullopt;
    std::uint32_t length = little32(body, at);
    at += 4;
    if (body.size() - at < length) return std::nullopt;
    std::string text(body.substr(at, length));
    at += length;
    return text;
  };
  auto vendor = next();
  if (!vendor || body.size() - at < 4) return std::nullopt;
  comments.Vendor = *vendor;
  std::uint32_t count = little32(body, at);
  at += 4;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto comment = next();
    if (!comment) return std::nullopt;
    comments.List.push_back(std::move(*comment));
  }
  return comments;
}

// Ogg's checksum: CRC-32 with the polynomial 0x04c11db7, unreflected, from
// zero.
std::uint32_t oggChecksum(std::string_view page) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t r = i << 24;
      for (int bit = 0; bit < 8; ++bit) r = r & 0x80000000u ? r << 1 ^ 0x04c11db7u : r << 1;
      t[i] = r;
    }
    return t;
  }();
  std::uint32_t crc = 0;
  for (char c : page) crc = crc << 8 ^ table[(crc >> 24 ^ static_cast<unsigned char>(c)) & 0xff];
  return crc;
}

// One Ogg page: its 27-byte header, its segment table, its body.
struct OggPage {
  std::string Header;
  std::string Segments;
  std::string Body;

  std::uint32_t sequence() const { return little32(Header, 18); }
  void setSequence(std::uint32_t sequence) {
    std::string bytes;
    appendLittle32(bytes, sequence);
    Header.replace(18, 4, bytes);
  }
  // Whether its last packet ends on it.
  bool endsPacket() const {
    return !Segments.empty() && static_cast<unsigned char>(Segments.back()) < 255;
  }
  std::string bytes() const {
    std::string page = Header + Segments + Body;
    page.replace(22, 4, std::string(4, '\0'));
    std::string crc;
    appendLittle32(crc, oggChecksum(page));
    page.replace(22, 4, crc);
    return page;
  }
};

// The next page; none at the end of the file.
Result<std::optional<OggPage>> readOggPage(Reader& reader) {
  OggPage page;
  page.Header = TRY(reader.read(27));
  if (page.Header.empty()) return std::optional<OggPage>{};
  if (page.Header.size() < 27 || page.Header.compare(0, 4, "OggS") != 0) {
    return Failure{"the encoded speech is not an Ogg stream"};
  }
  page.Segments = TRY(reader.readAll(static_cast<unsigned char>(page.Header[26])));
  std::size_t length = 0;
  for (char lacing : page.Segments) length += static_cast<unsigned char>(lacing);
  page.Body = TRY(reader.readAll(length));
  return std::optional<OggPage>(std::move(page));
}

// Pages that carry one packet, from `sequence` on, with the header fields
// of `like` (its stream, a granule position of 0: a header packet).
std::vector<OggPage> packetPages(std::string_view packet, const OggPage& like,
                                 std::uint32_t sequence) {
  std::vector<OggPage> pages;
  std::size_t at = 0;
  bool ended = false;
  while (!ended) {
    OggPage page;
    page.Header = like.Header.substr(0, 27);
    page.Header[5] = static_cast<char>(pages.empty() ? 0 : 1);
    page.Header.replace(6, 8, std::string(8, '\0'));
    while (page.Segments.size() < 255 && !ended) {
      std::size_t part = std::min<std::size_t>(255, packet.size() - at);
      page.Segments += static_cast<char>(part);
      page.Body += packet.substr(at, part);
      at += part;
      // A packet whose length is a multiple of 255 ends with a lacing of 0.
      ended = part < 255;
    }
    page.Header[26] = static_cast<char>(page.Segments.size());
    page.setSequence(sequence++);
    pages.push_back(std::move(page));
  }
  return pages;
}

std::string twoDigits(std::int64_t n) {
  char text[8];
  std::snprintf(text, sizeof text, "%02lld", static_cast<long long>(n));
  return text;
}

// A name as a comment or a frame holds it: one line.
std::string oneLine(std::string_view name) {
  std::string line(name);
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return line;
}

std::uint32_t milliseconds(std::int64_t frames, int rate) {
  return static_cast<std::uint32_t>(frames * 1000 / rate);
}

// UTF-16, little-endian with its mark first, as ID3v2.3 takes text other
// than Latin-1.
std::string utf16Text(std::string_view utf8) {
  std::u16string text(utf8.size() + 1, u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(text.data()),
                       static_cast<int32_t>(text.size()), &length, utf8.data(),
                       static_cast<int32_t>(utf8.size()), 0xfffd, nullptr, &status);
  if (U_FAILURE(status)) length = 0;
  std::string bytes = "\xff\xfe";
  for (int32_t i = 0; i < length; ++i) {
    bytes += static_cast<char>(text[static_cast<std::size_t>(i)] & 0xff);
    bytes += static_cast<char>(text[static_cast<std::size_t>(i)] >> 8);
  }
  return bytes;
}

std::string id3Frame(std::string_view id, std::string_view body) {
  std::string frame(id);
  appendBig32(frame, static_cast<std::uint32_t>(body.size()));
  frame += std::string(2, '\0');
  frame += body;
  return frame;
}

std::string id3Title(std::string_view title) {
  return id3Frame("TIT2", "\x01" + utf16Text(oneLine(title)));
}

// A table of contents: its id and flags, its entries, their ids.
std::string id3Contents(std::string_view id, bool topLevel,
                        const std::vector<std::string>& children) {
  std::string body(id);
  body += '\0';
  // Its entries are ordered; the top level's is marked as such.
  body += static_cast<char>(topLevel ? 0x03 : 0x01);
  body += static_cast<char>(children.size());
  for (const std::string& child : children) body += child + '\0';
  return id3Frame("CTOC", body);
}

}  // namespace

std::vector<std::string> chapterComments(std::string_view title,
                                         const std::vector<AudioMark>& marks, int rate) {
  std::vector<std::string> comments = {"TITLE=" + oneLine(title)};
  for (std::size_t i = 0; i < marks.size(); ++i) {
    std::int64_t ms = milliseconds(marks[i].Frame, rate);
    std::string number = std::to_string(i + 1);
    if (number.size() < 3) number.insert(0, 3 - number.size(), '0');
    char millis[8];
    std::snprintf(millis, sizeof millis, "%03lld", static_cast<long long>(ms % 1000));
    comments.push_back("CHAPTER" + number + "=" + twoDigits(ms / 3600000) +
                       ":" + twoDigits(ms / 60000 % 60) + ":" + twoDigits(ms / 1000 % 60) +
                       "." + millis);
    comments.push_back("CHAPTER" + number + "NAME=" + oneLine(marks[i].Name));
  }
  return comments;
}

Result<void> copyOggOpusWithComments(int from, ReplacingFile& to,
                                     const std::vector<std::string>& comments) {
  TRY(rewind(from));
  Reader reader(from);
  auto first = TRY(readOggPage(reader));
  if (!first) return Failure{"the encoded speech is empty"};
  TRY(to.write(first->bytes()));
  // The comment header: the packet of the pages after the first.
  std::string packet;
  std::uint32_t replaced = 0;
  OggPage like;
  for (bool ended = false; !ended;) {
    auto page = TRY(readOggPage(reader));
    if (!page) return Failure{"the encoded speech has no comment header"};
    for (char lacing : page->Segments) {
      if (ended) return Failure{"the encoded speech has audio beside its comments"};
      ended = static_cast<unsigned char>(lacing) < 255;
    }
    packet += page->Body;
    like = std::move(*page);
    ++replaced;
  }
  constexpr std::string_view kMagic = "OpusTags";
  if (!packet.starts_with(kMagic)) return Failure{"the encoded speech is not Opus"};
  auto own = readCommentBody(std::string_view(packet).substr(kMagic.size()));
  if (!own) return Failure{"the encoded speech has a broken comment header"};
  std::string tags = std::string(kMagic) + commentBody(own->Vendor, own->List, comments);
  std::vector<OggPage> pages = packetPages(tags, like, 1);
  for (const OggPage& page : pages) TRY(to.write(page.bytes()));
  // The pages after it are numbered on from them.
  const auto shift = static_cast<std::int64_t>(pages.size()) - replaced;
  for (;;) {
    auto page = TRY(readOggPage(reader));
    if (!page) return {};
    page->setSequence(static_cast<std::uint32_t>(page->sequence() + shift));
    TRY(to.write(page->bytes()));
  }
}

Result<void> copyFlacWithComments(int from, ReplacingFile& to,
                                  const std::vector<std::string>& comments) {
  TRY(rewind(from));
  Reader reader(from);
  std::string magic = TRY(reader.readAll(4));
  if (magic != "fLaC") return Failure{"the encoded speech is not FLAC"};
  std::vector<std::pair<int, std::string>> blocks;
  constexpr int kComments = 4;
  for (bool last = false; !last;) {
    std::string header = TRY(reader.readAll(4));
    last = (static_cast<unsigned char>(header[0]) & 0x80) != 0;
    int type = static_cast<unsigned char>(header[0]) & 0x7f;
    std::size_t length = static_cast<unsigned char>(header[1]) << 16 |
                         static_cast<unsigned char>(header[2]) << 8 |
                         static_cast<unsigned char>(header[3]);
    std::string body = TRY(reader.readAll(length));
    if (type != kComments) blocks.emplace_back(type, std::move(body));
  }
  if (blocks.empty()) return Failure{"the encoded speech has no stream information"};
  std::string body = commentBody("tweetvox", {}, comments);
  // A block's length takes 24 bits.
  if (body.size() >= 1u << 24) return Failure{"too many marks for one FLAC file"};
  // The stream information comes first; the comments right after it.
  blocks.emplace(blocks.begin() + 1, kComments, std::move(body));
  std::string metadata = magic;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const auto& [type, block] = blocks[i];
    metadata += static_cast<char>(type | (i + 1 == blocks.size() ? 0x80 : 0));
    metadata += static_cast<char>(block.size() >> 16 & 0xff);
    metadata += static_cast<char>(block.size() >> 8 & 0xff);
    metadata += static_cast<char>(block.size() & 0xff);
    metadata += block;
  }
  TRY(to.write(metadata));
  return copyRest(from, to);
}

std::string id3ChapterTag(std::string_view title, const std::vector<AudioMark>& marks,
                          std::int64_t frames, int rate) {
  std::string frameBytes = id3Title(title);
  // A table holds at most 255 entries: past that, a top-level table holds
  // tables of 255 chapters each.
  constexpr std::size_t kEntries = 255;
  std::vector<std::string> chapters;
  for (std::size_t i = 0; i < marks.size(); ++i) chapters.push_back("chp" + std::to_string(i + 1));
  if (!marks.empty() && marks.size() <= kEntries) {
    frameBytes += id3Contents("toc", true, chapters);
  } else if (!marks.empty()) {
    std::vector<std::string> tables;
    std::string parts;
    for (std::size_t start = 0; start < chapters.size(); start += kEntries) {
      tables.push_back("toc" + std::to_string(tables.size() + 1));
      std::vector<std::string> part(
          chapters.begin() + static_cast<std::ptrdiff_t>(start),
          chapters.begin() + static_cast<std::ptrdiff_t>(std::min(chapters.size(), start + kEntries)));
      parts += id3Contents(tables.back(), false, part);
    }
    frameBytes += id3Contents("toc", true, tables) + parts;
  }
  for (std::size_t i = 0; i < marks.size(); ++i) {
    std::int64_t end = i + 1 < marks.size() ? marks[i + 1].Frame : frames;
    std::string body = chapters[i] + '\0';
    appendBig32(body, milliseconds(marks[i].Frame, rate));
    appendBig32(body, milliseconds(end, rate));
    // No byte offsets: players go by the times.
    appendBig32(body, 0xffffffffu);
    appendBig32(body, 0xffffffffu);
    body += id3Title(marks[i].Name);
    frameBytes += id3Frame("CHAP", body);
  }
  std::string tag = "ID3\x03";
  tag += std::string(2, '\0');
  // The tag's size in four bytes of seven bits.
  std::size_t size = frameBytes.size();
  for (int i = 3; i >= 0; --i) tag += static_cast<char>(size >> (7 * i) & 0x7f);
  return tag + frameBytes;
}

Result<void> appendWaveCues(ReplacingFile& file, const std::vector<AudioMark>& marks) {
  if (marks.empty()) return {};
  std::string cues = "cue ";
  appendLittle32(cues, static_cast<std::uint32_t>(4 + 24 * marks.size()));
  appendLittle32(cues, static_cast<std::uint32_t>(marks.size()));
  std::string labels = "adtl";
  for (std::size_t i = 0; i < marks.size(); ++i) {
    auto id = static_cast<std::uint32_t>(i + 1);
    auto frame = static_cast<std::uint32_t>(marks[i].Frame);
    appendLittle32(cues, id);
    appendLittle32(cues, frame);
    cues += "data";
    appendLittle32(cues, 0);
    appendLittle32(cues, 0);
    appendLittle32(cues, frame);
    std::string name = oneLine(marks[i].Name);
    labels += "labl";
    appendLittle32(labels, static_cast<std::uint32_t>(4 + name.size() + 1));
    appendLittle32(labels, id);
    labels += name + '\0';
    // Chunks begin at even offsets.
    if ((name.size() + 1) % 2 != 0) labels += '\0';
  }
  std::string list = "LIST";
  appendLittle32(list, static_cast<std::uint32_t>(labels.size()));
  off_t end = ::lseek(file.fd(), 0, SEEK_END);
  if (end < 0) return systemFailure(file.path(), errno);
  if (end % 2 != 0) cues.insert(0, 1, '\0');
  TRY(file.write(cues + list + labels));
  std::string riff;
  appendLittle32(riff, static_cast<std::uint32_t>(end + static_cast<off_t>(cues.size() +
                                                   list.size() + labels.size()) - 8));
  if (::pwrite(file.fd(), riff.data(), 4, 4) != 4) return systemFailure(file.path(), errno);
  return {};
}

Result<void> copyRest(int from, ReplacingFile& to) {
  Reader reader(from);
  for (;;) {
    std::string bytes = TRY(reader.read(1 << 16));
    if (bytes.empty()) return {};
    TRY(to.write(bytes));
  }
}
