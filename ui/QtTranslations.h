// The window in the language the environment asks for: the program's
// catalogue for its texts (tr() and the texts of the layers below), and Qt's
// own texts (the file dialog and its buttons, the message boxes, the fields'
// context menus) from the translations Qt installs (qt6-translations-l10n).
#pragma once

class QCoreApplication;

// True when Qt has a translation for the chosen language and it is in use
// now; without one Qt's texts stay English.
bool InstallQtTranslations(QCoreApplication& app);
