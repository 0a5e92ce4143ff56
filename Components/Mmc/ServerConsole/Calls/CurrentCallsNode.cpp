#include "Components/Mmc/ServerConsole/Calls/CurrentCallsNode.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Mmc/ServerConsole/RootItem.h"
#include "Components/Mmc/ServerConsole/ServerConsoleSnapin.h"
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"
#include "Components/Mmc/ServerConsole/Validators.h"
#include "Platform/Ui/Prompter.h"
#include "Platform/Ui/SheetCallback.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QVBoxLayout>

#include <mutex>

namespace KELvo::ServerConsole {

using namespace Platform;

namespace {

QString Q(unsigned id) { return QString::fromStdU16String(Text(id)); }
QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }

} // namespace

// The receiver of the events posted from the channel's threads; the node lets go of it
// first thing when it goes, and a post that finds it gone is dropped.
struct CCurrentCallsNode::Mailbox {
    std::mutex lock;
    std::unique_ptr<QObject> receiver = std::make_unique<QObject>();
    void Post(std::function<void()> call)
    {
        std::lock_guard guard(lock);
        if (receiver) QMetaObject::invokeMethod(receiver.get(), std::move(call), Qt::QueuedConnection);
    }
    void Close()
    {
        std::unique_ptr<QObject> gone;
        std::lock_guard guard(lock);
        gone = std::move(receiver);
    }
};

CCurrentCallsNode::CCurrentCallsNode(CServerConsole* owner, CRootItem* root)
    : CItemBase(owner, kCurrentCallsNodeType, {}), owner_(owner), root_(root),
      list_([owner] { return owner->Server().IsConnected(); }, nullptr,
            DisplayFlagsFromValue(owner->GetDocumentProperty(kDisplayFlagsProperty))),
      mailbox_(std::make_shared<Mailbox>())
{
    m_scopeDataItem.nImage = 27;
    m_scopeDataItem.nOpenImage = 27;
    m_scopeDataItem.cChildren = 0;
    viewOptions_ = MMC_VIEW_OPTIONS_NOLISTVIEWS;
    list_.SetView(this);
    std::weak_ptr<Mailbox> mailbox = mailbox_;
    list_.SetPoster([mailbox](std::function<void()> call) {
        if (auto box = mailbox.lock()) box->Post(std::move(call));
    });
    owner_->Timer().Register(this);
}

CCurrentCallsNode::~CCurrentCallsNode()
{
    mailbox_->Close();
    owner_->Timer().Unregister(this);
    list_.Unsubscribe();
    list_.SetView(nullptr);
    ReleaseResultChildren(0);
    items_.clear();
}

std::u16string CCurrentCallsNode::GetDisplayName()
{
    std::u16string name = Text(IDS_CURRENT_CALLS);
    return name.empty() ? u"All Calls" : name;
}

void CCurrentCallsNode::InsertColumns(IHeaderCtrl2* header)
{
    int index = 0;
    for (const CallColumn& column : kCallColumns) {
        const std::u16string text = Text(column.header);
        CheckComResult(header->InsertColumn(index++, text.c_str(), LVCFMT_LEFT,
                                            column.width == kHiddenColumn ? HIDE_COLUMN : column.width));
    }
}

void CCurrentCallsNode::SetVerbs(IConsoleVerb* verbs)
{
    CheckComResult(verbs->SetVerbState(MMC_VERB_REFRESH, ENABLED, 1));
    CheckComResult(verbs->SetVerbState(MMC_VERB_PROPERTIES, ENABLED, 1));
}

bool CCurrentCallsNode::UsesMessageView() { return root_->Pbx().IsServerUnavailable(); }

void CCurrentCallsNode::FillMessageView(IMessageView* view) { root_->ShowState(view); }

HRESULT CCurrentCallsNode::GetResultViewType(LPOLESTR* viewType, long* options)
{
    const HRESULT hr = CServerItem::GetResultViewType(viewType, options);
    if (options) *options = MMC_VIEW_OPTIONS_NOLISTVIEWS;
    return hr;
}

HRESULT CCurrentCallsNode::OnShow(IConsole* console, bool shown)
{
    const bool message = UsesMessageView();
    const HRESULT hr = CServerItem::OnShow(console, shown);
    if (shown && !message && console)
        if (ComPtr<IResultData> pane = ComPtr<IConsole>(console).As<IResultData>()) CheckComResult(pane->SetViewMode(MMCLV_VIEWSTYLE_REPORT));
    return hr;
}

void CCurrentCallsNode::MakeResultChildren(CResultCallback&)
{
    // The rows come only from events; the first preparation starts listening.
    if (prepared_) return;
    prepared_ = true;
    Subscribe();
}

void CCurrentCallsNode::Subscribe()
{
    // The events count only while the snap-in is connected to the server's configuration.
    (void)owner_->GetToolkitConnection();
    list_.Subscribe(root_->Pbx().GetVirtualPBX().Get());
}

HRESULT CCurrentCallsNode::OnRefresh(LPARAM, LPARAM)
{
    Refresh(true);
    return S_OK;
}

void CCurrentCallsNode::Refresh(bool reselect)
{
    root_->Pbx().ResetConnection();
    if (reselect && ScopeId() && owner_->Console()) CheckComResult(owner_->Console()->SelectScopeItem(ScopeId()));
    if (!ResultChildrenMade()) return;
    list_.Unsubscribe();
    list_.Clear();
    CheckComResult(RefreshResultChildren());
    if (!root_->Pbx().IsServerUnavailable()) Subscribe();
}

HRESULT CCurrentCallsNode::QueryPagesFor(DATA_OBJECT_TYPES type) { return type == CCT_SCOPE ? S_OK : S_FALSE; }

HRESULT CCurrentCallsNode::CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR, DATA_OBJECT_TYPES type)
{
    if (type != CCT_SCOPE && type != CCT_RESULT) return E_UNEXPECTED;
    if (!provider) return E_POINTER;
    auto* page = new CCurrentCallsPage(this);
    page->AttachItems({this}, this);
    return provider->AddPage(page);
}

void CCurrentCallsNode::StoreFlags()
{
    owner_->SetDocumentProperty(kDisplayFlagsProperty, Variant(list_.Flags()));
    Refresh(false);
}

bool CCurrentCallsNode::OnApplying(long, CSnapinPageBase&, void*, void*)
{
    StoreFlags();
    return true;
}

bool CCurrentCallsNode::OnApplied(long, CSnapinPageBase&, void*, void*)
{
    StoreFlags();
    return true;
}

void CCurrentCallsNode::RowAdded(CCallRow& row)
{
    auto* item = new CCallItem(this, row);
    items_[&row] = item;
    InsertResultChild(item, -5);
    // Before the list is made a child is let go of; the row stays in the list's own rows.
    if (!ResultChildrenMade()) items_.erase(&row);
}

void CCurrentCallsNode::RowChanged(CCallRow& row)
{
    auto found = items_.find(&row);
    if (found != items_.end()) found->second->UpdateResultItem();
}

void CCurrentCallsNode::RowRemoving(CCallRow& row)
{
    auto found = items_.find(&row);
    if (found == items_.end()) return;
    CCallItem* item = found->second;
    items_.erase(found);
    item->Detach();
    RemoveResultChild(item, owner_->Console(), false);
}

void CCurrentCallsNode::OnIdle(std::uint32_t) { list_.Idle(); }

// ---- Rows ------------------------------------------------------------------------------

CCallItem::CCallItem(CCurrentCallsNode* node, CCallRow& row)
    : CItemBase(node->Owner(), kCallItemType, u"Call"), node_(node), row_(row)
{
    m_resultDataItem.nImage = 25;
}

CCallItem::~CCallItem() { Detach(); }

void CCallItem::Detach()
{
    *alive_ = false;
    if (transfer_) transfer_->reject();
}

std::u16string CCallItem::GetResultPaneColInfo(int column) { return row_.ColumnText(column); }

const MenuResource* CCallItem::Menu()
{
    static const MenuResource menu{{{{kDisconnectCommand, IDS_MENU_DISCONNECT},
                                     {kTransferCommand, IDS_MENU_TRANSFER},
                                     {kHoldCommand, IDS_MENU_HOLD}},
                                    {{}},
                                    {{}},
                                    {{}}}};
    return &menu;
}

void CCallItem::UpdateMenuState(long command, std::u16string& text, long& state)
{
    const CallCommandState now = row_.CommandState(static_cast<unsigned>(command));
    if (!now.enabled) state |= MF_GRAYED;
    if (now.text) text = Text(now.text);
}

HRESULT CCallItem::Command(long commandId, DATA_OBJECT_TYPES)
{
    ISwitchboardCall* call = row_.Call();
    switch (commandId) {
    case kDisconnectCommand: return call->Disconnect(CCR_DISCONNECT_NORMAL);
    case kHoldCommand:
        if (row_.Info().lOperations & SwitchboardCallOperation_Hold) return call->Hold(CCR_ONHOLD_NORMAL);
        return call->Unhold();
    case kTransferCommand: return Transfer();
    default: return S_OK;
    }
}

HRESULT CCallItem::Transfer()
{
    // The row may go while a dialog is open: from then on only these locals are used.
    const std::shared_ptr<bool> alive = alive_;
    const ComPtr<ISwitchboardCall> call(row_.Call());
    QWidget* owner = node_->Owner()->MainWindow();
    for (;;) {
        CTransferDialog dialog(owner);
        transfer_ = &dialog;
        const int result = Ui::Prompter().RunDialog(dialog);
        if (!*alive) return S_OK;
        transfer_ = nullptr;
        if (result != QDialog::Accepted) return S_OK;
        const HRESULT hr = call->BlindTransfer(Bstr(dialog.Address().toStdU16String()), 0);
        if (SUCCEEDED(hr)) return S_OK;
        try {
            ThrowComErrorInfo(hr);
        } catch (const ComError& error) {
            ReportError(owner, error);
        }
        if (!*alive) return S_OK;
    }
}

// ---- Transfer --------------------------------------------------------------------------

CTransferDialog::CTransferDialog(QWidget* parent) : QDialog(parent), edit_(new QLineEdit(this))
{
    setWindowTitle(Q(IDS_TRANSFER_TITLE));
    setObjectName(QString::number(kDialogId));
    edit_->setObjectName(QString::number(kEditId));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(Q(IDS_TRANSFER_LABEL), this);
    label->setBuddy(edit_);
    layout->addWidget(label);
    layout->addWidget(edit_);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(Q(IDS_OK), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    buttons->addButton(Q(IDS_CANCEL), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CTransferDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void CTransferDialog::accept()
{
    const std::u16string text = edit_->text().toStdU16String();
    if (auto fault = ValidateField(text, CDialStringValidator(), false)) {
        Ui::Prompter().ShowMessage(this, Q(fault->message), SnapinTitle(), Ui::MessageIcon::Exclamation);
        edit_->setFocus();
        if (fault->select) edit_->setSelection(static_cast<int>(fault->selectStart),
                                               static_cast<int>(fault->selectEnd - fault->selectStart));
        return;
    }
    address_ = edit_->text();
    QDialog::accept();
}

// ---- Filter page -----------------------------------------------------------------------

CCurrentCallsPage::CCurrentCallsPage(CCurrentCallsNode* node, QWidget* parent) : CSnapinPageBase(parent), node_(node)
{
    setWindowTitle(Q(IDS_USERS_GENERAL_TITLE));
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(Q(IDS_FILTER), this);
    auto* inner = new QVBoxLayout(group);
    const unsigned texts[3] = {IDS_FILTER_INTERNAL, IDS_FILTER_EXTERNAL, IDS_FILTER_VIRTUAL};
    const int ids[3] = {kInternalId, kExternalId, kVirtualId};
    const std::int32_t flags = node_->Flags();
    for (int i = 0; i < 3; ++i) {
        boxes_[i] = new QCheckBox(Q(texts[i]), group);
        boxes_[i]->setObjectName(QString::number(ids[i]));
        boxes_[i]->setChecked((flags >> i & 1) != 0);
        inner->addWidget(boxes_[i]);
        connect(boxes_[i], &QCheckBox::clicked, this, [this] { SetModified(true); });
    }
    // Only the virtual lines' box is offered.
    for (int i = 0; i < 2; ++i) {
        boxes_[i]->setVisible(false);
        boxes_[i]->setEnabled(false);
    }
    layout->addWidget(group);
    layout->addStretch();
}

bool CCurrentCallsPage::SaveChanges()
{
    if (!SendPropertyRequest(kRequestApplying)) return false;
    node_->SetFlags(DisplayFlagsFromBoxes(boxes_[0]->isChecked(), boxes_[1]->isChecked(), boxes_[2]->isChecked()));
    return SendPropertyRequest(kRequestApplied) != 0;
}

} // namespace KELvo::ServerConsole
