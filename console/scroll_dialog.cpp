/*
 * Implements the scrolling frame. Each scroll bar action is mapped to a ScrollAction and handled
 * by OnHScroll or OnVScroll, which choose the new position with ScrollTarget and move content() by
 * that many units. After InitScrollDialog, every resize resets both positions to zero and
 * recomputes the ranges with ComputeScrollRanges. It then shows or hides the bars, lays out the
 * viewport and bars around the client size, and places the size grip. Before initialisation a
 * resize only lays out the viewport and bars, and UpdateGrip is never reached while grip_ is still
 * null.
 */
#include "console/scroll_dialog.h"

#include <QEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSizeGrip>
#include <QStyle>
#include <algorithm>

#include "console/control_id.h"

namespace torvane::console {
namespace {

// Any other action, including a drag of the thumb, is treated as thumb tracking, with the slider's
// position passed as the thumb.
ScrollDialog::ScrollAction ActionOf(int slider_action) {
  switch (slider_action) {
    case QAbstractSlider::SliderSingleStepSub: return ScrollDialog::kLineLeft;
    case QAbstractSlider::SliderSingleStepAdd: return ScrollDialog::kLineRight;
    case QAbstractSlider::SliderPageStepSub: return ScrollDialog::kPageLeft;
    case QAbstractSlider::SliderPageStepAdd: return ScrollDialog::kPageRight;
    case QAbstractSlider::SliderToMinimum: return ScrollDialog::kLeftEnd;
    case QAbstractSlider::SliderToMaximum: return ScrollDialog::kRightEnd;
    default: return ScrollDialog::kThumbTrack;
  }
}

}  // namespace

ScrollDialog::ScrollDialog(QWidget* parent)
    : QDialog(parent),
      viewport_(new QWidget(this)),
      content_(new QWidget(viewport_)),
      h_bar_(new QScrollBar(Qt::Horizontal, this)),
      v_bar_(new QScrollBar(Qt::Vertical, this)) {
  h_bar_->hide();
  v_bar_->hide();
  // Empty ranges until the first OnSize sets the real maxima.
  h_bar_->setRange(0, 0);
  v_bar_->setRange(0, 0);
  h_bar_->setPageStep(kHorizontalPage);
  // The bar's own step is only a proposal: the position it ends on is the
  // one the scroll rule chose, set while Qt still lets an action be changed.
  connect(h_bar_, &QAbstractSlider::actionTriggered, this, [this](int action) {
    if (action == QAbstractSlider::SliderNoAction) return;
    OnHScroll(ActionOf(action), h_bar_->sliderPosition());
    // When the rule keeps the position, OnHScroll returns early and this puts the slider back
    // where it was.
    h_bar_->setSliderPosition(h_pos_);
  });
  connect(v_bar_, &QAbstractSlider::actionTriggered, this, [this](int action) {
    if (action == QAbstractSlider::SliderNoAction) return;
    OnVScroll(ActionOf(action), v_bar_->sliderPosition());
    v_bar_->setSliderPosition(v_pos_);
  });
}

void ScrollDialog::InitScrollDialog() {
  if (!testAttribute(Qt::WA_Resized)) resize(content_->size());
  h_pos_ = 0;
  v_pos_ = 0;
  // On the first call both bars are still hidden, so this is the whole dialog size, the size that
  // later ranges measure shrinkage against.
  full_size_ = ClientSize();
  initialised_ = true;

  // The grip is made only once, so calling InitScrollDialog again reuses it.
  if (grip_ == nullptr) {
    grip_ = new QSizeGrip(this);
    SetControlId(grip_, kSizeGripId);
    // One bar thick each way, so it fills the corner where the two bars would meet.
    grip_->resize(BarExtent(), BarExtent());
  }

  const bool was_visible = isVisible();
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  // A change of window flags hides the window.
  if (was_visible) show();
  OnSize();
}

QSize ScrollDialog::ClientSize() const {
  // isVisibleTo(this) is used instead of isVisible so the result holds before the dialog itself is
  // shown.
  return size() - QSize(v_bar_->isVisibleTo(this) ? BarExtent() : 0,
                        h_bar_->isVisibleTo(this) ? BarExtent() : 0);
}

bool ScrollDialog::GripVisible() const { return grip_ != nullptr && grip_->isVisibleTo(this); }

int ScrollDialog::BarExtent() const { return style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this); }

void ScrollDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // OnSize ends in UpdateGrip, which needs the grip that InitScrollDialog creates.
  if (initialised_) {
    OnSize();
  } else {
    LayOut();
  }
}

void ScrollDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // Qt may report the maximised state after the size that goes with it.
  if (initialised_ && event->type() == QEvent::WindowStateChange) UpdateGrip();
}

void ScrollDialog::OnSize() {
  h_pos_ = 0;
  v_pos_ = 0;
  // The rule gets the whole dialog size, not the client size, and decides from it which bars are
  // needed.
  const ScrollRanges ranges = ComputeScrollRanges(ScrollExtent{full_size_.width(), full_size_.height()},
                                                  ScrollExtent{width(), height()}, BarExtent(), BarExtent(),
                                                  isMaximized());
  h_max_ = ranges.h_max;
  v_max_ = ranges.v_max;
  v_page_ = ranges.v_page;
  const bool h_shown = ranges.h_bar;
  const bool v_shown = ranges.v_bar;

  h_bar_->setRange(0, h_max_);
  h_bar_->setValue(h_pos_);
  v_bar_->setRange(0, v_max_);
  v_bar_->setPageStep(v_page_);
  v_bar_->setValue(v_pos_);
  h_bar_->setVisible(h_shown);
  v_bar_->setVisible(v_shown);
  LayOut();
  UpdateGrip();
}

void ScrollDialog::UpdateGrip() {
  const bool maximised = isMaximized();
  // Shown only when neither axis scrolls: with h_max_ 0 and v_max_ 3 the grip is hidden.
  grip_->setVisible(h_max_ < 1 && v_max_ < 1 && !maximised);
  if (!maximised) {
    const QSize client = ClientSize();
    grip_->move(client.width() - grip_->width(), client.height() - grip_->height());
    // Keeps the grip above the viewport and its content, which share the same corner.
    grip_->raise();
  }
}

void ScrollDialog::LayOut() {
  const QSize client = ClientSize();
  viewport_->setGeometry(0, 0, client.width(), client.height());
  // With the horizontal bar hidden, the client height equals height(), so the bar gets a zero-high
  // strip.
  h_bar_->setGeometry(0, client.height(), client.width(), height() - client.height());
  v_bar_->setGeometry(client.width(), 0, width() - client.width(), client.height());
  MoveContent();
}

// Positions are in units of 8 pixels across and 4 down: h_pos_ 3 and v_pos_ 5 move the content 24
// pixels left and 20 pixels up.
void ScrollDialog::MoveContent() { content_->move(-h_pos_ * kHorizontalUnit, -v_pos_ * kVerticalUnit); }

void ScrollDialog::OnHScroll(ScrollAction action, int thumb) {
  // The horizontal page is fixed, while the vertical one comes from the last range computation.
  const int target = ScrollTarget(action, thumb, h_pos_, h_max_, kHorizontalPage);
  if (target == h_pos_) return;
  h_pos_ = target;
  MoveContent();
  h_bar_->setValue(h_pos_);
}

void ScrollDialog::OnVScroll(ScrollAction action, int thumb) {
  const int target = ScrollTarget(action, thumb, v_pos_, v_max_, v_page_);
  if (target == v_pos_) return;
  v_pos_ = target;
  MoveContent();
  v_bar_->setValue(v_pos_);
}

}  // namespace torvane::console
