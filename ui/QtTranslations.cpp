/*
 * Hands the choice of language on and returns its qt result.
 */
#include "ui/QtTranslations.h"

#include "platform/language/Catalogues.h"

bool InstallQtTranslations(QCoreApplication& app) { return language::UseLanguageOfEnvironment(app).qt; }
