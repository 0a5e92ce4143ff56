/*
 * Connects a player state with its property pages and lets the user pick, play and clear prompts
 * in a list. CPlayerPages creates the pages and copies values between the state and the page's
 * fields, so edits reach the state only through Save. The list works on its lines vector; its rows
 * are rebuilt from that vector after a change, and its Changed signal marks the page as modified.
 * Browsing, playing and display names go through one prompt browser object, which the general page
 * creates before it loads anything; without it the list still shows items and can clear them.
 */
#include "Components/ScenarioEditor/FlowStep/PlayerPages.h"

#include "Components/Common/Module/ModuleStrings.h"
#include "Components/Common/StateArchive/StateValues.h"
#include "Components/ScenarioEditor/FlowStep/ActionImages.h"
#include "Components/ScenarioEditor/FlowStep/AnswerState.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepPages.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepStrings.h"
#include "Components/ScenarioEditor/FlowStep/PlayerState.h"
#include "Components/ScenarioEditor/FlowStep/PromptCheck.h"
#include "Components/ScenarioEditor/FlowStep/StatePages.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Ui/Prompter.h"

#include <QAction>
#include <QCheckBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace KELvo::FlowStep {

namespace {

// Replaces the %s of a message with a text.
QString WithText(unsigned id, const Bstr& text) { return UiText(id).replace(QStringLiteral("%s"), ToQString(text)); }

// The repository user every page browses and plays as.
const Bstr kSystemUser(u"System");

} // namespace

// ---- the pages of the state

namespace {

// Real number -1 is the player itself and 0 its one transition with a page. Load and Save check
// the page's type by dynamic_cast and do nothing for a page of another class.
class CPlayerPages final : public CStatePages<CAAPlayer> {
public:
    CPlayerPages()
    {
        SetBitmaps(ActionImage("prompt", 16), ActionImage("prompt", 32));
        AddTransitionBitmaps(ActionImage("answer", 16), ActionImage("answer", 32));
    }

    HRESULT Pages(CAAPlayer& state, IPropertySheetCallback* callback, std::int32_t shown) const override
    {
        const std::int32_t real = state.RealTransition(shown);
        // Other transitions have no page, which is a success and not an error. The callback is
        // therefore checked only after this.
        if (real != -1 && real != 0) return Platform::S_OK;
        if (!callback) return Platform::E_POINTER;
        CBasePropPage* page = nullptr;
        if (real == -1)
            page = new CPlayerGeneralPage(&state, 0);
        else
            page = new CSimpleTransitionGeneralPage(&state, 0, 0, ActionImage("answer", 32));
        page->Initialise();
        return callback->AddPage(page);
    }

    void Load(CAAPlayer& state, CPageInterface* page, std::int32_t real, std::int32_t) const override
    {
        if (real == -1) {
            auto* general = dynamic_cast<CPlayerGeneralPage*>(page);
            if (!general) return;
            // The user texts must be loaded before they are read in the next two lines.
            state.LoadTransitionUserText(-1);
            general->displayName = state.UserText(-1).displayName;
            general->description = state.UserText(-1).description;
            general->interruptByDtmf = state.isStoppable != 0;
            // The display name stays empty here; Reload looks it up once the browser is there.
            general->Prompts()->lines = {CPromptEntry{IDS_THIS_PROMPT, state.prompt, Bstr(), state.service}};
        } else if (real == 0) {
            if (auto* transition = dynamic_cast<CSimpleTransitionGeneralPage*>(page))
                LoadSimpleTransitionPage(state, *transition);
        }
    }

    void Save(CAAPlayer& state, CPageInterface* page, std::int32_t real, std::int32_t) const override
    {
        if (real == -1) {
            auto* general = dynamic_cast<CPlayerGeneralPage*>(page);
            if (!general) return;
            state.UserText(-1).displayName = general->displayName;
            state.UserText(-1).description = general->description;
            state.isStoppable = general->interruptByDtmf ? 1 : 0;
            // With no lines the state keeps its prompt and service.
            if (!general->Prompts()->lines.empty()) {
                state.prompt = general->Prompts()->lines[0].item;
                state.service = general->Prompts()->lines[0].service;
            }
        } else if (real == 0) {
            if (auto* transition = dynamic_cast<CSimpleTransitionGeneralPage*>(page))
                SaveSimpleTransitionPage(state, *transition);
        }
    }
};

} // namespace

void InstallPlayerPages() { InstallStateViews(typeid(CAAPlayer), std::make_unique<CPlayerPages>()); }

// ---- the prompt list

CPromptList::CPromptList(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName(QStringLiteral("toolbar"));
    toolbar_->setIconSize(QSize(16, 16));
    // The command text has parts separated by line breaks: the last part becomes the button's
    // caption, and ToolTipOf takes the tooltip from the whole. The object name is the command
    // number in decimal.
    auto addAction = [this](unsigned id, QStyle::StandardPixmap icon) {
        const QString command = UiText(id);
        QAction* action = toolbar_->addAction(style()->standardIcon(icon), command.section(QLatin1Char('\n'), -1));
        action->setObjectName(QString::number(id));
        action->setToolTip(CBasePropPage::ToolTipOf(command));
        return action;
    };
    play_ = addAction(ID_PLAY, QStyle::SP_MediaPlay);
    delete_ = addAction(ID_DELETE, QStyle::SP_DialogDiscardButton);
    browse_ = addAction(ID_BROWSE, QStyle::SP_DirOpenIcon);
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("promptList"));
    list_->setRootIsDecorated(false);
    list_->setAllColumnsShowFocus(true);
    list_->setHeaderLabels({UiText(IDS_COLUMN_NAME), UiText(IDS_COLUMN_MEDIA)});
    list_->header()->resizeSection(0, 100);
    list_->header()->setStretchLastSection(true);
    // The tree has the keyboard focus, so its key presses are caught by a filter on it.
    list_->installEventFilter(this);
    layout->addWidget(toolbar_);
    layout->addWidget(list_);
    connect(play_, &QAction::triggered, this, [this] { Play(); });
    connect(delete_, &QAction::triggered, this, [this] { Delete(); });
    connect(browse_, &QAction::triggered, this, [this] { Browse(); });
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { Browse(); });
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateToolbar(); });
}

// On failure the pointer is cleared and the user is told once. The other methods test that
// pointer, so a caller may carry on without looking at the result, as InitPage does.
bool CPromptList::CreateBrowser(QWidget* owner)
{
    const HRESULT hr = Platform::CoCreateInstance(CLSID_PromptVaultBrowser, nullptr, Platform::CLSCTX_ALL,
                                                  IPromptVaultBrowser::iid, browser_.PutVoid());
    if (Platform::SUCCEEDED(hr) && browser_) return true;
    browser_ = nullptr;
    ShowPageMessage(owner, UiText(IDS_BROWSER_UNAVAILABLE));
    return false;
}

Bstr CPromptList::DisplayNameOf(const CPromptEntry& line)
{
    // Without the browser the item itself stands for its name.
    if (!browser_) return line.item;
    // An empty line has an empty name. With namesNeedService set, an item without a service is not
    // looked up either.
    if (line.item.Empty() || (namesNeedService && line.service.Empty())) return Bstr(u"");
    return PromptDisplayName(browser_.Get(), line.service, line.item);
}

// The browser must not be null. User, service and item are set in this order before the name is
// asked for; a result other than S_OK at any step puts a message naming the item in place of the
// name.
Bstr PromptDisplayName(IPromptVaultBrowser* browser, const Bstr& service, const Bstr& item)
{
    Bstr name;
    if (browser->put_User(kSystemUser) != Platform::S_OK || browser->put_Service(service) != Platform::S_OK ||
        browser->put_ItemName(item) != Platform::S_OK || browser->get_DisplayName(&name) != Platform::S_OK)
        return ToBstr(WithText(IDS_CANNOT_RETRIEVE_PROMPT_NAME, item));
    return name;
}

void CPromptList::Reload()
{
    for (CPromptEntry& line : lines) line.displayName = DisplayNameOf(line);
    Fill();
}

void CPromptList::Fill()
{
    // Clearing the tree loses the selection, so the line index is taken first and selected again
    // afterwards. The toolbar is updated at the end even if nothing was selected, because the
    // line's contents may have changed.
    const int selected = Selected();
    list_->clear();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto* row = new QTreeWidgetItem(list_, {UiText(lines[i].captionId), ToQString(lines[i].displayName)});
        // The row carries its index into lines, which Selected reads back.
        row->setData(0, Qt::UserRole, static_cast<int>(i));
    }
    Select(selected);
    UpdateToolbar();
}

int CPromptList::Selected() const
{
    const auto items = list_->selectedItems();
    return items.isEmpty() ? -1 : items.first()->data(0, Qt::UserRole).toInt();
}

void CPromptList::Select(int line)
{
    // Covers -1 for no selection as well as an index past the rows.
    if (line < 0 || line >= list_->topLevelItemCount()) return;
    list_->setCurrentItem(list_->topLevelItem(line));
    list_->topLevelItem(line)->setSelected(true);
}

void CPromptList::UpdateToolbar()
{
    const int i = Selected();
    const CPromptEntry* line = i >= 0 && static_cast<std::size_t>(i) < lines.size() ? &lines[static_cast<std::size_t>(i)] : nullptr;
    // Playing needs the browser, an item and an audio output, while clearing a line needs only an
    // item.
    play_->setEnabled(browser_ && line && !line->item.Empty() && Platform::Ui::Prompter().HasAudioOutput());
    browse_->setEnabled(browser_ && line);
    delete_->setEnabled(line && !line->item.Empty());
}

void CPromptList::Browse()
{
    const int i = Selected();
    if (!browser_ || i < 0 || static_cast<std::size_t>(i) >= lines.size()) return;
    CPromptEntry& line = lines[static_cast<std::size_t>(i)];
    Bstr service = line.service;
    bool allowChoice = true;
    auto hasService = [](const CPromptEntry& l) { return !l.service.Empty(); };
    if (shareService) {
        // The reference line: this one when it has a service, else the first that has one.
        auto reference = hasService(line) ? lines.begin() + i : std::find_if(lines.begin(), lines.end(), hasService);
        if (reference != lines.end()) {
            service = reference->service;
            const bool others = std::any_of(lines.begin(), lines.end(), [&](const CPromptEntry& l) {
                return &l != &*reference && hasService(l);
            });
            allowChoice = allowServiceChoice || (!others && &*reference == &line);
        }
    } else if (browseFromFirstService) {
        // The first service found is used even when the selected line has one of its own, and the
        // choice of service stays allowed.
        auto first = std::find_if(lines.begin(), lines.end(), hasService);
        if (first != lines.end()) service = first->service;
    }
    browser_->put_User(kSystemUser);
    browser_->put_Service(service);
    browser_->put_ItemName(line.item);
    browser_->put_AllowServiceSelection(allowChoice ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE);
    // Any result but S_OK leaves the line as it was and sends no signal.
    if (browser_->Invoke(0) != Platform::S_OK) return;
    Bstr item, chosenService;
    // Both results are fetched before the line is touched, so a failure cannot leave a new item
    // with the old service.
    if (browser_->get_ItemName(&item) != Platform::S_OK || browser_->get_Service(&chosenService) != Platform::S_OK) return;
    line.item = item;
    line.service = chosenService;
    line.displayName = DisplayNameOf(line);
    Fill();
    emit Changed();
}

void CPromptList::Play()
{
    const int i = Selected();
    // The P key gets here without the button, so the button's state is tested. It stands for the
    // checks of UpdateToolbar: browser present, index in range, item not empty. This holds only as
    // long as UpdateToolbar runs after changes to the lines.
    if (!play_->isEnabled() || i < 0) return;
    const CPromptEntry& line = lines[static_cast<std::size_t>(i)];
    browser_->put_User(kSystemUser);
    browser_->put_Service(line.service);
    browser_->put_ItemName(line.item);
    browser_->Play(Platform::VARIANT_TRUE);
}

void CPromptList::Delete()
{
    const int i = Selected();
    if (i < 0 || static_cast<std::size_t>(i) >= lines.size()) return;
    CPromptEntry& line = lines[static_cast<std::size_t>(i)];
    // The line itself stays with its caption; only its contents are emptied. The service goes too,
    // so that it no longer counts as a reference when another line is browsed.
    line.item = Bstr(u"");
    line.displayName = Bstr(u"");
    line.service = Bstr(u"");
    Fill();
    emit Changed();
}

bool CPromptList::eventFilter(QObject* watched, QEvent* event)
{
    // Handled keys return true and do not reach the tree, even if the command found nothing to do.
    // Modifiers are not looked at, so Ctrl+P plays as well.
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Insert:
        case Qt::Key_F2: Browse(); return true;
        case Qt::Key_P: Play(); return true;
        case Qt::Key_Delete: Delete(); return true;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- the general page

CPlayerGeneralPage::CPlayerGeneralPage(CStateInterface* state, std::int32_t flag)
    : CBasePropPage(state, -1, flag, kDialogId, QStringLiteral("Prompt.htm"))
{
    setWindowTitle(UiText(IDS_PAGE_GENERAL));
    auto* grid = new QGridLayout(this);
    AddNameAndDescription(this, grid, ActionImage("prompt", 32), 2);
    auto* label = new QLabel(UiText(IDS_LABEL_PROMPTS), this);
    prompts_ = new CPromptList(this);
    label->setBuddy(prompts_->List());
    // Leaves room for the header and one row: with a text height of 16 the part below the header
    // is 24 + 8 = 32 pixels.
    prompts_->List()->setFixedHeight(prompts_->List()->header()->sizeHint().height() +
                                     prompts_->List()->fontMetrics().height() * 3 / 2 + 8);
    dtmf_ = new QCheckBox(UiText(IDS_INTERRUPT_BY_DTMF), this);
    dtmf_->setObjectName(QStringLiteral("dtmfCheck"));
    grid->addWidget(label, 3, 0, 1, 2);
    grid->addWidget(prompts_, 4, 0, 1, 2);
    grid->addWidget(dtmf_, 5, 0, 1, 2);
    connect(prompts_, &CPromptList::Changed, this, [this] { SetModified(true); });
    // The clicked signal comes from the user only, not from setChecked, so filling the controls
    // does not mark the page as modified.
    connect(dtmf_, &QCheckBox::clicked, this, [this] { SetModified(true); });
}

void CPlayerGeneralPage::InitPage()
{
    // The browser comes first and Reload last, because the names are looked up through the browser
    // for the lines that loading has filled.
    prompts_->CreateBrowser(this);
    LoadFromState();
    FieldsToControls();
    prompts_->Reload();
}

void CPlayerGeneralPage::FieldsToControls()
{
    TextsToControls(this, displayName, description);
    dtmf_->setChecked(interruptByDtmf);
}

void CPlayerGeneralPage::ControlsToFields()
{
    ControlsToTexts(this, displayName, description);
    interruptByDtmf = dtmf_->isChecked();
}

void CPlayerGeneralPage::StateMessage(std::int32_t wParam, std::int32_t lParam)
{
    CBasePropPage::StateMessage(wParam, lParam);
    // Message 0 looks the display names up again; the items and services in the lines stay as
    // edited.
    if (wParam == 0) prompts_->Reload();
}

bool CPlayerGeneralPage::ValidatePage()
{
    // Only the presence of an item in the first line is checked, not whether the prompt exists. On
    // failure the list gets the focus with that line selected, ready for Enter to browse.
    if (!prompts_->lines.empty() && !prompts_->lines[0].item.Empty()) return true;
    ShowPageMessage(this, UiText(IDS_PROMPT_NOT_CONFIGURED));
    prompts_->List()->setFocus();
    prompts_->Select(0);
    return false;
}

} // namespace KELvo::FlowStep
