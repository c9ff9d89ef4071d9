// Which language the program speaks, from the environment alone: the usual
// order of LANGUAGE, LC_ALL, LC_MESSAGES and LANG, whichever locales the C
// library happens to have (a name it has not generated still counts).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace language {

// The value of an environment variable, or none.
using Environment = std::function<const char*(const char* name)>;

// The languages asked for, most wanted first: the entries of LANGUAGE (a
// colon-separated list), else the value of the first of LC_ALL, LC_MESSAGES
// and LANG that is set and not empty; each without its codeset and modifier
// ("de_DE.UTF-8@euro" is "de_DE"). "C" and "POSIX" ask for no language and
// end the list.
std::vector<std::string> AskedLanguages(const Environment& environment);

// The program's texts in one language, and Qt's own to go with them.
struct Choice {
  // The language the texts are in: "zh_CN" (or the Chinese one asked for)
  // for the program's own wording, else the catalogue's language ("en", "de").
  std::string language;
  // The program's catalogue to load, "halvoro_de"; empty for the own wording.
  std::string catalogue;
  // Where that catalogue lacks a text: the English one ("halvoro_en"), so that
  // a text not yet translated reads English rather than Chinese; empty for
  // English itself and for the own wording.
  std::string fallback;
  // Qt's catalogues that fit, best first ("qtbase_de_AT", "qtbase_de"); the
  // first one found is loaded.
  std::vector<std::string> qtCatalogues;
};

// The first asked language that is Chinese (the own wording) or has a
// catalogue (`hasCatalogue("de")`: whether "halvoro_de" exists), trying each
// one as asked and then without its territory; else English.
Choice ChooseLanguage(const std::vector<std::string>& asked, const std::function<bool(const std::string&)>& hasCatalogue);

}  // namespace language
