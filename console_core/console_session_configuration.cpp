// The console session's configuration steps: "HW Platform", "Apply PF" /
// "Change PF", OPEN, "Apply Area" / "Change Area", "Apply CFG" / "Change
// CFG", and the controls the configuration flow decides.

#include <algorithm>
#include <string>

#include "console_core/configuration_steps.h"
#include "console_core/console_recipe.h"
#include "console_core/console_session.h"
#include "console_core/dio_station.h"
#include "console_core/station_line.h"
#include "image/firmware_file.h"
#include "image/result_code.h"
#include "job/station_loader.h"
#include "loader/download_settings.h"
#include "platform/text.h"

namespace torvane::console {

void ConsoleSession::ShowReservedRegions() {
  host_.SetListLines(kIdAreaList, ReservedRegionLines(settings().reserved));
}

void ConsoleSession::OnSelectPlatform(int index) {
  if (index < 0 || index >= static_cast<int>(platform_names_.size())) return;
  flow_.SelectPlatform();
  const std::string& name = platform_names_[static_cast<std::size_t>(index)];
  settings().platform.platform_name = name;
  const ModelMatch match = model_table_->Select(settings(), name, !choices_.factory);
  // A name no row knows still downloads, with regions that may not protect
  // this handset: the operator must see which row decided them.
  host_.SetModelMatch(ModelMatchText(match), match.fallback());
  ShowReservedRegions();
}

void ConsoleSession::OnApplyPf() {
  if (host_.ComboIndex(kIdHwPlatform) < 0) {
    host_.Message("FLASH ERROR BAD PLATFORM");
    return;
  }
  const LoadResult result = ApplyPlatform(settings());
  // Whatever the outcome, the image buffer was laid out anew and is empty.
  flow_.ApplyPf(result.ok());
  flash_file_.clear();
  recipe_->ImageOpened(settings(), {});
  RenderFlow();
  for (const std::string& warning : result.warnings) host_.Message(warning);
  if (!result.ok()) host_.Message(ApplyPfRefusalText(result));
}

void ConsoleSession::OnChangePf() {
  flow_.ChangePf();
  RenderFlow();
}

void ConsoleSession::OnOpen() {
  std::string start = flash_folder_.empty() ? options_.image_dir : flash_folder_;
  if (start.empty()) start = FolderOf(host_.RememberedFlashFile());
  if (start.empty()) start = options_.program_dir;
  const ChosenFile file = host_.ChooseFlashFile(start);
  if (file.empty()) {
    // The image loaded before goes with the flag: the edit, the flag and the
    // settings record say the same.
    settings().ForgetFirmware();
    recipe_->ImageOpened(settings(), {});
    flow_.Open(OpenOutcome::kCancelled);
    flash_file_.clear();
    RenderFlow();
    return;
  }
  flash_folder_ = FolderOf(file.display);
  FirmwareFileOptions file_options;
  if (ImageFormatOf(file.native, false) == ImageFormat::kBinary) {
    // A binary file says nothing of where it goes: the operator does.
    const ImageBuffer& fw = settings().firmware_image;
    const std::string first =
        fw.window_count > 0 ? Format("0x%08x", static_cast<unsigned>(fw.windows[0].start)) : "0x00000000";
    const std::string answer = host_.AskText("Address of the binary file's first byte:", first);
    if (answer.empty()) return;
    const ImageBase base = ParseImageBase(answer);
    if (!base.address) {
      host_.Message("Not an address: " + base.text);
      return;
    }
    file_options.base = *base.address;
  }
  const LoadResult result = OpenImage(settings(), file.native, file_options);
  const bool ready = result.ok() && settings().FirmwareReady();
  flow_.Open(ready ? OpenOutcome::kLoaded : OpenOutcome::kFailed);
  // The edit names only an image that is loaded: after a refused file the
  // buffer holds a part of it, not the file opened before.
  flash_file_ = ready ? file.display : std::string();
  recipe_->ImageOpened(settings(), ready ? file.native : std::string());
  RenderFlow();
  if (!ready) {
    looks_.ImageRefused(result.ok() ? ResultOperatorText(ERR_WRONG_FILE_LOAD, 0) : result.operator_text);
    for (int n = 1; n <= kConsoleSlots; ++n) Show(n, LookChange{true, false});
    return;
  }
  if (looks_.ImageAccepted()) {
    for (int n = 1; n <= kConsoleSlots; ++n) Show(n, LookChange{true, false});
  }
}

void ConsoleSession::OnApplyArea() {
  flow_.ApplyArea();
  RenderFlow();
}

void ConsoleSession::OnChangeArea() {
  flow_.ChangeArea();
  RenderFlow();
}

void ConsoleSession::TakeControlValues() {
  pause_ = host_.IsChecked(kIdSoundPause);
  user_data_erase_ = host_.IsChecked(kIdUserDataErase);
  trace_debug_ = host_.IsChecked(kIdTraceDebug);
}

void ConsoleSession::OnApplyCfg() {
  TakeControlValues();
  power_model_ = static_cast<std::uint32_t>(host_.ComboIndex(kIdPwrModel) + 1);
  station_line_->SetSupplyModel(power_model_);
  baud_rate_ = BaudRateOf(host_.ComboIndex(kIdBaudRate));
  start_port_offset_ = static_cast<std::uint32_t>(std::max(0, host_.ComboIndex(kIdStartPort)));
  settings().erase_unused = user_data_erase_;
  settings().log_enabled = host_.IsChecked(kIdSaveLog);
  // The recipe is checked before any worker is prepared: a refused
  // configuration starts nothing.
  RecipeSettings job;
  job.verify_after = host_.IsChecked(kIdVerifyAfter);
  job.different_only = host_.IsChecked(kIdDifferentOnly);
  job.erase_unused = user_data_erase_;
  job.power_control = flow_.power_control();
  job.baud = baud_rate_;
  if (const std::string why = recipe_->CheckConfiguration(settings(), job); !why.empty()) {
    host_.Message("recipe refused: " + why);
    return;
  }
  if (!user_data_erase_ && !host_.OkCancel("Erase Unused Memory Option is Disable!!")) return;
  LoadResult refusal;
  bool prepared = true;
  for (int n = 1; n <= kConsoleSlots; ++n) {
    if (PrepareSlot(n, &refusal) == Prepared::kRefused) prepared = false;
  }
  if (!prepared) {
    host_.Message(refusal.operator_text + "\n\n" + refusal.cause);
    return;
  }
  // The ISA board needs direct port access, which the old console knew the
  // NT family refuses; here the question is asked of the system itself.
  const bool lca_available = board_type_ != 0 || dio_->IsaReachable();
  flow_.ApplyCfg(true, lca_available);
  RenderFlow();
  if (!lca_available) host_.Message(" The ISA DIO Board don't work in The OS. Window 2000 Type! ");
}

void ConsoleSession::OnChangeCfg() {
  if (!flow_.ChangeCfg(BusyWorkers() != 0)) return;
  if (flow_.power_control()) host_.StopTimer(2);
  RenderFlow();
}

void ConsoleSession::RenderFlow() {
  const ConsoleFlow& f = flow_;
  host_.ShowControl(kIdApplyPf, f.apply_pf_shown());
  host_.EnableControl(kIdApplyPf, f.apply_pf_enabled());
  host_.ShowControl(kIdChangePf, f.change_pf_shown());
  host_.EnableControl(kIdChangePf, f.change_pf_enabled());
  host_.EnableControl(kIdHwPlatform, f.platform_choice_enabled());
  host_.EnableControl(kIdOpen, f.open_enabled());
  host_.SetControlText(kIdFlashFile, flash_file_);
  host_.EnableControl(kIdAreaList, f.area_list_enabled());
  host_.ShowControl(kIdApplyArea, f.apply_area_shown());
  host_.EnableControl(kIdApplyArea, f.area_buttons_enabled());
  host_.ShowControl(kIdChangeArea, f.change_area_shown());
  host_.EnableControl(kIdChangeArea, f.area_buttons_enabled());
  host_.ShowControl(kIdApplyCfg, f.apply_cfg_shown());
  host_.EnableControl(kIdApplyCfg, f.apply_cfg_enabled());
  host_.ShowControl(kIdChangeCfg, f.change_cfg_shown());
  host_.EnableControl(kIdChangeCfg, f.change_cfg_enabled());
  for (int id : {kIdStartPort, kIdPwrModel, kIdBaudRate, kIdUserDataErase, kIdDifferentOnly, kIdVerifyMode,
                 kIdSaveLog, kIdVerifyAfter}) {
    host_.EnableControl(id, f.options_enabled());
  }
  host_.CheckControl(kIdPowerControl, f.power_control());
  host_.EnableControl(kIdPowerControl, f.power_control_enabled());
  host_.EnableControl(kIdDownloadAll, f.download_all_enabled());
  host_.EnableControl(kIdLcaMode, f.lca_mode_enabled());
  const int mode_buttons[] = {kIdLcaMode, kIdManMode, kIdAutoMode};
  for (int mode = 0; mode < 3; ++mode) host_.CheckControl(mode_buttons[mode], mode == f.work_mode());
  for (int n = 1; n <= kConsoleSlots; ++n) {
    const SlotControlIds& ids = kSlotControlIds[static_cast<std::size_t>(n - 1)];
    host_.CheckControl(ids.port_check, f.port_used(n));
    host_.EnableControl(ids.port_check, f.port_box_enabled(n));
    host_.SetControlText(ids.go_button, f.go_caption(n));
    host_.EnableControl(ids.go_button, f.go_enabled(n));
  }
  // What the platform, the image and the slots' ports are now, for the monitor.
  PublishFacts();
}

}  // namespace torvane::console
