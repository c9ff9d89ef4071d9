// A number field with arrow buttons. Typing takes digits, signs and the
// decimal separator and refuses every other character with a beep. The text may
// hold any number while it is typed; the value is brought to the nearer limit
// when it is stepped, when the focus leaves the field and whenever it is read,
// and a text that is not a whole number reads as the lower limit.
#pragma once

#include <QSpinBox>
#include <functional>

class TSpinEdit : public QSpinBox {
  Q_OBJECT

 public:
  explicit TSpinEdit(QWidget* parent = nullptr);

  int MinValue() const { return minimum(); }
  int MaxValue() const { return maximum(); }
  // The field's text taken as a whole number, within the limits.
  int Value() const;

  // What a refused character sounds like (the desktop's beep by default).
  void SetBeeper(std::function<void()> beeper) { beeper_ = std::move(beeper); }

  // The text as a number within [minimum, maximum], or minimum when it is
  // not a whole number.
  static int Interpret(const QString& text, int minimum, int maximum);
  // Whether typing may put `c` into the field.
  static bool Accepts(QChar c);

 protected:
  QValidator::State validate(QString& input, int& pos) const override;
  int valueFromText(const QString& text) const override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void stepBy(int steps) override;
  StepEnabled stepEnabled() const override;

 private:
  // Shows the value in place of a text that reads as it but differs.
  void ShowValue();

  std::function<void()> beeper_;
};
