// The tray monitor's autostart entry: a desktop entry "KELvoORBStarter.desktop" in the
// machine's autostart folder (<state root>/etc/xdg/autostart) that starts the monitor at
// every log-on with the word /Silent.
#pragma once
#include <filesystem>
#include <string>

namespace KELvo::Starter {

std::filesystem::path AutostartEntryPath();
// The entry's text for the monitor program at `program`: its command line is the quoted
// path followed by " /Silent".
std::string AutostartEntryText(const std::string& program);
// Write and delete the entry; failures are ignored.
void WriteAutostartEntry(const std::string& program) noexcept;
void DeleteAutostartEntry() noexcept;

} // namespace KELvo::Starter
