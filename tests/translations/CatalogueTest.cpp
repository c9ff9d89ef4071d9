// What every catalogue must hold: in the English one a translation of every
// text that is not English already (a source with Chinese characters or
// punctuation),
// and in each one translations that keep the placeholders (%1 to %9) and the
// mnemonic (&T) of their source.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>

namespace {

// One message element of a .ts file, flattened together with the name of the context around it.
struct Message {
  QString context, source, translation;
  bool finished = false;
};

// Reads the catalogue in one forward pass. *error is written only on failure, so it must come in
// empty, and callers check it before they use the list, which may be partial.
std::vector<Message> MessagesOf(const QString& path, QString* error) {
  std::vector<Message> messages;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    *error = file.errorString();
    return messages;
  }
  QXmlStreamReader xml(&file);
  QString context;
  Message message;
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement()) continue;
    if (xml.name() == QLatin1String("name")) {
      // The name stays in force for the messages that follow, until the next name element replaces
      // it.
      context = xml.readElementText();
    } else if (xml.name() == QLatin1String("message")) {
      // Starts afresh, so no source or translation carries over from the message before.
      message = Message{context, {}, {}, false};
    } else if (xml.name() == QLatin1String("source")) {
      message.source = xml.readElementText();
    } else if (xml.name() == QLatin1String("translation")) {
      const QString type = xml.attributes().value(QLatin1String("type")).toString();
      message.translation = xml.readElementText();
      // Any type attribute, such as "unfinished" or "vanished", or an empty text makes the message
      // not finished.
      message.finished = type.isEmpty() && !message.translation.isEmpty();
      // The message is stored here, so its source must come before its translation in the file.
      messages.push_back(message);
    }
  }
  // Malformed XML ends the loop too, since atEnd() turns true on an error; only this check tells
  // it from a normal end.
  if (xml.hasError()) *error = xml.errorString();
  return messages;
}

// Han characters, CJK punctuation and the full-width forms (，：).
bool HasChinese(const QString& text) {
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if ((u >= 0x2E80 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFF00 && u <= 0xFFEF)) return true;
  }
  return false;
}

// A set, so order and repeats don't count: "%2: %1, %1" gives {%1, %2}.
QSet<QString> Placeholders(const QString& text) {
  QSet<QString> found;
  for (const QRegularExpressionMatch& m : QRegularExpression(QStringLiteral("%[1-9]")).globalMatch(text))
    found.insert(m.captured());
  return found;
}

// The mnemonics: "&" before a letter or digit ("&&" is a plain sign &).
int Mnemonics(const QString& text) {
  int count = 0;
  // Stopping one short keeps text[i + 1] in range; a trailing "&" or an empty text counts nothing.
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != QLatin1Char('&')) continue;
    if (text[i + 1] == QLatin1Char('&')) {
      // Steps over the second "&" as well; otherwise "A&&B" would count as a mnemonic on B.
      ++i;
      continue;
    }
    if (text[i + 1].isLetterOrNumber()) ++count;
  }
  return count;
}

// Bare file names without the directory, so callers put the path in front. A missing directory
// gives an empty list.
QStringList Catalogues() {
  return QDir(QStringLiteral(HALVORO_CATALOGUE_SOURCES)).entryList({QStringLiteral("halvoro_*.ts")}, QDir::Files);
}

QString Where(const Message& m) { return m.context + QStringLiteral(": ") + m.source.left(60); }

}  // namespace

TEST(Catalogues, TheEnglishOneTranslatesEveryTextThatIsNotEnglishAlready) {
  ASSERT_TRUE(Catalogues().contains(QStringLiteral("halvoro_en.ts")));
  QString error;
  const std::vector<Message> messages =
      MessagesOf(QStringLiteral(HALVORO_CATALOGUE_SOURCES "/halvoro_en.ts"), &error);
  ASSERT_TRUE(error.isEmpty()) << error.toStdString();
  ASSERT_FALSE(messages.empty());
  int translated = 0;
  for (const Message& m : messages) {
    if (!HasChinese(m.source)) continue;
    EXPECT_TRUE(m.finished) << "no English text for " << Where(m).toStdString();
    EXPECT_FALSE(HasChinese(m.translation)) << "not English: " << m.translation.toStdString();
    ++translated;
  }
  // Guards against passing with hardly anything checked: at least 101 Chinese sources must have
  // been seen.
  EXPECT_GT(translated, 100);
}

TEST(Catalogues, TranslationsKeepTheirSourcesPlaceholdersAndMnemonics) {
  const QStringList catalogues = Catalogues();
  ASSERT_FALSE(catalogues.isEmpty());
  for (const QString& name : catalogues) {
    QString error;
    const std::vector<Message> messages = MessagesOf(QStringLiteral(HALVORO_CATALOGUE_SOURCES "/") + name, &error);
    ASSERT_TRUE(error.isEmpty()) << name.toStdString() << ": " << error.toStdString();
    for (const Message& m : messages) {
      // Unfinished entries may be empty or half done, so they are not compared.
      if (!m.finished) continue;
      EXPECT_EQ(Placeholders(m.translation), Placeholders(m.source))
          << name.toStdString() << ", " << Where(m).toStdString() << " -> " << m.translation.toStdString();
      // Only the number is compared, so the letter may differ: "文件(&F)" and "&Datei" both give 1.
      EXPECT_EQ(Mnemonics(m.translation), Mnemonics(m.source))
          << name.toStdString() << ", " << Where(m).toStdString() << " -> " << m.translation.toStdString();
    }
  }
}
