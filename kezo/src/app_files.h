// app_files.h - the applications running on a station, started and ended
// on the station itself (a worker serving an application frame, or the
// station's own destroy).
#pragma once

#include <cstdint>
#include <string>

struct KzStation;

namespace kezo {

// 0 or the start's status; KZ_ERR_EXISTS when it runs already,
// KZ_ERR_NOTFOUND when no file or built-in entry has the name.
int32_t StartApp(KzStation *station, const std::string &name);
// The end's status; KZ_ERR_NOTRUNNING when it does not run.
int32_t EndApp(KzStation *station, const std::string &name);
// Ends the applications still running on a station (kzh_StationDestroy).
void EndAllApps(KzStation *station);

}  // namespace kezo
