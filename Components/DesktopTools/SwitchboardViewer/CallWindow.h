// frmCall: one call of a line, captioned with its Guid: every field of its information
// record, and each call operation of the engine at a button.
#pragma once
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/ComPtr.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace KELvo::SwitchboardViewer {

class CCallEventSink;
class CMainFrame;

class CCallWindow : public QWidget {
public:
    // Throws the engine's ComError when the call's events cannot be subscribed.
    CCallWindow(CMainFrame& frame, const QString& guid, Platform::ComPtr<ISwitchboardCall> call);
    ~CCallWindow() override;

    // The property list rebuilt from the call's record, the Mute box from the call. A record
    // that cannot be read (a call the engine has deleted) is shown with its description.
    void RefreshData();

    // The commands.
    void Accept();
    void Answer();
    void Disconnect();
    void Hold();
    void Unhold();
    void BlindTransfer();
    void NoHoldConference();
    void Park();
    void Secure();
    void SetMusic();
    void SetRingback();
    void PlayTone();
    void PlayDigits();
    void StopPlay();
    void MonitorDigitsClicked();
    void MuteClicked();
    void EditData();
    void OpenCallHub();
    void CompleteTransfer();

    QTreeWidget* lvProperties;
    QPushButton* cmdAccept;
    QPushButton* cmdAnswer;
    QPushButton* cmdDisconnect;
    QPushButton* cmdHold;
    QPushButton* cmdUnhold;
    QPushButton* cmdNoHoldConference;
    QPushButton* btnBlindTransfer;
    QPushButton* cmdDial;
    QPushButton* cmdCompleteTransfer;
    QPushButton* cmdPark;
    QPushButton* cmdSecure;
    QLabel* lblTreatment;
    QPushButton* cmdMusic;
    QPushButton* cmdRingback;
    QPushButton* cmdPlayTone;
    QPushButton* cmdPlayDigits;
    QPushButton* cmdStopPlay;
    QPushButton* cmdData;
    QPushButton* cmdCallHub;
    QPushButton* cmdRefresh;
    QCheckBox* cbxMute;
    QCheckBox* cbxMonitorDigits;
    QLineEdit* tbxDestAddress;

private:
    enum class Refresh { No, Always, OnSuccess };
    // An engine call of a command: its failure shown with the text, then the refresh rule.
    void Command(Platform::HRESULT hr, const QString& failureText, Refresh refresh = Refresh::No);
    void Message(const QString& text);

    CMainFrame& frame_;
    Platform::ComPtr<ISwitchboardCall> m_call;
    Platform::ComPtr<CCallEventSink> m_ces;
};

} // namespace KELvo::SwitchboardViewer
