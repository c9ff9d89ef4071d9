// The results list: a list of text lines that draws each line from a layout
// made once, so that appending a line does not lay out every visible line
// anew. Long lines are cut at the right edge. It keeps room for at least
// MinLines whole lines.
#pragma once

#include <QListWidget>

class TListBox : public QListWidget {
  Q_OBJECT

 public:
  explicit TListBox(QWidget* parent = nullptr);

  static constexpr int MinLines = 4;
  // Height of one line in the list's font and style.
  int LineHeight() const;
  QSize minimumSizeHint() const override;
};
