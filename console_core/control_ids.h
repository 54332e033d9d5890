#pragma once
// The console's controls by the numeric ids the station's documents and its
// hardware code name them by. Every window of the console gives its controls
// these ids; the session addresses them by id alone.

#include <array>

namespace torvane::console {

inline constexpr int kConsoleSlots = 8;

enum ControlId : int {
  kIdOk = 1,  // IDOK
  kIdHwPlatform = 1036,
  kIdApplyPf = 1006,
  kIdChangePf = 1032,
  kIdFlashFile = 1070,
  kIdOpen = 1071,
  kIdAreaList = 1023,
  kIdAreaStart = 1024,
  kIdAreaEnd = 1030,
  kIdApplyArea = 1033,
  kIdChangeArea = 1034,
  kIdStartPort = 1015,
  kIdPwrModel = 1020,
  kIdBaudRate = 1021,
  kIdPowerControl = 1013,
  kIdDifferentOnly = 1031,
  kIdUserDataErase = 1037,
  kIdSaveLog = 1095,
  kIdVerifyMode = 1098,
  kIdVerifyAfter = 1099,  // "Verify after download": the read-back after programming
  kIdTraceDebug = 1035,
  kIdApplyCfg = 1014,
  kIdChangeCfg = 1016,
  kIdSelectAll = 1017,
  kIdSoundPause = 1097,
  kIdAutoMode = 1096,
  kIdManMode = 1079,
  kIdLcaMode = 1009,
  kIdDownloadAll = 1010,
  kIdExitProg = 1080,
  kIdLogTabs = 1109,
  kIdLogView = 1110,
  kIdModeLabel = 1108,
  kIdModelMatch = 1112,  // which model table row the platform took
  kIdAboutCommand = 16,  // the system menu's About entry
};

struct SlotControlIds {
  int port_check;  // PORTn
  int go_button;   // GOn / Stopn
  int progress;
  int clock;
  int status;
  int counts;  // "P 3  F 1": the session's passes and failures
};

// Slot n is entry n - 1.
inline constexpr std::array<SlotControlIds, kConsoleSlots> kSlotControlIds{{
    {1000, 1008, 1001, 1004, 1003, 1201},
    {1027, 1072, 1028, 1029, 1026, 1202},
    {1042, 1073, 1043, 1044, 1041, 1203},
    {1047, 1074, 1048, 1049, 1046, 1204},
    {1052, 1075, 1053, 1054, 1051, 1205},
    {1057, 1076, 1058, 1059, 1056, 1206},
    {1062, 1077, 1063, 1064, 1061, 1207},
    {1067, 1078, 1068, 1069, 1066, 1208},
}};

// The "Mode Setting" dialog's controls.
enum ModeSettingId : int {
  kIdModeManual = 1079,
  kIdModeAutomation = 1106,
  kIdModeFactory = 1102,
  kIdModeService = 1103,
  kIdModeOldJig = 1080,
  kIdModeNewJig = 1107,
  kIdModeJigGroup = 1111,
};

// The combo boxes' entries.
inline constexpr std::array<const char*, 4> kPwrModels{"HP3632", "HP66311", "HP6632", "IPS-18B10"};
inline constexpr std::array<const char*, 4> kBaudRateTexts{"115200", "230400", "460800", "921600"};
inline constexpr int kStartPortEntries = 49;  // "Port 1" ... "Port 49"

}  // namespace torvane::console
