// The tray monitor as ORBStarter runs it without a command word: one per user, checks the
// server service (telling what keeps it from running unless silent), writes the autostart
// entry, then shows the icon until the user removes it or "ORBStarter /Exit" asks it to quit.
#pragma once
#include <string>

namespace KELvo::Starter::Monitor {

// The monitor's exit code: 0 when it quit or another monitor of the user runs already;
// the start-up check's codes (CheckServerService); the error of a status that could not be
// read for the menu.
int RunTrayMonitor(int argc, char** argv, bool silent, const std::string& program);

} // namespace KELvo::Starter::Monitor
