/*
 * Implements a label that paints itself from its own fields. The setters store text, colours,
 * font, frame and flash state and ask for a repaint, and paintEvent draws the background, then the
 * optional sunken edge and border, then the wrapped text. Changes that alter the size also call
 * updateGeometry, so layouts ask sizeHint again. A 500 ms timer toggles flash_hidden_, which
 * paintEvent reads to skip either the background or the text. In link mode the label sets the link
 * cursor and opens a URL on a left-button release inside it.
 */
#include "console/CLabel/label.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QUrl>
#include <qdrawutil.h>

namespace torvane::console {
namespace {

constexpr int kFlashPeriodMs = 500;

}  // namespace

CLabel::CLabel(QWidget* parent) : CLabel(QString(), parent) {}

CLabel::CLabel(const QString& text, QWidget* parent)
    : QWidget(parent),
      text_(text),
      text_color_(palette().color(QPalette::WindowText)),
      bk_color_(palette().color(QPalette::Button)),
      flash_timer_(new QTimer(this)) {
  // Set, not inherited: a font the window gives its other controls must not
  // change the labels' look.
  QWidget::setFont(QApplication::font());
  flash_timer_->setInterval(kFlashPeriodMs);
  connect(flash_timer_, &QTimer::timeout, this, [this] {
    flash_hidden_ = !flash_hidden_;
    update();
  });
}

void CLabel::SetText(const QString& text) {
  // An unchanged text returns early, which spares a relayout and a repaint.
  if (text == text_) return;
  text_ = text;
  updateGeometry();
  update();
}

void CLabel::SetTextColor(const QColor& color) {
  text_color_ = color;
  update();
}

void CLabel::SetBkColor(const QColor& color) {
  bk_color_ = color;
  // Qt paints only from the event loop, so this is "from the next paint";
  // without it a label that nothing else repaints would never show it.
  update();
}

void CLabel::SetFontBold(bool bold) {
  QFont f = font();
  f.setWeight(bold ? QFont::Bold : QFont::Normal);
  SetLabelFont(f);
}

void CLabel::SetFontSize(int size) {
  QFont f = font();
  f.setPixelSize(size);
  SetLabelFont(f);
}

void CLabel::SetFontItalic(bool italic) {
  QFont f = font();
  f.setItalic(italic);
  SetLabelFont(f);
}

void CLabel::SetFontUnderline(bool underline) {
  QFont f = font();
  f.setUnderline(underline);
  SetLabelFont(f);
}

void CLabel::SetFontName(const QString& family) {
  QFont f = font();
  f.setFamilies({family});
  SetLabelFont(f);
}

// updateGeometry is needed because the text's measured size, and so sizeHint, changes with the
// font.
void CLabel::SetLabelFont(const QFont& font) {
  QWidget::setFont(font);
  updateGeometry();
  update();
}

void CLabel::SetAlignment(Qt::Alignment alignment) {
  alignment_ = alignment;
  update();
}

void CLabel::SetSunken(bool sunken) {
  sunken_ = sunken;
  updateGeometry();
  update();
}

void CLabel::SetBorder(bool border) {
  border_ = border;
  updateGeometry();
  update();
}

void CLabel::FlashText(bool on) { SetFlash(Flash::kText, on); }

void CLabel::FlashBackground(bool on) { SetFlash(Flash::kBackground, on); }

// Turning one mode on replaces the other. Turning off a mode that is not active returns without
// touching the timer, so FlashText(false) leaves a background flash running.
void CLabel::SetFlash(Flash flash, bool on) {
  if (on) {
    flash_ = flash;
    flash_timer_->start();
  } else if (flash_ == flash) {
    flash_ = Flash::kNone;
    flash_timer_->stop();
  } else {
    return;
  }
  // Every change starts from the shown half, so the label is never left hidden after flashing
  // stops.
  flash_hidden_ = false;
  update();
}

void CLabel::SetLink(bool on, const QString& url) {
  link_ = on;
  link_url_ = url;
  ApplyCursor();
}

void CLabel::SetLinkCursor(const QCursor& cursor) {
  link_cursor_ = cursor;
  ApplyCursor();
}

void CLabel::ApplyCursor() {
  if (link_) {
    setCursor(link_cursor_);
  } else {
    unsetCursor();
  }
}

// One pixel for each active frame: with sunken and border both set, each side loses 2 pixels, so
// sizeHint adds 4 to each dimension.
int CLabel::FrameWidth() const { return (sunken_ ? 1 : 0) + (border_ ? 1 : 0); }

QSize CLabel::sizeHint() const {
  const int frame = 2 * FrameWidth();
  // An empty text is measured as a single space, so the label keeps the height of one line.
  const QSize text = fontMetrics().size(0, text_.isEmpty() ? QStringLiteral(" ") : text_);
  return text + QSize(frame, frame);
}

void CLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QRect r = rect();
  if (!(flash_ == Flash::kBackground && flash_hidden_)) p.fillRect(r, bk_color_);
  if (sunken_) {
    qDrawShadePanel(&p, r, palette(), /*sunken=*/true, 1);
    // The frames are drawn from the outside in, and each one shrinks r by a pixel so the text
    // never overlaps them.
    r.adjust(1, 1, -1, -1);
  }
  if (border_) {
    p.setPen(palette().color(QPalette::WindowText));
    // With a one-pixel pen, drawRect covers one pixel past the right and bottom edges, hence the
    // -1 adjustment.
    p.drawRect(r.adjusted(0, 0, -1, -1));
    r.adjust(1, 1, -1, -1);
  }
  // In the hidden half of a text flash, the background and frames are still painted, so only the
  // text blinks.
  if (flash_ == Flash::kText && flash_hidden_) return;
  p.setPen(text_color_);
  p.drawText(r, static_cast<int>(alignment_) | Qt::TextWordWrap, text_);
}

void CLabel::mouseReleaseEvent(QMouseEvent* event) {
  // The release must fall inside the label, so a press that is dragged off the label opens
  // nothing.
  if (link_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    // fromUserInput accepts an address without a scheme, so the label's own text can serve as the
    // address.
    QDesktopServices::openUrl(QUrl::fromUserInput(link_url_.isEmpty() ? text_ : link_url_));
    event->accept();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

}  // namespace torvane::console
