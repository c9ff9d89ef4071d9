// Qt's own texts (the file dialog and its buttons, the message boxes, the
// fields' context menus) in the system's language, so that they match the
// window's Chinese: the translations Qt installs (qt6-translations-l10n).
#pragma once

class QCoreApplication;

// True when Qt has a translation for the system's language and it is in use
// now; without one Qt's texts stay English.
bool InstallQtTranslations(QCoreApplication& app);
