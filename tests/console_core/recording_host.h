#pragma once
// A console window for the session's tests: it keeps what the session shows
// and answers its questions from a script; posted work waits until the test
// pumps it. And a PCI card whose inputs never change.

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "console_core/console_host.h"
#include "station/dio_board.h"

namespace torvane::console {

// Posted work waits in a queue until the test pumps it, as a window's queue
// waits for its message loop.
class RecordingHost : public ConsoleHost {
 public:
  void ShowControl(int id, bool shown) override { shown_[id] = shown; }
  void EnableControl(int id, bool enabled) override { enabled_[id] = enabled; }
  void SetControlText(int id, const std::string& text) override { text_[id] = text; }
  void CheckControl(int id, bool checked) override { checked_[id] = checked; }
  bool IsChecked(int id) const override {
    const auto it = checked_.find(id);
    return it != checked_.end() && it->second;
  }
  void SetComboItems(int id, const std::vector<std::string>& items) override { combo_items_[id] = items; }
  void SetComboIndex(int id, int index) override { combo_index_[id] = index; }
  int ComboIndex(int id) const override {
    const auto it = combo_index_.find(id);
    return it == combo_index_.end() ? -1 : it->second;
  }
  void SetListLines(int id, const std::vector<std::string>& lines) override { list_[id] = lines; }
  void SetBar(int n, const BarLook& look) override { bars_[n] = look; }
  void SetStatus(int n, const LabelLook& look) override { status_[n] = look; }
  void SetModeLabel(const LabelLook& look) override { mode_label_ = look; }
  void SetModelMatch(const std::string& text, bool warning) override {
    model_match_ = text;
    model_match_warning_ = warning;
  }
  void SetRecipeCaption(const std::string& text) override { recipe_caption = text; }
  void SetLogText(const std::string& text) override { log_ = text; }
  void AppendLogLine(const std::string& line) override { log_ += "\r\n" + line; }
  int CurrentLogTab() const override { return 0; }
  void Message(const std::string& text) override { messages.push_back(text); }
  bool OkCancel(const std::string& text) override {
    questions.push_back(text);
    return true;
  }
  bool YesNo(const std::string& text, bool) override {
    questions.push_back(text);
    return true;
  }
  ChosenFile ChooseFlashFile(const std::string&) override { return ChosenFile{flash_file, flash_file}; }
  std::string AskText(const std::string&, const std::string& initial) override { return initial; }
  ModeSettingAnswer RunModeSetting() override {
    // "Manual", factory, the old jig: no board search, no supply relays.
    return ModeSettingAnswer{true, 0, 0, true};
  }
  std::string RememberedFlashFile() override { return {}; }
  void RememberFlashFile(const std::string&) override {}
  void Post(std::function<void()> work) override {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back(std::move(work));
  }
  void StartTimer(int, std::chrono::milliseconds) override {}
  void StopTimer(int) override {}
  void RunLater(std::chrono::milliseconds, std::function<void()> work) override { Post(std::move(work)); }
  void CloseWindow() override { closed = true; }

  // Runs what was posted so far, on the test's (the window's) thread.
  void Pump() {
    std::deque<std::function<void()>> work;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      work.swap(posted_);
    }
    for (auto& w : work) w();
  }

  // Runs the oldest posted work, if any; true when there was some.
  bool PumpOne() {
    std::function<void()> work;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (posted_.empty()) return false;
      work = std::move(posted_.front());
      posted_.pop_front();
    }
    work();
    return true;
  }
  std::size_t posted_count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return posted_.size();
  }

  bool enabled(int id) const { return enabled_.count(id) != 0 && enabled_.at(id); }
  bool shown(int id) const { return shown_.count(id) != 0 && shown_.at(id); }
  std::string text(int id) const { return text_.count(id) != 0 ? text_.at(id) : std::string(); }
  const BarLook& bar(int n) { return bars_[n]; }
  const std::vector<std::string>& combo_items(int id) { return combo_items_[id]; }

  std::string flash_file;
  std::string recipe_caption;
  std::vector<std::string> messages;
  std::vector<std::string> questions;
  bool closed = false;
  std::string model_match_;
  bool model_match_warning_ = false;
  LabelLook mode_label_;
  std::map<int, LabelLook> status_;

 private:
  std::map<int, bool> shown_, enabled_, checked_;
  std::map<int, std::string> text_;
  std::map<int, std::vector<std::string>> combo_items_, list_;
  std::map<int, int> combo_index_;
  std::map<int, BarLook> bars_;
  std::string log_;
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
};

class IdleCard : public PciDioCard {
 public:
  std::uint8_t Search() override { return 1; }
  void Write(std::int8_t, std::uint16_t) override {}
  std::uint16_t DORead(std::int8_t) override { return 0; }
  std::uint16_t Read(std::int8_t) override { return 0; }
  void End() override {}
};

}  // namespace torvane::console
