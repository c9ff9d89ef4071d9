// The results list: a list of text lines that draws each line from a layout
// made once, so that appending a line does not lay out every visible line
// anew. Long lines are cut at the right edge.
#pragma once

#include <QListWidget>

class TListBox : public QListWidget {
  Q_OBJECT

 public:
  explicit TListBox(QWidget* parent = nullptr);
};
