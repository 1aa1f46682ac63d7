#include "wording/announcement.hpp"

#include <algorithm>

#include "wording/phrases.hpp"

namespace {

struct NewPosts {
  std::string_view Language;
  std::string_view One;
  std::string_view Many;  // "{1}" for how many
};

// The first is the one for a language without its own.
constexpr NewPosts kNewPosts[] = {
    {"en", "1 new post", "{1} new posts"},
    {"ca", "1 publicaci\u00f3 nova", "{1} publicacions noves"},
    {"de", "1 neuer Beitrag", "{1} neue Beitr\u00e4ge"},
    {"es", "1 publicaci\u00f3n nueva", "{1} publicaciones nuevas"},
    {"fr", "1 nouvelle publication", "{1} nouvelles publications"},
};

// The row of `table` for `language`; its first for a language without one.
template <typename Row, std::size_t N>
const Row* rowFor(const Row (&table)[N], std::string_view language) {
  const Row* row = std::find_if(std::begin(table), std::end(table),
                                [&](const Row& r) { return r.Language == language; });
  return row == std::end(table) ? &table[0] : row;
}

}  // namespace

Announcement newPostsAnnouncement(std::size_t count, std::string_view language) {
  const NewPosts* phrases = rowFor(kNewPosts, language);
  std::string text(count == 1 ? phrases->One : phrases->Many);
  if (std::size_t at = text.find("{1}"); at != std::string::npos)
    text.replace(at, 3, std::to_string(count));
  return {std::move(text), std::string(phrases->Language)};
}

namespace {

// One post, and more (counted, with the forms of the language's plural
// rule); the first is the one for a language without its own. Where a
// language's noun would take a form by the number, the number goes last.
struct PostsMissing {
  std::string_view Language;
  std::string_view One;
  std::string_view Many;
};

constexpr PostsMissing kPostsMissing[] = {
    {"en", "1 post is missing from the file", "{1} posts are missing from the file"},
    {"ar", "منشور واحد غير موجود في الملف",
     "منشوران غير موجودين في الملف|{1} منشورات غير موجودة في الملف|"
     "{1} منشورًا غير موجود في الملف|{1} منشور غير موجود في الملف"},
    {"ca", "Falta 1 publicació al fitxer", "Falten {1} publicacions al fitxer"},
    {"cs", "V souboru chybí 1 příspěvek",
     "V souboru chybí {1} příspěvky|V souboru chybí {1} příspěvků"},
    {"da", "1 opslag mangler i filen", "{1} opslag mangler i filen"},
    {"de", "1 Beitrag fehlt in der Datei", "{1} Beiträge fehlen in der Datei"},
    {"el", "Λείπει 1 ανάρτηση από το αρχείο", "Λείπουν {1} αναρτήσεις από το αρχείο"},
    {"es", "Falta 1 publicación en el archivo", "Faltan {1} publicaciones en el archivo"},
    {"fa", "1 پست در فایل نیست", "{1} پست در فایل نیست"},
    {"fi", "Tiedostosta puuttuu 1 julkaisu", "Tiedostosta puuttuu {1} julkaisua"},
    {"fr", "1 publication manque dans le fichier",
     "{1} publications manquent dans le fichier"},
    {"he", "פוסט אחד חסר בקובץ", "{1} פוסטים חסרים בקובץ"},
    {"hi", "फ़ाइल में 1 पोस्ट नहीं है", "फ़ाइल में {1} पोस्ट नहीं हैं"},
    {"hu", "1 bejegyzés hiányzik a fájlból", "{1} bejegyzés hiányzik a fájlból"},
    {"id", "1 postingan tidak ada di file", "{1} postingan tidak ada di file"},
    {"it", "Nel file manca 1 post", "Nel file mancano {1} post"},
    {"ja", "ファイルに 1けんの とうこうが ありません",
     "ファイルに {1}けんの とうこうが ありません"},
    {"ko", "파일에 게시물 1개가 없습니다", "파일에 게시물 {1}개가 없습니다"},
    {"nl", "1 bericht ontbreekt in het bestand", "{1} berichten ontbreken in het bestand"},
    {"no", "1 innlegg mangler i filen", "{1} innlegg mangler i filen"},
    {"pl", "W pliku brakuje 1 wpisu", "Wpisy, których brakuje w pliku: {1}"},
    {"pt", "Falta 1 publicação no arquivo", "Faltam {1} publicações no arquivo"},
    {"ro", "Lipsește 1 postare din fișier",
     "Lipsesc {1} postări din fișier|Lipsesc {1} de postări din fișier"},
    {"ru", "В файле нет 1 публикации", "Публикации, которых нет в файле: {1}"},
    {"sv", "1 inlägg saknas i filen", "{1} inlägg saknas i filen"},
    {"th", "ไฟล์ขาดโพสต์ 1 รายการ", "ไฟล์ขาดโพสต์ {1} รายการ"},
    {"tr", "Dosyada 1 gönderi eksik", "Dosyada {1} gönderi eksik"},
    {"uk", "У файлі немає 1 допису", "Дописи, яких немає у файлі: {1}"},
    {"ur", "فائل میں 1 پوسٹ موجود نہیں", "فائل میں {1} پوسٹس موجود نہیں"},
    {"zh", "文件中缺少 1 条帖子", "文件中缺少 {1} 条帖子"},
};

}  // namespace

Announcement postsMissingAnnouncement(std::size_t count, std::string_view language) {
  const PostsMissing* phrases = rowFor(kPostsMissing, language);
  std::string number = std::to_string(count);
  std::string text =
      count == 1 ? std::string(phrases->One)
                 : fillCounted(phrasesFor(phrases->Language), phrases->Many, count, {number});
  return {std::move(text), std::string(phrases->Language)};
}
