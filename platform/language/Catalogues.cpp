/*
 * Turns the language choice into loaded translators and connects them to the program's two ways of
 * looking up a text. Load picks the language and reads the program's catalogue, with a fallback
 * where the choice names one; from then on ProgramText answers for platform::UserText. The
 * overload taking an application runs the same Load, then finds Qt's own catalogue and installs
 * whatever was loaded. The translators sit in three plain pointers without a lock, so loading has
 * to be over before other threads ask for texts.
 */
#include "platform/language/Catalogues.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>
#include <cstdlib>

#include "platform/UserText.h"

#ifndef HALVORO_CATALOGUE_RELPATH
#define HALVORO_CATALOGUE_RELPATH "../share/halvoro/translations"
#endif

namespace language {
namespace {

QString FromText(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Loaded once and kept to the end: the threads of a run read them.
QTranslator* program = nullptr;
QTranslator* english = nullptr;  // the program's fallback, when it is not English itself
QTranslator* qt = nullptr;

// Dereferences `program` unchecked, so it may be registered only once that is set. Gives an empty
// string when neither catalogue has the text.
std::string ProgramText(const char* context, const char* source) {
  QString text = program->translate(context, source);
  if (text.isEmpty() && english) text = english->translate(context, source);
  return text.toStdString();
}

QString ProgramFile(const std::string& catalogue) {
  return FromText(CatalogueFolder()) + QLatin1Char('/') + FromText(catalogue) + QStringLiteral(".qm");
}

InUse Load() {
  InUse inUse;
  // The test gets a bare name and adds the prefix itself: for "de" it looks for halvoro_de.qm.
  inUse.choice = ChooseLanguage(AskedLanguages([](const char* name) { return std::getenv(name); }),
                                [](const std::string& name) { return QFileInfo::exists(ProgramFile("halvoro_" + name)); });
  if (inUse.choice.catalogue.empty()) {
    inUse.catalogue = true;
  } else if (!program) {
    auto* translator = new QTranslator;
    if (translator->load(ProgramFile(inUse.choice.catalogue))) {
      if (!inUse.choice.fallback.empty()) {
        auto* fallback = new QTranslator;
        // A fallback that fails to load is no failure of the start; texts the main catalogue lacks
        // then come back empty.
        if (fallback->load(ProgramFile(inUse.choice.fallback)))
          english = fallback;
        else
          delete fallback;
      }
      program = translator;
      platform::UseCatalogue(ProgramText);
      inUse.catalogue = true;
    } else {
      delete translator;
    }
  } else {
    inUse.catalogue = true;
  }
  return inUse;
}

}  // namespace

std::string CatalogueFolder() {
  // The link is resolved to the real program file, so starting it through a symlink elsewhere
  // still finds the catalogues: /opt/x/bin/halvoro leads, with the default path, to
  // /opt/x/share/halvoro/translations.
  const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  const QString folder = self.isEmpty() ? QStringLiteral(".") : QFileInfo(self).absolutePath();
  return QFileInfo(folder + QStringLiteral("/" HALVORO_CATALOGUE_RELPATH)).absoluteFilePath().toStdString();
}

InUse UseLanguageOfEnvironment() { return Load(); }

InUse UseLanguageOfEnvironment(QCoreApplication& /*app*/) {
  InUse inUse = Load();
  // Qt asks the translator installed last first.
  if (english) QCoreApplication::installTranslator(english);
  // Installed after the English one, so that English is asked only for what this one lacks.
  if (program) QCoreApplication::installTranslator(program);
  if (!qt) {
    auto* translator = new QTranslator;
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const std::string& name : inUse.choice.qtCatalogues) {
      if (translator->load(FromText(name), folder)) {
        qt = translator;
        break;
      }
    }
    if (!qt) delete translator;
  }
  if (qt) inUse.qt = QCoreApplication::installTranslator(qt);
  return inUse;
}

}  // namespace language
