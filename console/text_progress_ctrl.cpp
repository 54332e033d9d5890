/*
 * Draws the progress control. ProgressRange holds the range, position and step arithmetic, and
 * every setter stores its value and asks for a repaint. paintEvent fills the bar and the remaining
 * background, then draws the shown text twice over the whole control. Each pass is clipped to one
 * part and uses that part's text colour, so the colour changes exactly at the bar's edge.
 */
#include "console/text_progress_ctrl.h"

#include <QPainter>
#include <algorithm>
#include <cstdint>
#include <limits>

namespace torvane::console {

CTextProgressCtrl::CTextProgressCtrl(QWidget* parent)
    : QWidget(parent),
      bar_colour_(palette().color(QPalette::Highlight)),
      bg_colour_(palette().color(QPalette::Base)),
      text_colour_(palette().color(QPalette::Highlight)),
      text_bk_colour_(palette().color(QPalette::Base)) {}

void CTextProgressCtrl::SetBarColour(const QColor& colour) {
  bar_colour_ = colour;
  update();
}

void CTextProgressCtrl::SetBgColour(const QColor& colour) {
  bg_colour_ = colour;
  update();
}

void CTextProgressCtrl::SetTextColour(const QColor& colour) {
  text_colour_ = colour;
  update();
}

void CTextProgressCtrl::SetTextBkColour(const QColor& colour) {
  text_bk_colour_ = colour;
  update();
}

void CTextProgressCtrl::SetShowText(bool show) {
  // An unchanged value does not trigger a repaint.
  if (show == show_text_) return;
  show_text_ = show;
  update();
}

void CTextProgressCtrl::SetRange(int lower, int upper) {
  range_.SetRange(lower, upper);
  update();
}

int CTextProgressCtrl::SetPos(int pos) {
  const int previous = range_.SetPos(pos);
  update();
  return previous;
}

// Going through OffsetPos cuts the stepped position into the range in the same way.
int CTextProgressCtrl::StepIt() { return OffsetPos(range_.step()); }

int CTextProgressCtrl::OffsetPos(int offset) {
  const int previous = range_.OffsetPos(offset);
  update();
  return previous;
}

void CTextProgressCtrl::SetText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  update();
}

QString CTextProgressCtrl::ShownText() const {
  // A control with text off or an empty range shows nothing, even when it has its own text set.
  if (!show_text_ || !HasRange()) return QString();
  if (!text_.isEmpty()) return text_;
  return QString::fromStdString(range_.PercentText());
}

int CTextProgressCtrl::BarWidth() const { return range_.FilledWidth(width()); }

// Qt's backing store is the off-screen buffer: the bar and both passes of the
// text reach the screen together, so the text never flickers.
void CTextProgressCtrl::paintEvent(QPaintEvent*) {
  // An empty range leaves the widget unpainted.
  if (!HasRange()) return;
  QPainter p(this);
  const QRect all = rect();
  const QRect bar(0, 0, BarWidth(), height());
  // The rest starts where the bar ends: a width of 200 with a 74-pixel bar leaves a 126-pixel rest
  // starting at x 74.
  const QRect rest(bar.width(), 0, width() - bar.width(), height());
  p.fillRect(bar, bar_colour_);
  p.fillRect(rest, bg_colour_);

  const QString text = ShownText();
  if (text.isEmpty()) return;
  const int flags = Qt::AlignCenter | Qt::TextSingleLine;
  p.setClipRect(bar);
  p.setPen(text_bk_colour_);
  // Both passes lay out the text over the whole rect, so the two clipped halves join into one
  // centred string.
  p.drawText(all, flags, text);
  p.setClipRect(rest);
  p.setPen(text_colour_);
  p.drawText(all, flags, text);
}

}  // namespace torvane::console
