#pragma once
// A slot's progress bar, which also carries the slot's state as text ("DOWNLOAD
// READY", " Downloading  37%... ", "DOWNLOAD OK"): the bar fills the left part
// of the control, and the centred text changes colour where it crosses the
// bar's edge so it stays readable on both parts.

#include <QColor>
#include <QString>
#include <QWidget>

#include "console_core/progress_range.h"

namespace torvane::console {

class CTextProgressCtrl : public QWidget {
  Q_OBJECT

 public:
  // Range 0..100, position 0, step 1, text shown. Bar = the palette's
  // highlight, background = its base (the window colour of edit fields);
  // text over the background in the highlight colour, over the bar in the
  // base colour.
  explicit CTextProgressCtrl(QWidget* parent = nullptr);

  void SetBarColour(const QColor& colour);
  QColor GetBarColour() const { return bar_colour_; }
  void SetBgColour(const QColor& colour);
  QColor GetBgColour() const { return bg_colour_; }
  // The text's colour where it lies over the background part.
  void SetTextColour(const QColor& colour);
  QColor GetTextColour() const { return text_colour_; }
  // The text's colour where it lies over the bar.
  void SetTextBkColour(const QColor& colour);
  QColor GetTextBkColour() const { return text_bk_colour_; }

  void SetShowText(bool show);
  bool GetShowText() const { return show_text_; }

  // Nothing is drawn while lower >= upper. The position is cut into the new
  // range.
  void SetRange(int lower, int upper);
  void GetRange(int& lower, int& upper) const {
    lower = range_.lower();
    upper = range_.upper();
  }

  // Each returns the position before the call. Positions are cut into the
  // range, as a progress bar cannot show less than nothing or more than all.
  int SetPos(int pos);
  int GetPos() const { return range_.pos(); }
  void SetStep(int step) { range_.SetStep(step); }
  int StepIt();  // position + step
  int OffsetPos(int offset);

  // The control's own text; while it is empty the percentage is shown.
  void SetText(const QString& text);
  QString GetText() const { return text_; }

  // What the control draws over the bar: its own text, or "<n>%" with n the
  // filled share truncated to a whole percent; empty when the text is off or
  // the range is empty.
  QString ShownText() const;
  // Width in pixels of the bar part for the current size.
  int BarWidth() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool HasRange() const { return range_.HasRange(); }

  ProgressRange range_;
  bool show_text_ = true;
  QString text_;
  QColor bar_colour_;
  QColor bg_colour_;
  QColor text_colour_;
  QColor text_bk_colour_;
};

}  // namespace torvane::console
