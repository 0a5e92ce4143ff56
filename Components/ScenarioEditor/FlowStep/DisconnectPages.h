// The Disconnect action's general page. It has a hidden mode: while the name is one fixed
// phrase, the page reveals a picture.
#pragma once
#include "Components/ScenarioEditor/FlowStep/BasePropPage.h"

class QLabel;

namespace KELvo::FlowStep {

class CPictureReveal;

class CDisconnectGeneralPage : public CActionGeneralPage {
    Q_OBJECT
public:
    static constexpr int kDialogId = 152;
    // The name that turns the hidden mode on (compared whole, case included).
    static const QString kPhrase;

    CDisconnectGeneralPage(CStateInterface* state, std::int32_t flag);
    ~CDisconnectGeneralPage() override;

    QLabel* Picture() const { return picture_; }
    CPictureReveal* Reveal() const { return reveal_; }

protected:
    void InitPage() override;

private:
    void CheckHiddenMode();

    QLabel* picture_;
    CPictureReveal* reveal_;
    bool armed_ = false;
};

} // namespace KELvo::FlowStep
