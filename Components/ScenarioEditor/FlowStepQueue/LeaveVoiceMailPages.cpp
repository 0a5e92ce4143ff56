/*
 * Edits the settings of the voice-mail action and refuses to apply a folder that the file system
 * does not know. InitPage creates the prompt browser, FieldsToControls fills the controls and the
 * queue list, and ControlsToFields takes the values back. The header prompt is the exception: its
 * service and item names live in the page's fields, change in OnChoosePrompt alone, and appear in
 * the read-only box as a display name. Queue list and prompt browser may each fail with a message
 * while the page stays usable.
 */
#include "Components/ScenarioEditor/FlowStepQueue/LeaveVoiceMailPages.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/ScenarioEditor/FlowStep/AttemptPages.h"
#include "Components/ScenarioEditor/FlowStepQueue/DirectConnection.h"
#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueuePages.h"
#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueueStrings.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Ui/Prompter.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace KELvo::Queue {

namespace {
constexpr int kBitmap16 = 695;
constexpr int kBitmap32 = 694;
constexpr int kTransitionIcon = 693;
constexpr int kQueueImage = 242;

class CLeaveVoiceMailPages final : public CQueueStatePages<CLeaveVoiceMail, CLeaveVoiceMailPage, CDataLeaveVoiceMail> {
public:
    CLeaveVoiceMailPages() : CQueueStatePages(kBitmap16, kBitmap32) {}

    std::vector<FlowStep::CBasePropPage*> MakePages(CLeaveVoiceMail& state, std::int32_t real) const override
    {
        if (real < 0) return {new CLeaveVoiceMailPage(&state)};
        // Numbers 0 to 2 are the three recording outcomes, each with a plain transition page; a
        // negative number is the action itself.
        if (real < 3) return {new CSimpleTransitionGeneralPage(&state, real, kTransitionIcon)};
        return {};
    }
    void LoadGeneral(CLeaveVoiceMail& state, CLeaveVoiceMailPage& page) const override
    {
        CQueueStatePages::LoadGeneral(state, page);
        // ReadQueues opens its supervisor session on this connection, which belongs to the state
        // and is shared with the page.
        page.Connection = state.Connection();
    }
    // The general page may be applied only with a folder the file system knows.
    bool Validate(CLeaveVoiceMail&, CPageInterface* page, std::int32_t real, std::int32_t) const override
    {
        // Transition pages, and any page of another type, pass without a check.
        auto* general = real < 0 ? dynamic_cast<CLeaveVoiceMailPage*>(page) : nullptr;
        if (!general) return true;
        // Tests what the folder box shows now, typed or chosen, and not the stored path, which may
        // still be the earlier one.
        const QString path = general->FolderEdit()->text();
        if (PathHasAttributes(FlowStep::ToBstr(path))) return true;
        const QString reason =
            path.isEmpty() ? QueueText(IDS_Q_PATH_EMPTY) : QueueText(IDS_Q_PATH_INVALID) + path;
        CMessagePanelActionHandler none;
        // A panel for this showing: the state outlives the page the panel is shown over.
        CMsgPanel panel;
        panel.DoModal(CPanelContent(QueueText(IDS_Q_BAD_VOICE_MAIL_PATH), reason, QueueText(IDS_Q_ENTER_VALID_PATH),
                                    QString()),
                      &none, general);
        return false;
    }
};

} // namespace

void InstallLeaveVoiceMailPages()
{
    FlowStep::InstallStateViews(typeid(CLeaveVoiceMail), std::make_unique<CLeaveVoiceMailPages>());
}

// ---- the page

CLeaveVoiceMailPage::CLeaveVoiceMailPage(CStateInterface* state) : CSimpleGeneralPage(state, kTransitionIcon, kDialogId)
{
    // The buddy receives the focus when the label's shortcut key is used, so each field has to
    // exist before its label is made.
    auto label = [this](unsigned id, QWidget* buddy) {
        auto* l = new QLabel(QueueText(id), this);
        l->setBuddy(buddy);
        return l;
    };
    auto browse = [this](const char* id) {
        auto* button = new QPushButton(QueueText(IDS_Q_BROWSE), this);
        button->setObjectName(QString::fromLatin1(id));
        // Sized from four dots plus 16 pixels, so the two buttons stay narrow and follow the font.
        button->setFixedWidth(button->fontMetrics().horizontalAdvance(QStringLiteral("....")) + 16);
        return button;
    };
    queueBox_ = new QComboBox(this);
    queueBox_->setObjectName(QStringLiteral("275"));
    folder_ = new QLineEdit(this);
    folder_->setObjectName(QStringLiteral("213"));
    folderButton_ = browse("342");
    tone_ = new QCheckBox(QueueText(IDS_Q_PLAY_TONE), this);
    tone_->setObjectName(QStringLiteral("339"));
    // The ranges are the spin buttons' only: what is typed is stored as typed.
    maximum_ = new CNumberEdit(this, 210, 211, 3, 1, 999, 1);
    minimum_ = new CNumberEdit(this, 215, 345, 3, 0, 999, 1);
    digits_ = new QLineEdit(this);
    digits_->setObjectName(QStringLiteral("212"));
    digits_->setMaxLength(12);
    header_ = new QCheckBox(QueueText(IDS_Q_PLAY_HEADER), this);
    header_->setObjectName(QStringLiteral("344"));
    media_ = new QLineEdit(this);
    media_->setObjectName(QStringLiteral("214"));
    // The box shows a display name that cannot be turned back into service and item names, so it
    // is filled from the browser and not typed into.
    media_->setReadOnly(true);
    mediaButton_ = browse("343");
    priority_ = new CNumberEdit(this, 346, 347, 3, 0, 100, 1);

    QGridLayout* grid = Grid();
    grid->addWidget(label(IDS_Q_QUEUE_LABEL, queueBox_), 0, 0);
    grid->addWidget(queueBox_, 0, 1, 1, 2);
    grid->addWidget(label(IDS_Q_VOICE_MAIL_STORAGE, folder_), 1, 0);
    grid->addWidget(folder_, 1, 1);
    grid->addWidget(folderButton_, 1, 2);
    grid->addWidget(tone_, 2, 0, 1, 3);
    grid->addWidget(label(IDS_Q_MAX_LENGTH, maximum_->Edit()), 3, 0);
    grid->addWidget(maximum_, 3, 1, 1, 2);
    grid->addWidget(label(IDS_Q_MIN_LENGTH, minimum_->Edit()), 4, 0);
    grid->addWidget(minimum_, 4, 1, 1, 2);
    grid->addWidget(label(IDS_Q_TERMINATION_DTMF, digits_), 5, 0);
    grid->addWidget(digits_, 5, 1, 1, 2);
    grid->addWidget(header_, 6, 0, 1, 3);
    grid->addWidget(label(IDS_Q_MEDIA_FILE, media_), 7, 0);
    grid->addWidget(media_, 7, 1);
    grid->addWidget(mediaButton_, 7, 2);
    grid->addWidget(label(IDS_Q_PRIORITY_LABEL, priority_->Edit()), 8, 0);
    grid->addWidget(priority_, 8, 1, 1, 2);
    grid->setColumnStretch(1, 1);

    // activated, textEdited and clicked come from the user and not from setText, setChecked or
    // setCurrentIndex. FieldsToControls can therefore fill these controls without marking the page
    // as modified.
    connect(queueBox_, &QComboBox::activated, this, [this] { SetModified(true); });
    connect(digits_, &QLineEdit::textEdited, this, [this] {
        FlowStep::FilterEdit(digits_, QueueText(IDS_Q_DTMF_DIGITS));
        SetModified(true);
    });
    connect(folder_, &QLineEdit::textEdited, this, [this] { SetModified(true); });
    connect(tone_, &QCheckBox::clicked, this, [this] { SetModified(true); });
    connect(header_, &QCheckBox::clicked, this, [this] {
        // Switching the header off greys out the box but keeps the chosen prompt, so switching it
        // on again brings it back.
        media_->setEnabled(header_->isChecked());
        SetModified(true);
    });
    for (CNumberEdit* field : {maximum_, minimum_, priority_})
        connect(field, &CNumberEdit::Changed, this, [this] { SetModified(true); });
    connect(folderButton_, &QPushButton::clicked, this, [this] { OnChooseFolder(); });
    connect(mediaButton_, &QPushButton::clicked, this, [this] { OnChoosePrompt(); });
}

void CLeaveVoiceMailPage::InitPage()
{
    try {
        CheckComResult(Platform::CoCreateInstance(CLSID_PromptVaultBrowser, nullptr, Platform::CLSCTX_ALL,
                                                  IPromptVaultBrowser::iid, browser_.PutVoid()));
    } catch (const Platform::ComError& error) {
        // An empty browser_ is the sign for ShowHeaderName and OnChoosePrompt to do nothing; the
        // rest of the page works without it.
        browser_ = nullptr;
        ReportError(panel_, IDS_Q_CANNOT_INIT_BROWSER, error, this);
    }
    // Runs last, so that browser_ is settled, created or empty, before the base class prepares the
    // page.
    CSimpleGeneralPage::InitPage();
}

void CLeaveVoiceMailPage::ShowHeaderName()
{
    if (!browser_) return;
    Bstr name;
    // The display name depends on user, service and item, so these are set first. The chain stops
    // at the first call that fails.
    if (Platform::FAILED(browser_->put_User(Bstr(u"System"))) || Platform::FAILED(browser_->put_Service(HeaderMRServiceName)) ||
        Platform::FAILED(browser_->put_ItemName(HeaderMRItemName)) || Platform::FAILED(browser_->get_DisplayName(&name)))
        return;  // the box keeps what it shows
    media_->setText(FlowStep::ToQString(name));
}

void CLeaveVoiceMailPage::ReadQueues()
{
    const QIcon icon(QPixmap::fromImage(QueueImage(kQueueImage, 16)));
    queueBox_->clear();
    // Added before the distributor is asked, so the box has a row even without a connection or
    // after a failure. Each row carries its queue identifier as data; the visible text is for the
    // user alone.
    queueBox_->addItem(icon, QueueText(IDS_Q_CURRENT_QUEUE), FlowStep::ToQString(Bstr(kCurrentQueue)));
    try {
        // No connection is not treated as an error: the current queue remains the only choice and
        // no message appears.
        if (!Connection) return;
        Platform::ComPtr<Acd::IACDSupervisorSession> session;
        CheckComResult(Connection->OpenSupervisorSession(session.Put()));
        Platform::ComPtr<Acd::IACDQueueCollection> queues;
        CheckComResult(session->get_Queues(queues.Put()));
        std::int32_t count = 0;
        CheckComResult(queues->get_Count(&count));
        // The distributor's order; each row as soon as it is read.
        for (std::int32_t i = 0; i < count; ++i) {
            Platform::ComPtr<Acd::IACDQueue> queue;
            CheckComResult(queues->get_Item(i, queue.Put()));
            Bstr id, name;
            CheckComResult(queue->get_QueueID(&id));
            CheckComResult(queue->get_DisplayName(&name));
            queueBox_->addItem(icon, FlowStep::ToQString(name), FlowStep::ToQString(id));
        }
    } catch (const Platform::ComError& error) {
        // Rows added before the failure stay in the box and can be chosen.
        ReportError(panel_, IDS_Q_CANNOT_ENUMERATE_QUEUES, error, this);
    }
}

void CLeaveVoiceMailPage::FieldsToControls()
{
    CSimpleGeneralPage::FieldsToControls();
    folder_->setText(FlowStep::ToQString(VoiceMailPath));
    tone_->setChecked(PlayBeep);
    maximum_->SetValue(Timeout);
    minimum_->SetValue(MinimalLength);
    digits_->setText(FlowStep::ToQString(TerminatingDigits));
    header_->setChecked(PlayHeader);
    priority_->SetValue(Priority);
    ShowHeaderName();
    media_->setEnabled(PlayHeader);
    // The other controls are filled by now, so a message about the queues appears over a page that
    // already shows its settings. The search below needs the rows in place.
    ReadQueues();
    // Row 0, the current queue, is the fallback when the stored identifier matches no row. With
    // rows for the current queue, "A" and "B", a stored "B" selects row 2, and a stored "C"
    // selects row 0.
    int row = 0;
    const QString wanted = FlowStep::ToQString(QueueID);
    for (int i = 0; i < queueBox_->count(); ++i) {
        if (QString::localeAwareCompare(queueBox_->itemData(i).toString(), wanted) == 0) {
            row = i;
            break;
        }
    }
    queueBox_->setCurrentIndex(row);
}

void CLeaveVoiceMailPage::ControlsToFields()
{
    // Stores the row's identifier and not its visible name, the same data that FieldsToControls
    // compares.
    if (queueBox_->currentIndex() >= 0) QueueID = FlowStep::ToBstr(queueBox_->currentData().toString());
    VoiceMailPath = FlowStep::ToBstr(folder_->text());
    TerminatingDigits = FlowStep::ToBstr(digits_->text());
    PlayBeep = tone_->isChecked();
    PlayHeader = header_->isChecked();
    // The three numbers are read in this order, and the first one that ReadIntField turns down
    // ends the method. The fields above are already taken then, and the base class's step does not
    // run.
    if (!ReadIntField(maximum_->Edit(), Timeout)) return;
    if (!ReadIntField(minimum_->Edit(), MinimalLength)) return;
    if (!ReadIntField(priority_->Edit(), Priority)) return;
    CSimpleGeneralPage::ControlsToFields();
}

void CLeaveVoiceMailPage::OnChooseFolder()
{
    // The field's label doubles as the title of the folder choice; the ampersand that marks its
    // shortcut key is removed for that.
    const QString chosen = Platform::Ui::Prompter().ChooseFolder(this, QueueText(IDS_Q_VOICE_MAIL_STORAGE).remove('&'),
                                                                 folder_->text());
    // An empty answer means that no folder was chosen, and the page stays as it was.
    if (chosen.isEmpty()) return;
    VoiceMailPath = FlowStep::ToBstr(chosen);
    folder_->setText(chosen);
    // Needed here because setText sends no textEdited, so the folder box's own handler does not
    // run.
    SetModified(true);
}

void CLeaveVoiceMailPage::OnChoosePrompt()
{
    if (!browser_) return;
    // The browser is set to the stored prompt before it opens, so that it starts from the present
    // choice.
    browser_->put_User(Bstr(u"System"));
    browser_->put_Service(HeaderMRServiceName);
    browser_->put_ItemName(HeaderMRItemName);
    browser_->put_AllowServiceSelection(Platform::VARIANT_TRUE);
    // The active window becomes the owner of the browser's window; with none active, 0 is passed.
    QWidget* over = QApplication::activeWindow();
    // Compared with S_OK and not tested with FAILED, because a success code such as S_FALSE must
    // also leave the prompt unchanged.
    if (browser_->Invoke(static_cast<std::int64_t>(over ? over->winId() : 0)) != Platform::S_OK) return;
    // Written straight into the page's fields, since ControlsToFields does not collect these two
    // names from any control.
    browser_->get_ItemName(&HeaderMRItemName);
    browser_->get_Service(&HeaderMRServiceName);
    Bstr name;
    if (Platform::FAILED(browser_->get_DisplayName(&name))) return;
    media_->setText(FlowStep::ToQString(name));
    // Choosing a prompt also switches the header on. setChecked sends no clicked, so the box is
    // enabled and the page marked as modified by hand.
    header_->setChecked(true);
    media_->setEnabled(true);
    SetModified(true);
}

} // namespace KELvo::Queue
