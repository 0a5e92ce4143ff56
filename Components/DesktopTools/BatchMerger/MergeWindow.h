// Form1: the batch merger's window, centred on the screen while a run merges: the step
// under way, the scripts found and the progress; its messages go through the prompter.
#pragma once
#include "Components/DesktopTools/BatchMerger/BatchMerge.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;

namespace KELvo::BatchMerger {

class CMergeWindow : public QWidget, public IBatchView {
public:
    CMergeWindow();

    // Centres the window on its screen.
    void Centre();

    void ShowScripts(const std::vector<std::filesystem::path>& scripts) override;
    void ShowProgress(const std::string& text) override;
    void SetProgressRange(int maximum) override;
    void SetProgressValue(int value) override;
    void ShowMessage(const std::vector<std::string>& lines, const std::string& title) override;

    QLineEdit* Text1;
    QListWidget* List1;
    QLabel* lblFile2;
    QProgressBar* ProgressBar1;
};

} // namespace KELvo::BatchMerger
