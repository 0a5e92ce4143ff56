// frmPlaceCallEx: a call placed with every field of the engine's place-call record. The
// dialog stays open after each try; Cancel ends it.
#pragma once
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/ComPtr.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;

namespace KELvo::SwitchboardViewer {

class CPlaceCallDialog : public QDialog {
public:
    CPlaceCallDialog(QWidget* owner, Platform::ComPtr<ISwitchboardPrivateLine> line, const QString& destination);

    void PlaceCall();
    void Clear();

    QLineEdit* tbxDestAddress;
    QLineEdit* tbxCountryCode;
    QLineEdit* tbxCalledPartyName;
    QLineEdit* tbxComment;
    QLineEdit* tbxCallData;
    QComboBox* cbxRelatedCall;
    QComboBox* cbxMediaType;
    QLineEdit* tbxCreatorGuid;
    QCheckBox* cbxMute;
    QCheckBox* cbxSecure;
    QCheckBox* cbxBlockID;
    QGroupBox* frameBlockID;
    QLineEdit* tbxCallerID;
    QLineEdit* tbxCallerIDName;
    QPushButton* cmdPlaceCall;
    QPushButton* cmdClear;
    QPushButton* cmdCancel;

private:
    // The line's call whose Guid is the text; null when none has it (any more).
    Platform::ComPtr<ISwitchboardCall> CallOfLine(const QString& guid) const;

    Platform::ComPtr<ISwitchboardPrivateLine> m_pLine;
};

} // namespace KELvo::SwitchboardViewer
