// frmLine: one line of the virtual PBX. Its log of the line's events, its calls and its
// state, and the line operations a tester tries by hand; the window is captioned with the
// line's name, which the lines list shows and hides it by.
#pragma once
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/ComPtr.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

namespace KELvo::SwitchboardViewer {

class CLogger;
class CMainFrame;

class CLineWindow : public QWidget {
public:
    CLineWindow(CMainFrame& frame, const QString& name, const QString& address);
    ~CLineWindow() override;

    // Places the window at its stored place ("<caption>Left", "<caption>Top").
    void InitSize();
    void SetLogger(Platform::ComPtr<CLogger> logger);
    CLogger* Logger() const { return m_pLogger.Get(); }
    CMainFrame& Frame() const { return frame_; }

    // The commands.
    void PlaceCall();
    void Pickup();
    void GroupPickup();
    void Unpark();
    void DontDisturbClicked();
    void MessageWaitingClicked();
    void ShowCapabilities();
    void PlaceCallEx();
    // A double-click on the call list: the call's window, made or brought back.
    void OpenCall();

    // The controls, named as the form names them.
    QPlainTextEdit* tbxLog;
    QPushButton* cmdClearLog;
    QPushButton* cmdRefresh;
    QLabel* Label1;
    QLineEdit* tbxDialableAddress;
    QPushButton* cmdCapabilities;
    QCheckBox* cbxDontDisturb;
    QCheckBox* cbxMessageWaiting;
    QLineEdit* tbxDestAddress;
    QPushButton* cmdPlaceCall;
    QPushButton* cmdPickup;
    QPushButton* cmdGroupPickup;
    QPushButton* cmdUnpark;
    QPushButton* cmdPlaceCallEx;
    QTreeWidget* lvCalls;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Runs an engine call of a command; a failure shows the command's text.
    template <class Call>
    void Command(unsigned failureText, Call call);
    void AddressCommand(unsigned failureText,
                        Platform::HRESULT (ISwitchboardPrivateLine::*operation)(const Platform::Bstr&, const Platform::Bstr&,
                                                                             ISwitchboardCall**));

    CMainFrame& frame_;
    Platform::ComPtr<CLogger> m_pLogger;
};

} // namespace KELvo::SwitchboardViewer
