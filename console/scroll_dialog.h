#pragma once
// The console window's frame: a dialog laid out at one fixed size that the
// operator may shrink (or maximise) and then scroll, so that every control
// stays reachable on a small screen.
//
// The derived window puts its controls on content() with absolute geometry,
// then calls InitScrollDialog(). From then on every size change scrolls back
// to the origin and recomputes the scroll ranges in units of 8 pixels across
// and 4 pixels down; the scroll bars appear only while their range is not
// empty, and a size grip sits in the bottom-right corner only while nothing
// needs scrolling.
//
// The client size is the viewport: the dialog's inside less the scroll bars
// that are showing. A bar that appears shrinks the client across the other
// axis, which can call up the other bar in turn; the rule is applied until
// it settles, starting each time from no bars, so a given window size always
// gives the same ranges.

#include <QDialog>
#include <QSize>

#include "console_core/scroll_ranges.h"

class QScrollBar;
class QSizeGrip;

namespace torvane::console {

class ScrollDialog : public QDialog {
  Q_OBJECT

 public:
  // What a scroll bar asks for, the units and the grip's id: the frame's
  // arithmetic is the console's (console_core/scroll_ranges.h).
  using ScrollAction = console::ScrollAction;
  using enum console::ScrollAction;
  static constexpr int kHorizontalUnit = console::kHorizontalUnit;
  static constexpr int kVerticalUnit = console::kVerticalUnit;
  static constexpr int kHorizontalPage = console::kHorizontalPage;
  static constexpr int kSizeGripId = console::kSizeGripId;

  explicit ScrollDialog(QWidget* parent = nullptr);

  // The parent of the window's controls. It is moved, never resized, by the
  // scrolling; the derived window sizes it to hold all its controls.
  QWidget* content() const { return content_; }

  // Records the client size as the full layout size, creates the size grip
  // and turns the dialog into a resizable top-level window with minimise and
  // maximise buttons. A dialog that has not been resized yet is first given
  // the size of content(). Call it once the controls are in place.
  void InitScrollDialog();

  // A scroll bar's request, kept inside 0..maximum. The scroll bars' own
  // actions come here too.
  void OnHScroll(ScrollAction action, int thumb = 0);
  void OnVScroll(ScrollAction action, int thumb = 0);

  QSize FullLayoutSize() const { return full_size_; }
  QSize ClientSize() const;
  int HorizontalMax() const { return h_max_; }
  int VerticalMax() const { return v_max_; }
  int HorizontalPos() const { return h_pos_; }
  int VerticalPos() const { return v_pos_; }
  // Whether the grip is shown (or would be, once the window is).
  bool GripVisible() const;
  QSizeGrip* SizeGrip() const { return grip_; }  // null before InitScrollDialog

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void OnSize();
  void UpdateGrip();
  void LayOut();
  void MoveContent();
  int BarExtent() const;

  QWidget* viewport_;
  QWidget* content_;
  QScrollBar* h_bar_;
  QScrollBar* v_bar_;
  QSizeGrip* grip_ = nullptr;
  bool initialised_ = false;
  QSize full_size_;
  int h_pos_ = 0;
  int v_pos_ = 0;
  int h_max_ = 0;
  int v_max_ = 0;
  int v_page_ = 1;
};

}  // namespace torvane::console
