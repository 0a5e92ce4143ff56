/*
 * Supplies the pictures and property pages of the placeholder action and moves values between a
 * state and its open page. InstallUnknownPages registers one CUnknownPages under the type of
 * CAAUnknown; its Pages method chooses the action page or the transition page, Load fills that
 * page, and Save takes the user's texts back. The stored Data travels one way: Load copies it into
 * the page, FieldsToControls puts it in a read-only box, and the box stays hidden until the user
 * asks for it.
 */
#include "Components/ScenarioEditor/FlowStepUnknown/UnknownPages.h"

#include "Components/ScenarioEditor/FlowStep/StatePages.h"
#include "Components/ScenarioEditor/FlowStepUnknown/FlowStepUnknownStrings.h"
#include "Components/ScenarioEditor/FlowStepUnknown/UnknownState.h"

#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

// Resources of a static library are registered by name, once, before the first use.
static void InitFlowStepUnknownImages() { Q_INIT_RESOURCE(FlowStepUnknownImages); }

namespace KELvo::Unknown {

using FlowStep::CPageInterface;
using FlowStep::UiText;
using Platform::Ui::IPropertySheetCallback;

namespace {

// Bitmaps 201/202 (the action) and 203/204 (its transition).
QImage Picture(const char* name, int size)
{
    // The comma expression runs the registration as part of initialising a local static, so it
    // happens on the first call and not again. Without it the ":/" path below would find nothing
    // and the image would be null.
    static const bool registered = (InitFlowStepUnknownImages(), true);
    (void)registered;
    // The name and size form the file name: "unknown" with 32 gives unknown32.png.
    return QImage(QStringLiteral(":/flowstepunknown/res/%1%2.png").arg(QLatin1String(name)).arg(size));
}

QLabel* Note(QWidget* page, unsigned text)
{
    auto* note = new QLabel(UiText(text), page);
    note->setWordWrap(true);
    return note;
}

// One instance serves all placeholder states, so the state comes in with each call and nothing
// about a particular one is kept here.
class CUnknownPages final : public FlowStep::CStatePages<CAAUnknown> {
public:
    CUnknownPages()
    {
        SetBitmaps(Picture("unknown", 16), Picture("unknown", 32));
        AddTransitionBitmaps(Picture("transition", 16), Picture("transition", 32));
    }

    HRESULT Pages(CAAUnknown& state, IPropertySheetCallback* callback, std::int32_t shown) const override
    {
        // Tested before a page is built, so a null callback leaves nothing allocated.
        if (!callback) return Platform::E_POINTER;
        // The number shown to the user is first mapped to the state's own numbering; a negative
        // result means the action itself, not a transition.
        const std::int32_t real = state.RealTransition(shown);
        FlowStep::CBasePropPage* page = nullptr;
        if (real < 0) page = new CUnknownGeneralPage(&state);
        else page = new CUnknownTransitionGeneralPage(&state, real);
        // Called on the finished object, so virtual calls reach the derived page's overrides,
        // which they would not do from a base constructor.
        page->Initialise();
        return callback->AddPage(page);
    }

    void Load(CAAUnknown& state, CPageInterface* page, std::int32_t real, std::int32_t) const override
    {
        // The page's type and the index must agree. A null page or one of another type matches
        // neither branch and is left untouched.
        if (auto* general = dynamic_cast<CUnknownGeneralPage*>(page); general && real < 0) {
            FlowStep::LoadActionGeneralPage(state, *general);
            general->data = state.StoredData();
        } else if (auto* transition = dynamic_cast<FlowStep::CSimpleTransitionGeneralPage*>(page)) {
            FlowStep::LoadSimpleTransitionPage(state, *transition);
        }
    }

    // Only the user texts go back: the Data is never changed through a page.
    void Save(CAAUnknown& state, CPageInterface* page, std::int32_t real, std::int32_t) const override
    {
        if (auto* general = dynamic_cast<CUnknownGeneralPage*>(page); general && real < 0)
            FlowStep::SaveActionGeneralPage(state, *general);
        else if (auto* transition = dynamic_cast<FlowStep::CSimpleTransitionGeneralPage*>(page))
            FlowStep::SaveSimpleTransitionPage(state, *transition);
    }
};

} // namespace

void InstallUnknownPages() { FlowStep::InstallStateViews(typeid(CAAUnknown), std::make_unique<CUnknownPages>()); }

CUnknownGeneralPage::CUnknownGeneralPage(FlowStep::CStateInterface* state)
    : CActionGeneralPage(state, 0, CAAUnknown::kGeneralDialogId, QStringLiteral("Standard_system_auto_attendants.htm"),
                         Picture("unknown", 32))
{
    SetHelpReference(QStringLiteral("..\\..\\..\\Help\\Reference\\FlowStepUnknownHelp"));
    // The cast is unchecked and relies on the base constructor having installed a grid layout.
    auto* grid = static_cast<QGridLayout*>(layout());
    grid->addWidget(Note(this, IDS_ACTION_PAGE_ABSENT), 3, 0, 1, 2);
    auto* advanced = new QPushButton(UiText(IDS_SHOW_ADVANCED), this);
    // The object names 202 and 203 are the keys by which FieldsToControls and ShowAdvanced find
    // these controls; both use the result without a null test, so the names must stay in step.
    advanced->setObjectName(QStringLiteral("202"));
    grid->addWidget(advanced, 4, 0, 1, 2, Qt::AlignLeft);
    auto* shown = new QPlainTextEdit(this);
    shown->setObjectName(QStringLiteral("203"));
    shown->setReadOnly(true);
    shown->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A child hidden explicitly stays hidden when its page is shown, so the box waits for
    // ShowAdvanced.
    shown->hide();
    grid->addWidget(shown, 5, 0, 1, 2);
    connect(advanced, &QPushButton::clicked, this, [this] { ShowAdvanced(); });
}

void CUnknownGeneralPage::FieldsToControls()
{
    CActionGeneralPage::FieldsToControls();
    // Filled even while hidden, so the button only has to reveal the box.
    findChild<QPlainTextEdit*>(QStringLiteral("203"))->setPlainText(FlowStep::ToQString(data));
}

void CUnknownGeneralPage::ShowAdvanced()
{
    // Revealing is one-way: the button goes dead and the box stays visible for the life of the
    // page.
    findChild<QPushButton*>(QStringLiteral("202"))->setEnabled(false);
    findChild<QPlainTextEdit*>(QStringLiteral("203"))->show();
}

CUnknownTransitionGeneralPage::CUnknownTransitionGeneralPage(FlowStep::CStateInterface* state, std::int32_t real)
    : CSimpleTransitionGeneralPage(state, real, 0, Picture("transition", 32), CAAUnknown::kTransitionDialogId)
{
    SetHelpTopic(QStringLiteral("Basic_Kelvo_Call_Center_functionality.htm"));
    SetHelpReference(QStringLiteral("..\\..\\..\\Help\\Reference\\FlowStepUnknownHelp"));
    auto* grid = static_cast<QGridLayout*>(layout());
    // rowCount() is the index of the first free row, so the note lands below whatever the base
    // page laid out and spans its full width.
    grid->addWidget(Note(this, IDS_TRANSITION_PAGE_ABSENT), grid->rowCount(), 0, 1, grid->columnCount());
}

} // namespace KELvo::Unknown
