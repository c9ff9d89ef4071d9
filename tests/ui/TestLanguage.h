// The language of the window under test: the one the test's environment
// asks for, chosen as the program chooses it (Chinese, the program's own
// wording, under ctest; English where a test sets LANG=C.UTF-8), and what
// the window then says.
#pragma once

#include <QCoreApplication>
#include <QString>

#include "platform/language/Catalogues.h"

namespace uitest {

inline bool& InEnglish() {
  static bool english = false;
  return english;
}

// Puts the catalogues of the environment's language in use; once, at the start.
inline void UseLanguageOfTest() {
  InEnglish() = language::UseLanguageOfEnvironment(*QCoreApplication::instance()).choice.language == "en";
}

// What the window says in its language.
inline QString Said(const char* chinese, const char* english) {
  return QString::fromUtf8(InEnglish() ? english : chinese);
}

// Pictures of the English window carry "-en" after their name.
inline QString PictureName(const QString& name) { return InEnglish() ? name + QStringLiteral("-en") : name; }

}  // namespace uitest
