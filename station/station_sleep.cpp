/*
 * Sleeps the calling thread for the whole duration and always reports that it was not cut short.
 */
#include "station/station_sleep.h"

#include <thread>

namespace torvane {

bool PlainStationSleep(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
  return true;
}

}  // namespace torvane
