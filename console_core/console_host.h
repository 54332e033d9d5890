#pragma once
// What an operator console's window gives the console session: its controls,
// found by the ids the station's documents name them by, its questions to
// the operator, its timers and its thread. The session (console_session.h)
// holds every rule of the console; a window built on any toolkit implements
// this interface, routes its controls' clicks to the session and draws
// nothing the session did not tell it.
//
// Texts are UTF-8. Every call comes on the window's thread, except Post.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace torvane::console {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend constexpr bool operator==(const Rgb&, const Rgb&) = default;
};

// The console's colours.
inline constexpr Rgb kReadyBackground{0, 64, 128};
inline constexpr Rgb kStatusText{128, 255, 255};
inline constexpr Rgb kNvmBackground{0, 0, 200};
inline constexpr Rgb kPortUseBackground{64, 255, 0};
inline constexpr Rgb kPortUseText{0, 0, 0};
inline constexpr Rgb kBarIdle{0, 0, 128};
inline constexpr Rgb kBarReady{0, 64, 128};
inline constexpr Rgb kBarSuccess{0, 255, 0};
inline constexpr Rgb kBarCancelled{0, 100, 0};
inline constexpr Rgb kBarFailure{255, 0, 0};
inline constexpr Rgb kServiceModeBackground{200, 20, 20};
inline constexpr Rgb kFactoryModeBackground{50, 190, 50};
inline constexpr Rgb kModeLabelText{255, 255, 255};
inline constexpr Rgb kStreakBackground{255, 0, 0};
inline constexpr Rgb kStreakText{255, 255, 255};
// Beside a "DOWNLOAD OK" whose flash was not read back.
inline constexpr Rgb kNotReadBackBackground{230, 140, 0};
inline constexpr Rgb kNotReadBackTextColour{0, 0, 0};
// How a window creates the slots' controls: a bar's text colour over the
// background part and over the bar (its background is the system's
// button face), and the status labels' font.
inline constexpr Rgb kBarTextColour{0, 0, 128};
inline constexpr Rgb kBarTextBkColour{255, 255, 255};
inline constexpr int kStatusFontPoints = 13;
inline constexpr bool kStatusFontBold = true;
inline constexpr int kBarRangeMin = 0;
inline constexpr int kBarRangeMax = 100;

inline constexpr const char* kWindowTitle = "Dazav Evarovid - Calder(Brennick 3.6.0.12) Ver 1.63 NOV 11, 2005";

// A slot's progress bar (`CTextProgressCtrl`): text shown or not, its text,
// the bar's colour and position.
struct BarLook {
  bool show_text = false;
  std::string text;
  Rgb bar_colour = kBarIdle;
  int pos = 0;
  friend bool operator==(const BarLook&, const BarLook&) = default;
};

// A status label (`CLabel`): text, text colour, background.
struct LabelLook {
  std::string text;
  Rgb text_colour = kStatusText;
  Rgb background = kReadyBackground;
  friend bool operator==(const LabelLook&, const LabelLook&) = default;
};

// What the "Mode Setting" dialog answered.
struct ModeSettingAnswer {
  bool ok = false;        // left with OK; otherwise nothing below counts
  int work_type = 0;      // 0 "Manual", 1 "Automation (ROBOT)"
  int reserved_area = 0;  // 0 "FACTORY Mode", 1 "SERVICE Mode"
  bool old_jig = true;    // "Old JIG" checked
};

// A flash load file the operator chose: the path as the operator reads it
// (the edit shows it, the profile keeps it) and the path the core opens
// (the system's 8-bit name; on Windows a name the ANSI code page can carry).
struct ChosenFile {
  std::string display;
  std::string native;
  bool empty() const { return display.empty(); }
};

class ConsoleHost {
 public:
  virtual ~ConsoleHost() = default;

  // --- controls by id (control_ids.h) ---
  virtual void ShowControl(int id, bool shown) = 0;
  virtual void EnableControl(int id, bool enabled) = 0;
  // Captions, the flash file edit, clocks, counts.
  virtual void SetControlText(int id, const std::string& text) = 0;
  // Check boxes and push-like check boxes and radio buttons.
  virtual void CheckControl(int id, bool checked) = 0;
  virtual bool IsChecked(int id) const = 0;
  // Combo boxes: the entries, the selection (-1 none).
  virtual void SetComboItems(int id, const std::vector<std::string>& items) = 0;
  virtual void SetComboIndex(int id, int index) = 0;
  virtual int ComboIndex(int id) const = 0;
  // The reserved regions' list box.
  virtual void SetListLines(int id, const std::vector<std::string>& lines) = 0;
  // Slot n's (1..8) progress bar and status label, the mode label.
  virtual void SetBar(int n, const BarLook& look) = 0;
  virtual void SetStatus(int n, const LabelLook& look) = 0;
  virtual void SetModeLabel(const LabelLook& look) = 0;
  // Which model table row the platform took; `warning` when none did (the
  // regions may not protect this handset).
  virtual void SetModelMatch(const std::string& text, bool warning) = 0;
  // The line recipe the console runs under, for the window's caption:
  // "Tessel_M1 recipe 'M1 main' v3", or "no recipe".
  virtual void SetRecipeCaption(const std::string& text) = 0;
  // The log view: the whole text ("\r\n" between lines) or one more line,
  // scrolled to the last line either way.
  virtual void SetLogText(const std::string& text) = 0;
  virtual void AppendLogLine(const std::string& line) = 0;
  // The log tab shown, 0..7.
  virtual int CurrentLogTab() const = 0;

  // --- the operator's answers ---
  virtual void Message(const std::string& text) = 0;
  virtual bool OkCancel(const std::string& text) = 0;
  virtual bool YesNo(const std::string& text, bool stop_icon) = 0;
  // The open-file dialog offering kImageFileTypes (image_file_types.h),
  // starting in `start_dir`; empty when cancelled.
  virtual ChosenFile ChooseFlashFile(const std::string& start_dir) = 0;
  // A line of text, offered as `initial`; empty when cancelled.
  virtual std::string AskText(const std::string& question, const std::string& initial) = 0;
  virtual ModeSettingAnswer RunModeSetting() = 0;

  // --- the profile ("WinTorvane_GPRS", "SREPath") ---
  virtual std::string RememberedFlashFile() = 0;
  virtual void RememberFlashFile(const std::string& display) = 0;

  // --- the window's thread ---
  // From any thread: `work` runs later on the window's thread, or never once
  // the window has gone.
  virtual void Post(std::function<void()> work) = 0;
  // Timer 1 and 2; every tick of either calls ConsoleSession::OnTimer.
  virtual void StartTimer(int timer, std::chrono::milliseconds period) = 0;
  virtual void StopTimer(int timer) = 0;
  // `work` once on the window's thread after `delay`.
  virtual void RunLater(std::chrono::milliseconds delay, std::function<void()> work) = 0;
  // Ends the window (after "Exit Prog" decided to leave).
  virtual void CloseWindow() = 0;
};

}  // namespace torvane::console
