#include "ui/SpinEdit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>

TSpinEdit::TSpinEdit(QWidget* parent) : QSpinBox(parent), beeper_([] { QApplication::beep(); }) {
  // The value follows every keystroke, so that Enter in the field reads
  // exactly what was typed.
  setKeyboardTracking(true);
  setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
}

bool TSpinEdit::Accepts(QChar c) {
  if (c.isDigit() && c.unicode() < 128) return true;
  if (c == u'+' || c == u'-') return true;
  // The decimal separator of the application's locale, and no other.
  const QString separator = QLocale().decimalPoint();
  return !separator.isEmpty() && c == separator.front();
}

int TSpinEdit::Interpret(const QString& text, int minimum, int maximum) {
  QStringView digits(text);
  bool negative = false;
  if (!digits.isEmpty() && (digits.front() == u'+' || digits.front() == u'-')) {
    negative = digits.front() == u'-';
    digits = digits.mid(1);
  }
  if (digits.isEmpty()) return minimum;
  for (QChar c : digits) {
    if (c < u'0' || c > u'9') return minimum;
  }
  while (digits.size() > 1 && digits.front() == u'0') digits = digits.mid(1);
  // A whole number too long for any limit is beyond the far limit.
  if (digits.size() > 12) return negative ? minimum : maximum;
  long long number = digits.toLongLong();
  if (negative) number = -number;
  if (number < minimum) return minimum;
  if (number > maximum) return maximum;
  return static_cast<int>(number);
}

int TSpinEdit::Value() const { return Interpret(lineEdit()->text(), minimum(), maximum()); }

QValidator::State TSpinEdit::validate(QString& input, int&) const {
  for (QChar c : input) {
    if (!Accepts(c)) return QValidator::Invalid;
  }
  return QValidator::Acceptable;
}

int TSpinEdit::valueFromText(const QString& text) const { return Interpret(text, minimum(), maximum()); }

void TSpinEdit::keyPressEvent(QKeyEvent* event) {
  const QString typed = event->text();
  const bool command = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  if (!command && typed.size() == 1 && typed.front().isPrint() && !Accepts(typed.front())) {
    if (beeper_) beeper_();
    event->accept();
    return;
  }
  QSpinBox::keyPressEvent(event);
}

void TSpinEdit::ShowValue() {
  const QString shown = textFromValue(Value());
  if (lineEdit()->text() != shown) lineEdit()->setText(shown);
}

void TSpinEdit::focusOutEvent(QFocusEvent* event) {
  QSpinBox::focusOutEvent(event);
  ShowValue();
}

void TSpinEdit::stepBy(int steps) {
  QSpinBox::stepBy(steps);
  ShowValue();
}

// A typed number beyond a limit can always be stepped: the step starts from
// that limit.
QAbstractSpinBox::StepEnabled TSpinEdit::stepEnabled() const {
  StepEnabled enabled = QSpinBox::stepEnabled();
  if (!isReadOnly() && lineEdit()->text() != textFromValue(Value())) enabled |= StepUpEnabled | StepDownEnabled;
  return enabled;
}
