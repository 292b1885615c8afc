/*
 * Looks up interface texts by language row and word index in one process-wide table. Readers and
 * writers reach it through FilledTable, so the built-in rows are stored before the first
 * replacement and that initial fill cannot overwrite it later. A request for msSystem is first
 * turned into a concrete row, from the injected locale if there is one and otherwise from the
 * user's, and an empty text gives way to the English one.
 */
#include "imaging/core/message_table.h"

#include <QLocale>
#include <QString>
#include <mutex>
#include <optional>

namespace {

TKVMessageTable& Storage() {
  static TKVMessageTable table;
  return table;
}

void StoreBuiltInTexts(TKVMessageTable& table) {
  for (const TKVLanguageTexts& row : kKVBuiltInTexts)
    for (size_t i = 0; i < row.count; ++i) table[row.language][row.texts[i].word] = row.texts[i].text;
}

// The table with its built-in rows, filled once by whichever thread comes first.
TKVMessageTable& FilledTable() {
  static const bool filled = (StoreBuiltInTexts(Storage()), true);
  (void)filled;
  return Storage();
}

bool ValidEntry(TMsgLanguage language, TMsgLanguageWords word) {
  // Both enums are unsigned, so only the upper limits are tested; past them kvmsg returns an empty
  // string and KVSetTranslationWord does nothing.
  return language < KVMSG_LANGUAGECOUNT && word < KVMSG_WORDCOUNT;
}

TMsgLanguage LanguageOfLocale(const QLocale& locale) {
  switch (locale.language()) {
    case QLocale::Chinese:
      // Chinese outside Taiwan and China, such as zh_HK, falls to English.
      if (locale.territory() == QLocale::Taiwan) return msChineseTraditional;
      if (locale.territory() == QLocale::China) return msChinese;
      return msEnglish;
    case QLocale::Czech: return msCzech;
    case QLocale::German: return msGerman;
    case QLocale::Greek: return msGreek;
    case QLocale::English: return msEnglish;
    case QLocale::Spanish: return msSpanish;
    case QLocale::Finnish: return msFinnish;
    case QLocale::French: return msFrench;
    case QLocale::Italian: return msItalian;
    case QLocale::Japanese: return msJapanese;
    case QLocale::Dutch: return msDutch;
    case QLocale::Polish: return msPolish;
    case QLocale::Portuguese: return msPortuguese;
    case QLocale::Russian: return msRussian;
    case QLocale::Swedish: return msSwedish;
    case QLocale::Persian: return msFarsi;
    default: return msEnglish;
  }
}

std::mutex gLocaleLock;
std::optional<TMsgLanguage> gInjectedLanguage;

}  // namespace

const TKVMessageTable& kvMessages() { return FilledTable(); }

std::string kvmsg(TMsgLanguageWords word, TMsgLanguage language) {
  if (!ValidEntry(language, word)) return {};
  if (language == msSystem) language = KVSystemMsgLanguage();
  const TKVMessageTable& table = FilledTable();
  const std::string& text = table[language][word];
  return text.empty() ? table[msEnglish][word] : text;
}

void KVSetTranslationWord(TMsgLanguage language, TMsgLanguageWords word, const std::string& text) {
  if (ValidEntry(language, word)) FilledTable()[language][word] = text;
}

void KVSetDefaultTranslationWords() {
  for (const TKVLanguageTexts& row : kKVBuiltInTexts)
    for (size_t i = 0; i < row.count; ++i) KVSetTranslationWord(row.language, row.texts[i].word, row.texts[i].text);
}

TMsgLanguage KVMsgLanguageOfLocale(const std::string& localeName) {
  return LanguageOfLocale(QLocale(QString::fromStdString(localeName)));
}

TMsgLanguage KVSystemMsgLanguage() {
  {
    // The lock ends with this block, so the locale query below runs without it.
    std::lock_guard lock(gLocaleLock);
    if (gInjectedLanguage) return *gInjectedLanguage;
  }
  // The user's locale (LC_ALL, LC_MESSAGES, LANG) as recorded at the first request.
  static const TMsgLanguage userLanguage = LanguageOfLocale(QLocale::system());
  return userLanguage;
}

void KVSetMsgLocale(const std::string& localeName) {
  // Held while the name is resolved, so KVMsgLanguageOfLocale must not take gLocaleLock itself:
  // std::mutex is not recursive.
  std::lock_guard lock(gLocaleLock);
  if (localeName.empty())
    gInjectedLanguage.reset();
  else
    gInjectedLanguage = KVMsgLanguageOfLocale(localeName);
}
