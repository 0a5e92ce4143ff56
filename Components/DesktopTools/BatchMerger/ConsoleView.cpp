/*
 * Writes a merge run's progress and messages as plain text lines to the two streams given at
 * construction, and tells from the environment whether a window could be shown instead.
 */
#include "Components/DesktopTools/BatchMerger/ConsoleView.h"

#include <cstdlib>

namespace KELvo::BatchMerger {

void CConsoleView::ShowProgress(const std::string& text) { out_ << text << std::endl; }

void CConsoleView::ShowMessage(const std::vector<std::string>& lines, const std::string&)
{
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : "; ") + line;
    // One message, one line, whatever its own text holds.
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    err_ << "BatchMerger: " << text << std::endl;
}

bool HasDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        // A variable set to an empty string counts as unset.
        if (value && *value) return true;
    }
    return false;
}

} // namespace KELvo::BatchMerger
