/*
 * Registers how a Disconnect state offers, loads and saves its single property page, and builds
 * that page. Edits of the name and of the description both lead to CheckHiddenMode, which compares
 * the name with kPhrase and switches the picture and its reveal together. The check stays inactive
 * until InitPage has finished the base initialisation and set armed_.
 */
#include "Components/ScenarioEditor/FlowStep/DisconnectPages.h"

#include "Components/Common/Module/ModuleStrings.h"
#include "Components/ScenarioEditor/FlowStep/ActionImages.h"
#include "Components/ScenarioEditor/FlowStep/AnswerState.h"
#include "Components/ScenarioEditor/FlowStep/DisconnectState.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepPages.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepStrings.h"
#include "Components/ScenarioEditor/FlowStep/PictureReveal.h"
#include "Components/ScenarioEditor/FlowStep/StatePages.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace KELvo::FlowStep {

// ---- the pages of the state

namespace {

class CDisconnectPages final : public CStatePages<CAADisconnect> {
public:
    CDisconnectPages()
    {
        SetBitmaps(ActionImage("disconnect", 16), ActionImage("disconnect", 32));
    }

    HRESULT Pages(CAADisconnect& state, IPropertySheetCallback* callback, std::int32_t shown) const override
    {
        // Only -1, the state itself, has a page. The state allows no transitions, so another index
        // is refused before anything is created.
        if (state.RealTransition(shown) != -1) return Platform::E_UNEXPECTED;
        if (!callback) return Platform::E_POINTER;
        auto* page = new CDisconnectGeneralPage(&state, 0);
        page->Initialise();
        return callback->AddPage(page);
    }

    void Load(CAADisconnect& state, CPageInterface* page, std::int32_t real, std::int32_t) const override
    {
        if (real != -1) return;
        if (auto* general = dynamic_cast<CActionGeneralPage*>(page)) LoadActionGeneralPage(state, *general);
    }

    void Save(CAADisconnect& state, CPageInterface* page, std::int32_t real, std::int32_t) const override
    {
        if (real != -1) return;
        if (auto* general = dynamic_cast<CActionGeneralPage*>(page)) SaveActionGeneralPage(state, *general);
    }
};

} // namespace

void InstallDisconnectPages() { InstallStateViews(typeid(CAADisconnect), std::make_unique<CDisconnectPages>()); }

const QString CDisconnectGeneralPage::kPhrase = QStringLiteral("KiPo up e wild frog saw peninsula!");

CDisconnectGeneralPage::CDisconnectGeneralPage(CStateInterface* state, std::int32_t flag)
    : CActionGeneralPage(state, flag, kDialogId, QStringLiteral("Disconnect.htm"), ActionImage("disconnect", 32))
{
    picture_ = new QLabel(this);
    picture_->setObjectName(QStringLiteral("300"));
    picture_->setFixedSize(HiddenPicture().size());
    picture_->hide();
    // The cast relies on the base constructor having installed a grid layout; the picture takes
    // row 3 across both columns.
    static_cast<QGridLayout*>(layout())->addWidget(picture_, 3, 0, 1, 2);
    reveal_ = new CPictureReveal(picture_);
    // Both edits run the check: a description change looks at the name too.
    connect(findChild<QLineEdit*>(QStringLiteral("201")), &QLineEdit::textChanged, this, [this] { CheckHiddenMode(); });
    connect(findChild<QPlainTextEdit*>(QStringLiteral("217")), &QPlainTextEdit::textChanged, this,
            [this] { CheckHiddenMode(); });
}

// Stops the reveal while picture_ still exists, since Qt deletes child widgets later, in the base
// destructor.
CDisconnectGeneralPage::~CDisconnectGeneralPage() { reveal_->Stop(); }

void CDisconnectGeneralPage::InitPage()
{
    CActionGeneralPage::InitPage();
    // Text changes raised during the base call are ignored; the explicit check then covers a
    // loaded name that already equals the phrase.
    armed_ = true;
    CheckHiddenMode();
}

void CDisconnectGeneralPage::CheckHiddenMode()
{
    if (!armed_) return;
    const bool wanted = findChild<QLineEdit*>(QStringLiteral("201"))->text() == kPhrase;
    // isHidden tells whether the label itself was hidden, even while the page is not yet on
    // screen. Returning on no change keeps further typing in the description from restarting the
    // reveal.
    if (wanted == !picture_->isHidden()) return;
    if (wanted) {
        picture_->show();
        reveal_->Start();
    } else {
        picture_->hide();
        reveal_->Stop();
    }
}

} // namespace KELvo::FlowStep
