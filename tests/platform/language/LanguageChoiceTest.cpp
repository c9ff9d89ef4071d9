// Which language the environment asks for, and which catalogues serve it:
// the usual order of the variables, lists and locale names with codesets and
// modifiers, Chinese as the own wording, English for the rest.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/language/LanguageChoice.h"

namespace {

using Variables = std::map<std::string, std::string>;

std::vector<std::string> Asked(const Variables& variables) {
  // Answers as getenv does, with null for a name not in the map, so a case can tell unset from
  // empty. The returned pointers lead into the map, which the caller keeps alive during the call.
  return language::AskedLanguages([&](const char* name) -> const char* {
    const auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  });
}

struct AskedCase {
  const char* what;
  Variables variables;
  std::vector<std::string> asked;
};

// Codeset and modifier are cut off, so de_DE.UTF-8@euro asks for de_DE. C and POSIX ask for
// nothing, and in a LANGUAGE list C also drops what follows: de:C:fr leaves de. A LANGUAGE list
// counts even when LANG is C.UTF-8.
const AskedCase kAskedCases[] = {
    {"nothing set", {}, {}},
    {"C", {{"LANG", "C.UTF-8"}}, {}},
    {"POSIX", {{"LC_ALL", "POSIX"}}, {}},
    {"a locale name", {{"LANG", "en_US.UTF-8"}}, {"en_US"}},
    {"a locale the C library may lack", {{"LANG", "zh_CN.UTF-8"}}, {"zh_CN"}},
    {"LC_MESSAGES before LANG, without the modifier", {{"LC_MESSAGES", "de_DE.UTF-8@euro"}, {"LANG", "zh_CN.UTF-8"}}, {"de_DE"}},
    {"LC_ALL before LC_MESSAGES", {{"LC_ALL", "fr_FR.UTF-8"}, {"LC_MESSAGES", "de_DE.UTF-8"}}, {"fr_FR"}},
    {"LANGUAGE first, as a list", {{"LANGUAGE", "zh_CN:en"}, {"LANG", "C.UTF-8"}}, {"zh_CN", "en"}},
    {"an empty LANGUAGE counts as unset", {{"LANGUAGE", ""}, {"LANG", "de_AT.UTF-8"}}, {"de_AT"}},
    {"empty entries of the list", {{"LANGUAGE", ":fr::de:"}}, {"fr", "de"}},
    {"C ends the list", {{"LANGUAGE", "de:C:fr"}}, {"de"}},
    {"empty variables are passed over", {{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "ja_JP.eucJP"}}, {"ja_JP"}},
};

TEST(LanguageChoice, TheEnvironmentAsksForLanguagesInTheUsualOrder) {
  for (const AskedCase& c : kAskedCases) EXPECT_EQ(Asked(c.variables), c.asked) << c.what;
}

struct ChoiceCase {
  std::vector<std::string> asked;
  std::string language, catalogue, fallback;
  std::vector<std::string> qt;
};

// The first asked language that can be served wins: fr has no catalogue, so fr then de gives de.
// The region is dropped for the program's own catalogue but kept at the front of the Qt list, as
// de_AT gives qtbase_de_AT, then qtbase_de. Chinese other than zh_CN ends with qtbase_zh_CN. The
// text zhuang merely starts with zh and is not taken for Chinese.
const ChoiceCase kChoiceCases[] = {
    {{}, "en", "halvoro_en", "", {"qtbase_en"}},
    {{"zh_CN"}, "zh_CN", "", "", {"qtbase_zh_CN"}},
    {{"zh_TW"}, "zh_TW", "", "", {"qtbase_zh_TW", "qtbase_zh_CN"}},
    {{"zh"}, "zh", "", "", {"qtbase_zh", "qtbase_zh_CN"}},
    {{"de_AT"}, "de", "halvoro_de", "halvoro_en", {"qtbase_de_AT", "qtbase_de"}},
    {{"en_GB"}, "en", "halvoro_en", "", {"qtbase_en_GB", "qtbase_en"}},
    {{"ja_JP"}, "en", "halvoro_en", "", {"qtbase_en"}},
    {{"ja_JP", "zh_CN"}, "zh_CN", "", "", {"qtbase_zh_CN"}},
    {{"fr", "de"}, "de", "halvoro_de", "halvoro_en", {"qtbase_de"}},
    {{"zhuang"}, "en", "halvoro_en", "", {"qtbase_en"}},
};

TEST(LanguageChoice, ChineseIsTheOwnWordingAndALanguageWithoutCatalogueIsEnglish) {
  // Only these two catalogues exist here, under bare language codes, so en_GB and de_AT are served
  // only if the region is dropped.
  const auto has = [](const std::string& name) { return name == "en" || name == "de"; };
  for (const ChoiceCase& c : kChoiceCases) {
    const language::Choice choice = language::ChooseLanguage(c.asked, has);
    const std::string what = c.asked.empty() ? "none asked" : c.asked.front();
    EXPECT_EQ(choice.language, c.language) << what;
    EXPECT_EQ(choice.catalogue, c.catalogue) << what;
    EXPECT_EQ(choice.fallback, c.fallback) << what;
    EXPECT_EQ(choice.qtCatalogues, c.qt) << what;
  }
}

}  // namespace
