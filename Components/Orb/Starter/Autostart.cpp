#include "Components/Orb/Starter/Autostart.h"

#include "Platform/Base/StateRoot.h"

#include <fstream>

namespace KELvo::Starter {

std::filesystem::path AutostartEntryPath()
{
    return Platform::StatePath("etc/xdg/autostart") / "KELvoORBStarter.desktop";
}

std::string AutostartEntryText(const std::string& program)
{
    // Within a quoted argument of Exec, '"', '`', '$' and '\' are escaped with a backslash.
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return "[Desktop Entry]\nType=Application\nName=KELvoORBStarter\nExec=" + quoted + " /Silent\n";
}

void WriteAutostartEntry(const std::string& program) noexcept
{
    try {
        std::error_code ec;
        std::filesystem::create_directories(AutostartEntryPath().parent_path(), ec);
        std::ofstream(AutostartEntryPath(), std::ios::trunc) << AutostartEntryText(program);
    } catch (...) {
    }
}

void DeleteAutostartEntry() noexcept
{
    std::error_code ec;
    std::filesystem::remove(AutostartEntryPath(), ec);
}

} // namespace KELvo::Starter
