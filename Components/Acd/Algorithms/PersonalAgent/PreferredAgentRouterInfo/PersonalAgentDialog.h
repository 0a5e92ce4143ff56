// The personal-agent settings dialog (101): a thin view over PersonalAgentPage.
#pragma once
#include "Components/Acd/Algorithms/PersonalAgent/PreferredAgentRouterInfo/PersonalAgentPage.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QRadioButton>
#include <QStringList>

namespace KELvo::Acd {

// The period entries' labels in the language (a LANGID), one per entry of kPeriodDays.
QStringList PeriodLabels(unsigned language);

class CPersonalAgentDialog final : public QDialog {
public:
    CPersonalAgentDialog(PersonalAgentSettings& settings, unsigned language, QWidget* parent = nullptr);

    void accept() override;

private:
    PersonalAgentPage Controls() const;
    void StatisticsClicked();

    PersonalAgentSettings& m_settings;
    QRadioButton *m_talkTime = nullptr, *m_count = nullptr, *m_last = nullptr;
    QCheckBox *m_crm = nullptr, *m_current = nullptr, *m_database = nullptr;
    QComboBox* m_period = nullptr;
    QAbstractButton* m_ok = nullptr;
};

} // namespace KELvo::Acd
