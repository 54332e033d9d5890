#pragma once
// The console's status label: a static text that draws itself in its own
// text and background colours and font, so a slot's result and state read at
// a glance. Text, colours and font change only through the setters here; the
// widget's palette and font are not consulted after construction.

#include <QColor>
#include <QCursor>
#include <QFont>
#include <QString>
#include <QWidget>

class QTimer;

namespace torvane::console {

class CLabel : public QWidget {
  Q_OBJECT

 public:
  // Text colour = the palette's window text, background = the button face,
  // font = the application's default font, text left-aligned and vertically
  // centred.
  explicit CLabel(QWidget* parent = nullptr);
  explicit CLabel(const QString& text, QWidget* parent = nullptr);

  void SetText(const QString& text);
  QString GetText() const { return text_; }

  void SetTextColor(const QColor& color);
  QColor GetTextColor() const { return text_color_; }

  // Takes effect with the next paint; the slot code sets the background just
  // before the text, whose setter repaints.
  void SetBkColor(const QColor& color);
  QColor GetBkColor() const { return bk_color_; }

  void SetFontBold(bool bold);  // weight 700 or 400
  // `size` is the character height in pixels: the size the status labels
  // were laid out with, whatever the screen's resolution.
  void SetFontSize(int size);
  void SetFontItalic(bool italic);
  void SetFontUnderline(bool underline);
  void SetFontName(const QString& family);

  // Qt::AlignLeft | Qt::AlignVCenter unless set; the text wraps at word
  // boundaries when it does not fit on one line.
  void SetAlignment(Qt::Alignment alignment);
  Qt::Alignment GetAlignment() const { return alignment_; }

  // A one-pixel sunken edge, and a one-pixel border line inside it.
  void SetSunken(bool sunken);
  void SetBorder(bool border);

  // Every 500 ms the text (or the background, letting the parent show
  // through) is hidden and shown again. The two modes exclude each other;
  // switching one off leaves the other alone.
  void FlashText(bool on);
  void FlashBackground(bool on);

  // A link label opens `url` (or, when it is empty, its own text) with the
  // desktop's handler on a left click, and shows the link cursor (a pointing
  // hand unless SetLinkCursor chose another).
  void SetLink(bool on, const QString& url = QString());
  void SetLinkCursor(const QCursor& cursor);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  enum class Flash { kNone, kText, kBackground };

  void SetLabelFont(const QFont& font);
  void SetFlash(Flash flash, bool on);
  void ApplyCursor();
  int FrameWidth() const;

  QString text_;
  QColor text_color_;
  QColor bk_color_;
  Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
  bool sunken_ = false;
  bool border_ = false;
  Flash flash_ = Flash::kNone;
  bool flash_hidden_ = false;  // the flashing part is in its hidden half
  QTimer* flash_timer_;
  bool link_ = false;
  QString link_url_;
  QCursor link_cursor_{Qt::PointingHandCursor};
};

}  // namespace torvane::console
