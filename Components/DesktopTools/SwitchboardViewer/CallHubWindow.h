// frmCallHub: a call hub's ID and calls, following the hub's events until it goes idle;
// then the list gives way to the idle label and Refresh is greyed.
#pragma once
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/ComPtr.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace KELvo::SwitchboardViewer {

class CCallHubEventSink;

class CCallHubWindow : public QWidget {
public:
    // Captioned with the hub's Guid; starts empty until Refresh or a hub event fills it.
    // Throws the engine's ComError when the hub's events cannot be subscribed.
    CCallHubWindow(const QString& guid, Platform::ComPtr<ISwitchboardCallHub> hub);
    ~CCallHubWindow() override;

    void RefreshData();
    void ViewData();
    void ShowIdle();

    QTreeWidget* lvCalls;
    QLabel* Label1;
    QLineEdit* tbxID;
    QPushButton* cmdData;
    QPushButton* cmdRefresh;

private:
    ISwitchboardCallHub* Hub() const;
    void ReportFailure(Platform::HRESULT hr);

    Platform::ComPtr<ISwitchboardCallHub> m_pCallHub;
    Platform::ComPtr<CCallHubEventSink> m_pEventSink;
};

} // namespace KELvo::SwitchboardViewer
