#pragma once
// The operator console's Win32 window: the controls of the console layout,
// each a direct child with its id (torvane_window_layout.h), rendered by the
// console session through ConsoleHost and handing every click to it. The
// session holds the rules; this window only shows, asks and routes.
//
// Threads: the window's thread, except Post.

#include <windows.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console_core/console_host.h"
#include "console_core/console_session.h"
#include "console_win32/scroll_dialog.h"
#include "console_win32/torvane_window_layout.h"
#include "console_win32/window_work_queue.h"

namespace torvane::console::win32 {

class CLabel;
class CTextProgressCtrl;

class TorvaneWindow : public ConsoleHost, private ScrollDialog {
 public:
  static constexpr const wchar_t* kClassName = L"TorvaneConsole";

  explicit TorvaneWindow(HINSTANCE instance);
  // Destroys the window if it still stands (and with it the session).
  ~TorvaneWindow() override;
  TorvaneWindow(const TorvaneWindow&) = delete;
  TorvaneWindow& operator=(const TorvaneWindow&) = delete;

  // Creates the window, hidden, with its controls, and the session over
  // it. False when the system refused the window.
  bool Create(ConsoleSession::Options options);
  // The session's start-up (Mode Setting dialog included), then the window
  // shows at its full layout size, or as much of it as the screen's work
  // area holds. False when the session cannot serve a station: the window
  // is gone.
  bool Startup(int show_command);

  // For the message loop, before it dispatches `message`: true when the
  // window took it (Enter and Escape are swallowed; Tab and the arrows move
  // between the controls).
  bool PreTranslate(MSG& message);

  HWND window() const { return window_; }

  // --- ConsoleHost ---
  void ShowControl(int id, bool shown) override;
  void EnableControl(int id, bool enabled) override;
  void SetControlText(int id, const std::string& text) override;
  void CheckControl(int id, bool checked) override;
  bool IsChecked(int id) const override;
  void SetComboItems(int id, const std::vector<std::string>& items) override;
  void SetComboIndex(int id, int index) override;
  int ComboIndex(int id) const override;
  void SetListLines(int id, const std::vector<std::string>& lines) override;
  void SetBar(int n, const BarLook& look) override;
  void SetStatus(int n, const LabelLook& look) override;
  void SetModeLabel(const LabelLook& look) override;
  void SetModelMatch(const std::string& text, bool warning) override;
  void SetRecipeCaption(const std::string& text) override;
  void SetLogText(const std::string& text) override;
  void AppendLogLine(const std::string& line) override;
  int CurrentLogTab() const override;
  void Message(const std::string& text) override;
  bool OkCancel(const std::string& text) override;
  bool YesNo(const std::string& text, bool stop_icon) override;
  ChosenFile ChooseFlashFile(const std::string& start_dir) override;
  std::string AskText(const std::string& question, const std::string& initial) override;
  ModeSettingAnswer RunModeSetting() override;
  std::string RememberedFlashFile() override;
  void RememberFlashFile(const std::string& display) override;
  void Post(std::function<void()> work) override;
  void StartTimer(int timer, std::chrono::milliseconds period) override;
  void StopTimer(int timer) override;
  void RunLater(std::chrono::milliseconds delay, std::function<void()> work) override;
  void CloseWindow() override;

 private:
  struct Placed {
    HWND window;
    ControlSpec spec;
  };

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  void OnCommand(int id, int code, HWND control);
  void OnDpiChanged(UINT dpi, const RECT& suggested);
  void OnDestroy();

  void CreateFonts();
  void CreateControls();
  void PrepareControls();
  // Every control at its place and in its font for the present DPI.
  void PlaceControls();
  void PlaceLogView();
  void FitToWorkArea();

  HWND Control(int id) const;
  CLabel* Label(int id) const;
  CTextProgressCtrl* Bar(int n) const;
  // Message boxes and dialogs belong to the window once it shows; before,
  // they stand on their own so the taskbar shows them.
  HWND Owner() const;
  // Keeps the keyboard focus on a control that takes it when `control`
  // is about to be hidden or disabled.
  void MoveFocusFrom(HWND control);
  int Scaled(int pixels96) const;

  HINSTANCE instance_;
  HWND window_ = nullptr;
  // The window that the work queue's wakes go to: set before the session
  // (and any other thread) exists, never changed after.
  HWND wake_target_ = nullptr;
  UINT dpi_ = 96;
  HFONT font_ = nullptr;
  HFONT bold_font_ = nullptr;
  HFONT log_font_ = nullptr;
  std::vector<Placed> placed_;
  bool model_match_warning_ = false;
  HWND focus_ = nullptr;  // the control to give the focus back to
  std::unique_ptr<ConsoleSession> session_;
  WindowWorkQueue work_;
  // RunLater's one-shot timers, by timer id.
  std::map<UINT_PTR, std::function<void()>> later_;
  UINT_PTR next_later_id_;
};

}  // namespace torvane::console::win32
