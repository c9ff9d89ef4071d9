/*
 * Works out the language in two steps that touch neither the environment nor the disk themselves:
 * both are reached through functions the caller passes in. AskedLanguages makes an ordered list of
 * wishes from the variables, and ChooseLanguage walks that list until one can be met. The order of
 * the list carries through to the result, including the order of Qt's catalogues.
 */
#include "platform/language/LanguageChoice.h"

namespace language {
namespace {

// "de_DE.UTF-8@euro" -> "de_DE".
std::string WithoutCodesetAndModifier(const std::string& locale) {
  return locale.substr(0, locale.find_first_of(".@"));
}

bool NoLanguage(const std::string& locale) { return locale.empty() || locale == "C" || locale == "POSIX"; }

// The underscore is part of the prefix, so a longer code that merely begins with "zh" does not
// count as Chinese.
bool Chinese(const std::string& language) { return language == "zh" || language.rfind("zh_", 0) == 0; }

// "de_AT" -> {"de_AT", "de"}; "de" -> {"de"}.
std::vector<std::string> AsAskedAndWithoutTerritory(const std::string& language) {
  std::vector<std::string> names{language};
  if (std::size_t underscore = language.find('_'); underscore != std::string::npos)
    names.push_back(language.substr(0, underscore));
  return names;
}

std::vector<std::string> QtCataloguesOf(const std::vector<std::string>& names) {
  std::vector<std::string> catalogues;
  for (const std::string& name : names) catalogues.push_back("qtbase_" + name);
  return catalogues;
}

}  // namespace

std::vector<std::string> AskedLanguages(const Environment& environment) {
  auto value = [&](const char* name) -> std::string {
    const char* text = environment(name);
    return text != nullptr ? text : "";
  };
  std::vector<std::string> entries;
  if (std::string list = value("LANGUAGE"); !list.empty()) {
    // Empty parts are skipped: "de::en" gives "de" from 0 to 2, nothing at 3, then "en" from 4 to
    // 6, and start 7 ends the loop.
    for (std::size_t start = 0; start <= list.size();) {
      std::size_t colon = list.find(':', start);
      if (colon == std::string::npos) colon = list.size();
      if (colon > start) entries.push_back(list.substr(start, colon - start));
      start = colon + 1;
    }
  } else {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      if (std::string locale = value(name); !locale.empty()) {
        entries.push_back(locale);
        break;
      }
    }
  }
  std::vector<std::string> asked;
  for (const std::string& entry : entries) {
    std::string language = WithoutCodesetAndModifier(entry);
    // Stops rather than skips: "de:C:fr" asks for "de" alone, and LC_ALL=C asks for nothing even
    // when LANG names a language.
    if (NoLanguage(language)) break;
    asked.push_back(language);
  }
  return asked;
}

Choice ChooseLanguage(const std::vector<std::string>& asked,
                      const std::function<bool(const std::string&)>& hasCatalogue) {
  for (const std::string& language : asked) {
    if (Chinese(language)) {
      // Qt has its texts for the mainland and Taiwan; any other Chinese takes the first.
      std::vector<std::string> qt{"qtbase_" + language};
      if (language != "zh_CN") qt.push_back("qtbase_zh_CN");
      // Returns without asking hasCatalogue, since the own wording needs no file; "zh_TW" gets
      // qtbase_zh_TW, then qtbase_zh_CN.
      return {language, "", "", qt};
    }
    // With only halvoro_de present, "de_AT" fails the first test and passes the second, giving
    // "de" with halvoro_en as fallback. Qt's list still holds both names, as Qt may have the
    // closer one.
    const std::vector<std::string> names = AsAskedAndWithoutTerritory(language);
    for (const std::string& name : names)
      if (hasCatalogue(name)) return {name, "halvoro_" + name, name == "en" ? "" : "halvoro_en", QtCataloguesOf(names)};
  }
  // Not tested with hasCatalogue, so the caller must be ready for this catalogue to be absent.
  return {"en", "halvoro_en", "", {"qtbase_en"}};
}

}  // namespace language
