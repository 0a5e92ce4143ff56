/*
 * Provides the pages of the language switcher: a general page with a box of languages and a simple
 * page for its one exit. CLanguagePages chooses the page and copies its fields from and to the
 * state. The general page fills its box once, in InitPage, from the language table; each item
 * carries its identifier, by which the stored language is found and read back.
 */
#include "Components/ScenarioEditor/FlowStep/LanguagePages.h"

#include "Components/Common/Module/ModuleStrings.h"
#include "Components/Common/StateArchive/StateValues.h"
#include "Components/ScenarioEditor/FlowStep/ActionImages.h"
#include "Components/ScenarioEditor/FlowStep/AnswerState.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepPages.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepStrings.h"
#include "Components/ScenarioEditor/FlowStep/LanguageState.h"
#include "Components/ScenarioEditor/FlowStep/StatePages.h"

#include <QCollator>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QStyle>
#include <algorithm>
#include <vector>

namespace KELvo::FlowStep {

QString LanguageName(std::uint16_t language)
{
    // An identifier of 0 means that the table has no name for the language.
    const unsigned id = LanguageNameId(language);
    return UiText(id ? id : IDS_UNKNOWN_LANGUAGE);
}

// ---- the pages of the state

namespace {

class CLanguagePages final : public CStatePages<CAALanguage> {
public:
    CLanguagePages()
    {
        SetBitmaps(ActionImage("language", 16), ActionImage("language", 32));
        AddTransitionBitmaps(ActionImage("language", 16), ActionImage("language", 32));
    }

    HRESULT Pages(CAALanguage& state, IPropertySheetCallback* callback, std::int32_t shown) const override
    {
        const std::int32_t real = state.RealTransition(shown);
        // Other exits have no page, which counts as success. The test comes before the one of
        // callback, so a null callback is an error only when there is a page to add.
        if (real != -1 && real != 0) return Platform::S_OK;
        if (!callback) return Platform::E_POINTER;
        CBasePropPage* page = nullptr;
        if (real == -1)
            page = new CLanguageGeneralPage(&state, 0);
        else
            page = new CSimpleTransitionGeneralPage(&state, 0, 0, ActionImage("language", 32));
        page->Initialise();
        return callback->AddPage(page);
    }

    void Load(CAALanguage& state, CPageInterface* page, std::int32_t real, std::int32_t) const override
    {
        // The number chooses the case and the cast then checks the page; a page of another type is
        // left alone.
        if (real == -1) {
            auto* general = dynamic_cast<CLanguageGeneralPage*>(page);
            if (!general) return;
            // The texts are loaded first, because the next two lines read them from the state.
            state.LoadTransitionUserText(-1);
            general->displayName = state.UserText(-1).displayName;
            general->description = state.UserText(-1).description;
            general->language = state.language;
        } else if (real == 0) {
            if (auto* transition = dynamic_cast<CSimpleTransitionGeneralPage*>(page))
                LoadSimpleTransitionPage(state, *transition);
        }
    }

    void Save(CAALanguage& state, CPageInterface* page, std::int32_t real, std::int32_t) const override
    {
        if (real == -1) {
            auto* general = dynamic_cast<CLanguageGeneralPage*>(page);
            if (!general) return;
            state.UserText(-1).displayName = general->displayName;
            state.UserText(-1).description = general->description;
            state.language = general->language;
        } else if (real == 0) {
            if (auto* transition = dynamic_cast<CSimpleTransitionGeneralPage*>(page))
                SaveSimpleTransitionPage(state, *transition);
        }
    }
};

} // namespace

void InstallLanguagePages() { InstallStateViews(typeid(CAALanguage), std::make_unique<CLanguagePages>()); }

CLanguageGeneralPage::CLanguageGeneralPage(CStateInterface* state, std::int32_t flag)
    : CBasePropPage(state, -1, flag, kDialogId, QStringLiteral("Processing_scenario_actions.htm"))
{
    setWindowTitle(UiText(IDS_PAGE_GENERAL));
    auto* grid = new QGridLayout(this);
    AddNameAndDescription(this, grid, ActionImage("language", 32), 2);
    auto* label = new QLabel(UiText(IDS_LABEL_SWITCH_LANGUAGE), this);
    list_ = new QComboBox(this);
    list_->setObjectName(QStringLiteral("languageList"));
    label->setBuddy(list_);
    auto* info = new QLabel(this);
    info->setObjectName(QStringLiteral("211"));
    info->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    auto* note = new QLabel(UiText(IDS_LANGUAGE_NOTE), this);
    note->setWordWrap(true);
    grid->addWidget(label, 3, 0, 1, 2);
    grid->addWidget(list_, 4, 0, 1, 2);
    grid->addWidget(info, 5, 0);
    grid->addWidget(note, 5, 1);
    // The signal comes only from the user's choice, so selecting the stored language from code
    // does not mark the page as changed.
    connect(list_, &QComboBox::activated, this, [this] { SetModified(true); });
}

void CLanguageGeneralPage::InitPage()
{
    // The list sorts its entries by the user's collation.
    std::vector<std::pair<QString, std::uint16_t>> entries;
    // The name and the identifier are read at the same index and kept as a pair, so sorting cannot
    // part them. A language without a name text is left out.
    for (std::size_t i = 0; i < LanguageCount(); ++i) {
        const QString name = UiText(LanguageNameIdAt(i));
        if (!name.isEmpty()) entries.emplace_back(name, LanguageAt(i));
    }
    QCollator collator;
    // Names that compare equal keep the order of the table. This decides which item is found when
    // two carry the same identifier.
    std::stable_sort(entries.begin(), entries.end(),
                     [&collator](const auto& a, const auto& b) { return collator.compare(a.first, b.first) < 0; });
    for (const auto& [name, id] : entries) list_->addItem(name, id);
    // The box must be filled by now, since FieldsToControls looks for the stored language among
    // its items.
    LoadFromState();
    FieldsToControls();
}

void CLanguageGeneralPage::FieldsToControls()
{
    TextsToControls(this, displayName, description);
    // The first entry in the list's order with the language, or none.
    list_->setCurrentIndex(list_->findData(language));
}

void CLanguageGeneralPage::ControlsToFields()
{
    ControlsToTexts(this, displayName, description);
    // Without a selection the field keeps the stored language, even one that the box does not
    // offer.
    if (list_->currentIndex() >= 0) language = list_->currentData().toInt();
}

bool CLanguageGeneralPage::ValidatePage()
{
    // A stored language that the box lacks leaves nothing selected, so the page is refused until
    // the user picks one; the focus goes to the box for that.
    if (list_->currentIndex() >= 0) return true;
    ShowPageMessage(this, UiText(IDS_CHOOSE_LANGUAGE));
    list_->setFocus();
    return false;
}

} // namespace KELvo::FlowStep
