// The console's display widgets: what they paint, checked pixel by pixel on
// grabbed images, and the scrolling frame's ranges and actions.

#include <QApplication>
#include <QDesktopServices>
#include <QScrollBar>
#include <QSizeGrip>
#include <QStyle>
#include <QtTest>

#include "console/CLabel/label.h"
#include "console/scroll_dialog.h"
#include "console/text_progress_ctrl.h"

using torvane::console::CLabel;
using torvane::console::CTextProgressCtrl;
using torvane::console::ScrollDialog;

namespace {

// Text drawn without antialiasing has only the pen's colour, so every pixel
// of a grab is one of the colours the widget was given.
QFont PlainFont(int pixels) {
  // Starts from the application font so that only the pixel size and antialiasing differ from what
  // the widgets would get anyway. A size in pixels keeps the glyph height the same whatever the
  // screen's point-to-pixel conversion is.
  QFont font = QApplication::font();
  font.setPixelSize(pixels);
  // Without antialiasing there are no blended edge pixels. The pixel-by-pixel checks below rely on
  // every pixel being exactly one of the given colours.
  font.setStyleStrategy(QFont::NoAntialias);
  return font;
}

// Converting to RGB32 makes pixel() return 0xffRRGGBB whatever format the grab came in. That is
// the form QColor::rgb() gives, so the two compare directly.
QImage Grab(QWidget& widget) { return widget.grab().toImage().convertToFormat(QImage::Format_RGB32); }

// Scans every row and column and stops at the first exact match. An empty image gives false.
bool Contains(const QImage& image, const QColor& colour) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) == colour.rgb()) return true;
    }
  }
  return false;
}

// A parent whose own background is the one colour no widget here uses.
class Backdrop : public QWidget {
 public:
  // Magenta. Any pixel of this colour in a grab of the backdrop is one that no child widget
  // painted over.
  static inline const QColor kColour{255, 0, 255};
  Backdrop() {
    QPalette p = palette();
    p.setColor(QPalette::Window, kColour);
    setPalette(p);
    // With auto-fill on, the Window colour is painted behind the children. Every pixel a child
    // leaves alone then shows kColour.
    setAutoFillBackground(true);
    // Leaves a margin around the 200 x 30 children placed at (10,10) or (20,10). For example, 20 +
    // 200 = 220 stays inside 240 and 10 + 30 = 40 inside 50.
    resize(240, 50);
  }
};

// Searches all descendants, since findChildren recurses by default, and returns the first bar of
// the asked orientation. Returns nullptr if there is none, so the callers assume both bars exist.
QScrollBar* Bar(const ScrollDialog& dialog, Qt::Orientation orientation) {
  for (QScrollBar* bar : dialog.findChildren<QScrollBar*>()) {
    if (bar->orientation() == orientation) return bar;
  }
  return nullptr;
}

// A console-like frame: laid out at 400 x 300, then shown.
struct ScrollFixture {
  // The size of the laid-out content. Client sizes, maxima and positions in the scroll tests are
  // all measured against it.
  static inline const QSize kFull{400, 300};
  ScrollDialog dialog;

  // The content is sized before InitScrollDialog. The maxima test then expects FullLayoutSize() to
  // equal kFull.
  ScrollFixture() {
    dialog.content()->resize(kFull);
    dialog.InitScrollDialog();
    dialog.show();
  }

  // Resizes the window so that its client (the viewport beside the bars that
  // are expected to show) falls `short_by` pixels short of the full layout.
  bool ShrinkClient(QSize short_by, bool h_bar, bool v_bar) {
    // The thickness of one scroll bar in this style. It is added back for each bar expected to
    // show, so the viewport beside the bars comes out exactly kFull - short_by. With an extent of
    // 16, short_by (107,63) and both bars, the window becomes 309 x 253 and the client 293 x 237.
    const int extent = dialog.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &dialog);
    const QSize size = kFull - short_by + QSize(v_bar ? extent : 0, h_bar ? extent : 0);
    dialog.resize(size);
    // A resize can reach the window later than the call. This waits for it and gives false if the
    // size has not taken within qWaitFor's default 5 seconds.
    return QTest::qWaitFor([&] { return dialog.size() == size; });
  }
};

// Target for QDesktopServices::setUrlHandler, which calls the handler by its method name. That is
// why Open is a slot.
class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  // Every URL handed to Open, in the order received.
  QList<QUrl> urls;

 public slots:
  void Open(const QUrl& url) { urls << url; }
};

}  // namespace

// Each _data function supplies the rows for the test slot of the same name.
class WidgetsTest : public QObject {
  Q_OBJECT

 private slots:
  void Defaults();

  void ProgressPaintsBarAndSplitText_data();
  void ProgressPaintsBarAndSplitText();
  void ProgressWithEmptyRangePaintsNothing_data();
  void ProgressWithEmptyRangePaintsNothing();
  void ProgressPositionsReturnThePreviousOne();

  void LabelPaintsItsColours();
  void LabelFlashes_data();
  void LabelFlashes();
  void LabelLinkOpensOnClick_data();
  void LabelLinkOpensOnClick();

  void ScrollMaximaFollowTheClientSize_data();
  void ScrollMaximaFollowTheClientSize();
  void ScrollGripHiddenWhileMaximised();
  void ScrollActionsStayInRange_data();
  void ScrollActionsStayInRange();
  void ScrollBarsAndResizeGoThroughTheRule();
};

// Colours never set come from the application palette. The label uses WindowText on Button; the
// progress bar uses Highlight on Base, both for the bar and for its text. The range starts at
// 0..100 with text shown, so a new bar reads "0%".
void WidgetsTest::Defaults() {
  const QPalette palette = QApplication::palette();
  CLabel label;
  QCOMPARE(label.GetTextColor(), palette.color(QPalette::WindowText));
  QCOMPARE(label.GetBkColor(), palette.color(QPalette::Button));
  QCOMPARE(label.font(), QApplication::font());

  CTextProgressCtrl bar;
  QCOMPARE(bar.GetBarColour(), palette.color(QPalette::Highlight));
  QCOMPARE(bar.GetBgColour(), palette.color(QPalette::Base));
  QCOMPARE(bar.GetTextColour(), palette.color(QPalette::Highlight));
  QCOMPARE(bar.GetTextBkColour(), palette.color(QPalette::Base));
  // Starting at -1 makes a GetRange that writes nothing fail the comparisons.
  int lower = -1, upper = -1;
  bar.GetRange(lower, upper);
  QCOMPARE(lower, 0);
  QCOMPARE(upper, 100);
  QVERIFY(bar.GetShowText());
  QCOMPARE(bar.ShownText(), QStringLiteral("0%"));
}

void WidgetsTest::ProgressPaintsBarAndSplitText_data() {
  QTest::addColumn<int>("lower");
  QTest::addColumn<int>("upper");
  QTest::addColumn<int>("pos");
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("show");
  QTest::addColumn<QString>("shown");
  // The first column that belongs to the background: 200 * (pos - lower) / (upper - lower),
  // truncated. For example, 37 of 0..100 gives 74, and 1 of 0..3 gives 66.67, cut to 66, while the
  // text is likewise cut to 33%.
  QTest::addColumn<int>("split");  // of the 200 pixels wide control
  // Whether pixels of the text-over-bar colour appear left of the split; textOnBg asks the same
  // for the text-over-background colour right of it.
  QTest::addColumn<bool>("textOnBar");
  QTest::addColumn<bool>("textOnBg");

  QTest::newRow("37 of 0..100") << 0 << 100 << 37 << "" << true << "37%" << 74 << false << true;
  // 0.29 * 100 in double arithmetic is slightly below 29, so a computation through a fraction
  // would truncate this row to 28.
  QTest::newRow("29 of 0..100, not 28") << 0 << 100 << 29 << "" << true << "29%" << 58 << false << true;
  QTest::newRow("1 of 0..3 truncates") << 0 << 3 << 1 << "" << true << "33%" << 66 << false << true;
  // Position 0 is halfway through -50..50, so the split is at 100. The centred text straddles it
  // and shows in both colours.
  QTest::newRow("middle of -50..50") << -50 << 50 << 0 << "" << true << "50%" << 100 << true << true;
  // The bar fills all 200 columns, so only the text-over-bar colour can appear and none of the
  // background text.
  QTest::newRow("full") << 0 << 100 << 100 << "" << true << "100%" << 200 << true << false;
  // Own text is shown exactly as given, spaces included, instead of the percentage.
  QTest::newRow("own text replaces the percentage")
      << 0 << 100 << 50 << " Downloading  50%... " << true << " Downloading  50%... " << 100 << true << true;
  // With text off, ShownText is empty and no text pixels appear, even though text was set.
  QTest::newRow("text off") << 0 << 100 << 50 << "DOWNLOAD OK" << false << "" << 100 << false << false;
}

void WidgetsTest::ProgressPaintsBarAndSplitText() {
  QFETCH(int, lower);
  QFETCH(int, upper);
  QFETCH(int, pos);
  QFETCH(QString, text);
  QFETCH(bool, show);
  QFETCH(QString, shown);
  QFETCH(int, split);
  QFETCH(bool, textOnBar);
  QFETCH(bool, textOnBg);

  // Four distinct colours let each pixel be assigned to one part. Going by the checks below,
  // SetTextBkColour gives the colour of text over the filled bar, and SetTextColour the colour of
  // text over the empty background.
  const QColor bar_colour(0, 0, 128), bg_colour(212, 208, 200);
  const QColor text_on_bar(255, 255, 255), text_on_bg(0, 128, 0);
  CTextProgressCtrl bar;
  bar.setFont(PlainFont(14));
  bar.resize(200, 30);
  bar.SetBarColour(bar_colour);
  bar.SetBgColour(bg_colour);
  bar.SetTextBkColour(text_on_bar);
  bar.SetTextColour(text_on_bg);
  bar.SetRange(lower, upper);
  bar.SetPos(pos);
  bar.SetText(text);
  bar.SetShowText(show);

  QCOMPARE(bar.ShownText(), shown);
  const QImage image = Grab(bar);
  QCOMPARE(image.size(), QSize(200, 30));
  bool seen_on_bar = false, seen_on_bg = false;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      // Left of the split only the bar colour or its text colour may appear, and right of it only
      // the background colour or its text colour. This also proves that the bar part fills the
      // whole height.
      if (x < split) {
        seen_on_bar |= pixel == text_on_bar.rgb();
        QVERIFY2(pixel == bar_colour.rgb() || pixel == text_on_bar.rgb(), qPrintable(QStringLiteral("bar part at %1,%2").arg(x).arg(y)));
      } else {
        seen_on_bg |= pixel == text_on_bg.rgb();
        QVERIFY2(pixel == bg_colour.rgb() || pixel == text_on_bg.rgb(), qPrintable(QStringLiteral("background part at %1,%2").arg(x).arg(y)));
      }
    }
  }
  // The seen flags check that the text really lands on the expected sides, not only that no stray
  // colour appears.
  QCOMPARE(seen_on_bar, textOnBar);
  QCOMPARE(seen_on_bg, textOnBg);
}

void WidgetsTest::ProgressWithEmptyRangePaintsNothing_data() {
  QTest::addColumn<int>("lower");
  QTest::addColumn<int>("upper");
  // Both rows leave the range with no width: one with equal ends, one with the ends reversed.
  QTest::newRow("minimum equal to maximum") << 50 << 50;
  QTest::newRow("minimum above maximum") << 60 << 40;
}

// Every pixel of the backdrop must stay magenta. With an empty range the bar paints neither bar,
// nor background, nor text, and ShownText is empty although text was set.
void WidgetsTest::ProgressWithEmptyRangePaintsNothing() {
  QFETCH(int, lower);
  QFETCH(int, upper);
  Backdrop backdrop;
  CTextProgressCtrl bar(&backdrop);
  // Placed inside the 240 x 50 backdrop with a margin on every side, so the whole grab can be
  // checked.
  bar.setGeometry(20, 10, 200, 30);
  bar.SetBarColour(Qt::blue);
  bar.SetBgColour(Qt::white);
  bar.SetRange(lower, upper);
  bar.SetPos(50);
  bar.SetText(QStringLiteral("DOWNLOAD OK"));

  QCOMPARE(bar.ShownText(), QString());
  const QImage image = Grab(backdrop);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      QVERIFY2(image.pixel(x, y) == Backdrop::kColour.rgb(), qPrintable(QStringLiteral("at %1,%2").arg(x).arg(y)));
    }
  }
}

// The arithmetic is the range's (tests/console_core/progress_range_test.cpp):
// here only that every move of the widget reaches it.
void WidgetsTest::ProgressPositionsReturnThePreviousOne() {
  // Each move returns the position before it. SetPos(37) from 0 returns 0; OffsetPos(-10) returns
  // 37 and leaves 27; StepIt with a step of 30 returns 27 and leaves 57. Shrinking the range to
  // 0..40 then pulls 57 down to 40.
  CTextProgressCtrl bar;
  QCOMPARE(bar.SetPos(37), 0);
  QCOMPARE(bar.OffsetPos(-10), 37);
  bar.SetStep(30);
  QCOMPARE(bar.StepIt(), 27);
  QCOMPARE(bar.GetPos(), 57);
  bar.SetRange(0, 40);
  QCOMPARE(bar.GetPos(), 40);
}

// Before SetBkColor, the corner pixel is the palette's Button colour, while the text already shows
// in the colour just set.
void WidgetsTest::LabelPaintsItsColours() {
  CLabel label(QStringLiteral("DOWNLOADER READY"));
  label.setFont(PlainFont(14));
  label.resize(200, 30);
  label.SetTextColor(QColor(128, 255, 255));
  QImage image = Grab(label);
  QCOMPARE(QColor(image.pixel(1, 1)), QApplication::palette().color(QPalette::Button));
  QVERIFY(Contains(image, QColor(128, 255, 255)));

  // After SetBkColor, both opposite corners, (1,1) and (199,29), are red, so the background covers
  // the whole 200 x 30 rectangle.
  label.SetBkColor(Qt::red);
  image = Grab(label);
  QCOMPARE(QColor(image.pixel(1, 1)), QColor(Qt::red));
  QCOMPARE(QColor(image.pixel(199, 29)), QColor(Qt::red));
  QVERIFY(Contains(image, QColor(128, 255, 255)));
}

void WidgetsTest::LabelFlashes_data() {
  QTest::addColumn<bool>("background");
  QTest::newRow("text") << false;
  QTest::newRow("background") << true;
}

// The row chooses which colour flashes. That colour must vanish from the grab and come back, while
// the other colour stays visible throughout.
void WidgetsTest::LabelFlashes() {
  QFETCH(bool, background);
  const QColor text(0, 0, 200), bk(0, 64, 128);
  const QColor flashing = background ? bk : text;
  const QColor steady = background ? text : bk;
  Backdrop backdrop;
  CLabel label(QStringLiteral("WAIT FOR OTHER D/L!"), &backdrop);
  label.setFont(PlainFont(14));
  label.setGeometry(10, 10, 200, 30);
  label.SetTextColor(text);
  label.SetBkColor(bk);
  // Before any flashing, the colour under test is visible.
  QVERIFY(Contains(Grab(backdrop), flashing));

  background ? label.FlashBackground(true) : label.FlashText(true);
  // Five seconds bounds each blink phase, so a widget that never blinks fails instead of hanging.
  QTRY_VERIFY_WITH_TIMEOUT(!Contains(Grab(backdrop), flashing), 5000);
  QVERIFY(Contains(Grab(backdrop), steady));
  QTRY_VERIFY_WITH_TIMEOUT(Contains(Grab(backdrop), flashing), 5000);

  // Switching the other mode off leaves this one flashing; its own switch
  // ends it shown.
  background ? label.FlashText(false) : label.FlashBackground(false);
  // The colour disappears again after the other mode was switched off, so this mode is still
  // flashing.
  QTRY_VERIFY_WITH_TIMEOUT(!Contains(Grab(backdrop), flashing), 5000);
  // The check just before left the colour hidden. Its showing at once afterwards proves that
  // switching off restores it. The second check 700 ms later proves that it stays shown.
  background ? label.FlashBackground(false) : label.FlashText(false);
  QVERIFY(Contains(Grab(backdrop), flashing));
  QTest::qWait(700);
  QVERIFY(Contains(Grab(backdrop), flashing));
}

void WidgetsTest::LabelLinkOpensOnClick_data() {
  QTest::addColumn<bool>("link");
  QTest::addColumn<QString>("url");
  QTest::addColumn<QString>("text");
  // An empty value means the click must open no URL at all.
  QTest::addColumn<QString>("opened");  // empty: nothing

  // A link opens its own URL; with an empty URL the label's text is opened instead; a label that
  // is not a link opens nothing, even with a URL given.
  QTest::newRow("its link") << true << "torvane://result" << "DOWNLOAD OK" << "torvane://result";
  QTest::newRow("its text when no link is given") << true << "" << "torvane://text" << "torvane://text";
  QTest::newRow("not a link") << false << "torvane://result" << "torvane://text" << "";
}

void WidgetsTest::LabelLinkOpensOnClick() {
  QFETCH(bool, link);
  QFETCH(QString, url);
  QFETCH(QString, text);
  QFETCH(QString, opened);
  UrlRecorder recorder;
  // Routes the torvane scheme to the recorder, so a click calls Open instead of any system
  // handler.
  QDesktopServices::setUrlHandler(QStringLiteral("torvane"), &recorder, "Open");
  CLabel label(text);
  label.resize(200, 30);
  label.SetLink(link, url);
  label.show();
  // The click below must reach a widget that is really shown.
  QVERIFY(QTest::qWaitForWindowExposed(&label));

  // Only a link shows the pointing hand.
  QCOMPARE(label.cursor().shape(), link ? Qt::PointingHandCursor : Qt::ArrowCursor);
  QTest::mouseClick(&label, Qt::LeftButton);
  // Unset before the local recorder is destroyed, so no later open is routed to a dead object.
  QDesktopServices::unsetUrlHandler(QStringLiteral("torvane"));
  // An empty expected value turns into an empty list, so the "not a link" row checks that nothing
  // was opened.
  const QList<QUrl> expected = opened.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl(opened)};
  QCOMPARE(recorder.urls, expected);
}

// Going by the positions in ScrollActionsStayInRange, one unit is 8 pixels across and 4 down. Each
// maximum is the shortfall divided by its unit and truncated, or 0 when the client is not smaller.
void WidgetsTest::ScrollMaximaFollowTheClientSize_data() {
  QTest::addColumn<QSize>("shortBy");  // of the client against the full layout
  QTest::addColumn<int>("hMax");
  QTest::addColumn<int>("vMax");
  QTest::addColumn<bool>("grip");

  QTest::newRow("full size") << QSize(0, 0) << 0 << 0 << true;
  QTest::newRow("one pixel narrower") << QSize(1, 0) << 0 << 0 << true;
  // 7 and 3 pixels are under one unit each way, so no bar shows although the client is smaller
  // than the content.
  QTest::newRow("just short of a unit each way") << QSize(7, 3) << 0 << 0 << true;
  // 107 / 8 = 13.375 gives 13, and 63 / 4 = 15.75 gives 15.
  QTest::newRow("much smaller, truncated") << QSize(107, 63) << 13 << 15 << false;
  // A negative width shortfall gives 0 across, and 43 / 4 = 10.75 gives 10 down. In these rows the
  // grip shows only where both maxima are 0.
  QTest::newRow("wider and shorter") << QSize(-50, 43) << 0 << 10 << false;
}

void WidgetsTest::ScrollMaximaFollowTheClientSize() {
  QFETCH(QSize, shortBy);
  QFETCH(int, hMax);
  QFETCH(int, vMax);
  QFETCH(bool, grip);
  ScrollFixture f;
  QCOMPARE(f.dialog.FullLayoutSize(), ScrollFixture::kFull);
  // Tells the fixture which bars will show, so it can add their thickness to the window.
  QVERIFY(f.ShrinkClient(shortBy, hMax > 0, vMax > 0));

  const QSize client = ScrollFixture::kFull - shortBy;
  // The client must be exactly kFull - shortBy, which also confirms that the bars' thickness was
  // accounted for.
  QCOMPARE(f.dialog.ClientSize(), client);
  QCOMPARE(f.dialog.HorizontalMax(), hMax);
  QCOMPARE(f.dialog.VerticalMax(), vMax);
  QCOMPARE(Bar(f.dialog, Qt::Horizontal)->isVisible(), hMax > 0);
  QCOMPARE(Bar(f.dialog, Qt::Vertical)->isVisible(), vMax > 0);
  QCOMPARE(Bar(f.dialog, Qt::Horizontal)->maximum(), hMax);
  QCOMPARE(Bar(f.dialog, Qt::Vertical)->maximum(), vMax);
  QCOMPARE(f.dialog.GripVisible(), grip);
  // The size grip sits in the client's bottom-right corner; its last pixel is at (width - 1,
  // height - 1).
  QCOMPARE(f.dialog.SizeGrip()->geometry().bottomRight(), QPoint(client.width() - 1, client.height() - 1));
}

// A maximised window is wider than the content, so both maxima drop to 0. The grip is hidden while
// maximised and returns after showNormal.
void WidgetsTest::ScrollGripHiddenWhileMaximised() {
  ScrollFixture f;
  QVERIFY(f.dialog.GripVisible());
  f.dialog.showMaximized();
  QTRY_VERIFY(f.dialog.isMaximized());
  QTRY_VERIFY(f.dialog.size().width() > ScrollFixture::kFull.width());
  QCOMPARE(f.dialog.HorizontalMax(), 0);
  QCOMPARE(f.dialog.VerticalMax(), 0);
  QVERIFY(!f.dialog.GripVisible());
  f.dialog.showNormal();
  QTRY_VERIFY(!f.dialog.isMaximized());
  QTRY_VERIFY(f.dialog.GripVisible());
}

// The start position is reached with a thumb move first; the action is then applied from there.
void WidgetsTest::ScrollActionsStayInRange_data() {
  QTest::addColumn<bool>("vertical");
  QTest::addColumn<int>("start");
  QTest::addColumn<int>("action");
  QTest::addColumn<int>("thumb");
  QTest::addColumn<int>("expected");

  // Ranges 0..13 across and 0..15 down.
  QTest::newRow("line left at 0") << false << 0 << int(ScrollDialog::kLineLeft) << 0 << 0;
  QTest::newRow("line right") << false << 0 << int(ScrollDialog::kLineRight) << 0 << 1;
  QTest::newRow("line right at the end") << false << 13 << int(ScrollDialog::kLineRight) << 0 << 13;
  // A page across is 8 units, taking 2 to 10.
  QTest::newRow("page right") << false << 2 << int(ScrollDialog::kPageRight) << 0 << 10;
  // From 10, a page across would pass 13 and stops there.
  QTest::newRow("page right cut at the end") << false << 10 << int(ScrollDialog::kPageRight) << 0 << 13;
  QTest::newRow("page left cut at 0") << false << 5 << int(ScrollDialog::kPageLeft) << 0 << 0;
  QTest::newRow("thumb") << false << 0 << int(ScrollDialog::kThumbTrack) << 7 << 7;
  // Thumb values outside the range are clamped: 99 becomes 13, and -3 becomes 0.
  QTest::newRow("thumb past the end") << false << 0 << int(ScrollDialog::kThumbTrack) << 99 << 13;
  QTest::newRow("thumb before 0") << false << 4 << int(ScrollDialog::kThumbTrack) << -3 << 0;
  QTest::newRow("right end") << false << 3 << int(ScrollDialog::kRightEnd) << 0 << 13;
  QTest::newRow("left end") << false << 9 << int(ScrollDialog::kLeftEnd) << 0 << 0;
  QTest::newRow("line down") << true << 0 << int(ScrollDialog::kLineDown) << 0 << 1;
  QTest::newRow("line up at 0") << true << 0 << int(ScrollDialog::kLineUp) << 0 << 0;
  // A page down from 0 reaches 15, so a vertical page is at least the whole range.
  QTest::newRow("page down is the whole range") << true << 0 << int(ScrollDialog::kPageDown) << 0 << 15;
  QTest::newRow("page up cut at 0") << true << 10 << int(ScrollDialog::kPageUp) << 0 << 0;
  QTest::newRow("thumb down") << true << 0 << int(ScrollDialog::kThumbTrack) << 9 << 9;
  QTest::newRow("bottom") << true << 2 << int(ScrollDialog::kBottom) << 0 << 15;
  QTest::newRow("top") << true << 6 << int(ScrollDialog::kTop) << 0 << 0;
}

void WidgetsTest::ScrollActionsStayInRange() {
  QFETCH(bool, vertical);
  QFETCH(int, start);
  QFETCH(int, action);
  QFETCH(int, thumb);
  QFETCH(int, expected);
  ScrollFixture f;
  QVERIFY(f.ShrinkClient(QSize(107, 63), true, true));
  QCOMPARE(f.dialog.HorizontalMax(), 13);
  QCOMPARE(f.dialog.VerticalMax(), 15);

  // Sends the action to the axis under test only.
  const auto scroll = [&](ScrollDialog::ScrollAction a, int t) {
    vertical ? f.dialog.OnVScroll(a, t) : f.dialog.OnHScroll(a, t);
  };
  // Rows that are not thumb moves pass 0 as the thumb.
  scroll(ScrollDialog::kThumbTrack, start);
  scroll(static_cast<ScrollDialog::ScrollAction>(action), thumb);

  // The axis that was not scrolled must stay at 0.
  const int h = vertical ? 0 : expected;
  const int v = vertical ? expected : 0;
  QCOMPARE(f.dialog.HorizontalPos(), h);
  QCOMPARE(f.dialog.VerticalPos(), v);
  // The content shifts by position times unit. For example, h = 13 puts it at x = -104, and v = 15
  // puts it at y = -60.
  QCOMPARE(f.dialog.content()->pos(), QPoint(-h * 8, -v * 4));
  // The bars mirror the dialog's positions.
  QCOMPARE(Bar(f.dialog, Qt::Horizontal)->value(), h);
  QCOMPARE(Bar(f.dialog, Qt::Vertical)->value(), v);
}

// The bars' own actions get the same clamping and the same units. A page down reaches 15, and a
// page plus a line across give 8 + 1 = 9. The content ends at (-9 * 8, -15 * 4), which is (-72,
// -60).
void WidgetsTest::ScrollBarsAndResizeGoThroughTheRule() {
  ScrollFixture f;
  QVERIFY(f.ShrinkClient(QSize(107, 63), true, true));
  QScrollBar* across = Bar(f.dialog, Qt::Horizontal);
  QScrollBar* down = Bar(f.dialog, Qt::Vertical);

  down->triggerAction(QAbstractSlider::SliderPageStepAdd);
  across->triggerAction(QAbstractSlider::SliderPageStepAdd);
  across->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  QCOMPARE(f.dialog.VerticalPos(), 15);
  QCOMPARE(f.dialog.HorizontalPos(), 9);
  QCOMPARE(down->value(), 15);
  QCOMPARE(across->value(), 9);
  QCOMPARE(f.dialog.content()->pos(), QPoint(-72, -60));

  // Any size change starts again from the origin.
  QVERIFY(f.ShrinkClient(QSize(106, 63), true, true));
  // 106 / 8 still truncates to 13, so the maxima are unchanged, yet the one-pixel resize still
  // resets both positions and the content to 0.
  QCOMPARE(f.dialog.HorizontalPos(), 0);
  QCOMPARE(f.dialog.VerticalPos(), 0);
  QCOMPARE(across->value(), 0);
  QCOMPARE(f.dialog.content()->pos(), QPoint(0, 0));
}

// QTEST_MAIN, not the GUI-less form, because widgets need a QApplication.
QTEST_MAIN(WidgetsTest)
#include "widgets_test.moc"
