// The program's translations and Qt's, loaded for the language the
// environment asks for (LanguageChoice.h) and put in use: for the texts of
// every layer (platform::UserText) and, in the window, for Qt's tr() and
// Qt's own dialogs. The program's catalogues (halvoro_<language>.qm) lie in
// share/halvoro/translations beside the program's bin folder, in the build
// tree as installed; Qt's are the system's (qt6-translations-l10n).
#pragma once

#include <string>

#include "platform/language/LanguageChoice.h"

class QCoreApplication;

namespace language {

// What is in use after a start.
struct InUse {
  Choice choice;
  bool catalogue = false;  // the program's catalogue was loaded (or none was needed)
  bool qt = false;         // one of Qt's catalogues was loaded
};

// The terminal program: the program's catalogue for UserText. Call once at
// start, before other threads begin.
InUse UseLanguageOfEnvironment();
// The window: the same, and both catalogues installed in `app` for tr() and
// Qt's dialogs.
InUse UseLanguageOfEnvironment(QCoreApplication& app);

// Where the program's catalogues are looked for.
std::string CatalogueFolder();

}  // namespace language
