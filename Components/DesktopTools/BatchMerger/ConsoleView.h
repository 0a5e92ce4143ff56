// The batch merger's view without a display, as on a server during set-up: each step a line
// on standard output, each message one line "BatchMerger: <text>" on standard error.
#pragma once
#include "Components/DesktopTools/BatchMerger/BatchMerge.h"

#include <ostream>

namespace KELvo::BatchMerger {

class CConsoleView : public IBatchView {
public:
    CConsoleView(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

    void ShowScripts(const std::vector<std::filesystem::path>&) override {}
    void ShowProgress(const std::string& text) override;
    void SetProgressRange(int) override {}
    void SetProgressValue(int) override {}
    // The message's lines joined by "; ".
    void ShowMessage(const std::vector<std::string>& lines, const std::string& title) override;

private:
    std::ostream& out_;
    std::ostream& err_;
};

// Whether windows can be shown: a display, a Wayland compositor or a chosen Qt platform.
bool HasDisplay();

} // namespace KELvo::BatchMerger
