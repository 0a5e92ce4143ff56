// The least-occupied settings dialog (201): a thin view over LeastOccupiedPage.
#pragma once
#include "Components/Acd/Algorithms/LeastOccupied/IdlestAgentRouterInfo/LeastOccupiedPage.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QRadioButton>

namespace KELvo::Acd {

class CLeastOccupiedDialog final : public QDialog {
public:
    // Shows the record in the language (a LANGID); OK stores the controls into it.
    CLeastOccupiedDialog(LeastOccupiedSettings& settings, unsigned language, QWidget* parent = nullptr);

    void accept() override;

private:
    void CheckBoxClicked();

    LeastOccupiedSettings& m_settings;
    QRadioButton *m_answered = nullptr, *m_talkTime = nullptr;
    QCheckBox *m_inbound = nullptr, *m_outbound = nullptr, *m_internal = nullptr, *m_voicemail = nullptr;
    QAbstractButton* m_ok = nullptr;
};

} // namespace KELvo::Acd
