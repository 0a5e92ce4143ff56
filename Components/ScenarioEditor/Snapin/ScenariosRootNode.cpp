#include "Components/ScenarioEditor/Snapin/ScenariosRootNode.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/ScenarioEditor/Snapin/EditorResources.h"
#include "Components/ScenarioEditor/Snapin/ErrorLookupDlg.h"
#include "Components/ScenarioEditor/Snapin/ScenarioEditorStrings.h"
#include "Components/ScenarioEditor/Snapin/ScenarioNode.h"
#include "Components/ScenarioEditor/Snapin/ScenarioPages.h"
#include "Components/ScenarioEditor/Snapin/SharedImages.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Ui/Console/DataObject.h"
#include "Platform/Ui/ImageHandles.h"
#include "Platform/Ui/Prompter.h"
#include "Platform/Ui/SheetCallback.h"

#include <QApplication>
#include <QTimer>

namespace KELvo::ScenarioEditor {

using Platform::E_FAIL;
using Platform::E_INVALIDARG;
using Platform::E_POINTER;
using Platform::E_UNEXPECTED;
using Platform::S_FALSE;
using Platform::S_OK;

namespace {

// The busy bit of the module's flag word.
constexpr unsigned kBusyBit = 4;
unsigned g_flags = 0;

std::function<std::unique_ptr<ScenarioStorage>()>& StorageFactory()
{
    static std::function<std::unique_ptr<ScenarioStorage>()> factory;
    return factory;
}

// The root's insertion mask: text on demand, both images, the node and its expand mark.
constexpr DWORD kScenarioMask = SDI_STR | SDI_IMAGE | SDI_OPENIMAGE | SDI_PARAM | SDI_CHILDREN;

int Percent(int k, std::size_t count) { return count == 0 ? 100 : static_cast<int>(100 * k / static_cast<int>(count)); }

} // namespace

bool CommandGuardBusy() { return (g_flags & kBusyBit) != 0; }

void StartCommandGuard()
{
    g_flags |= kBusyBit;
    QTimer::singleShot(20, qApp, [] { g_flags &= ~kBusyBit; });
}

void CScenariosRootNode::SetStorageFactory(std::function<std::unique_ptr<ScenarioStorage>()> factory)
{
    StorageFactory() = std::move(factory);
}

CScenariosRootNode::CScenariosRootNode()
{
    ScopeItem().lParam = reinterpret_cast<LPARAM>(this);
    ResultItem().lParam = reinterpret_cast<LPARAM>(this);
}

CScenariosRootNode::~CScenariosRootNode()
{
    scenarios_.clear();
    errorLookup_.reset();
}

const std::u16string& CScenariosRootNode::Name()
{
    if (DisplayName().empty()) {
        if (kind_ == kSystemKind) SetDisplayName(UiText16(IDS_ROOT_SYSTEM));
        else if (kind_ == kPersonalQueueKind) SetDisplayName(UiText16(IDS_ROOT_PERSONAL_QUEUE));
        else if (kind_ == kOutboundKind) SetDisplayName(UiText16(IDS_ROOT_OUTBOUND));
    }
    return DisplayName();
}

void CScenariosRootNode::Reset()
{
    scenarios_.clear();
    catalogue_.Clear();
    primaryAddress.clear();
    errorLookup_.reset();
    state_ = kReady;
    storage_ = StorageFactory() ? StorageFactory()() : std::make_unique<ScenarioStorage>();
    if (storage_->Connect(kind_) != S_OK) state_ = kStoresUnreachable;
    SetDisplayName(UiText16(IDS_ROOT_RESET_NAME));
    if (state_ == kReady) {
        try {
            if (!FillCatalogue(catalogue_, kind_) || catalogue_.Placeholder().displayName.empty()) state_ = kNoActionTypes;
        } catch (const Platform::ComError&) {
            state_ = kNoActionTypes;
        }
    }
    errorLookup_ = std::make_unique<CErrorLookupDlg>(this);
}

void CScenariosRootNode::SetStatus(const std::u16string& text)
{
    if (Console()) Console()->SetStatusText(const_cast<LPOLESTR>(text.c_str()));
}

void CScenariosRootNode::SetStatusPercent(unsigned id, int percent)
{
    std::u16string text = UiText16(id);
    const auto at = text.find(u"%%%d");
    if (at != std::u16string::npos) text.replace(at, 4, u"%" + QString::number(percent).toStdU16String());
    SetStatus(text);
}

HRESULT CScenariosRootNode::LoadScenarios()
{
    if (state_ != kReady) return E_FAIL;
    const std::vector<std::u16string> ids = storage_->Ids();
    SetStatusPercent(IDS_STATUS_LOADING, ids.empty() ? 100 : 100 / static_cast<int>(ids.size()));
    int k = 0;
    for (const std::u16string& id : ids) {
        SetStatusPercent(IDS_STATUS_LOADING, Percent(++k, ids.size()));
        std::u16string name, description, engine, visual;
        CheckComResult(storage_->Load(id, &name, &description, &engine, &visual));
        auto node = std::make_unique<CScenarioNode>(this, Console(), &catalogue_, engine, visual);
        node->id = id;
        node->storedName = name;
        node->SetDisplayName(name);
        node->storedDescription = description;
        node->SetDescription(description);
        node->savedEngineText = engine;
        node->savedVisualText = visual;
        CScenarioNode* shown = node.get();
        scenarios_[id] = std::move(node);
        shown->Connect(storage_->Services().Toolkit(), id);
    }
    RefreshPrimaryColumn();
    SetStatus(UiText16(IDS_STATUS_READY));
    return S_OK;
}

HRESULT CScenariosRootNode::SaveAll(bool showProgress)
{
    if (state_ != kReady || !storage_) return E_FAIL;
    const std::size_t count = scenarios_.size();
    if (showProgress) SetStatusPercent(IDS_STATUS_SAVING, count ? 100 / static_cast<int>(count) : 100);
    int k = 0;
    for (auto& [id, scenario] : scenarios_) {
        if (showProgress) SetStatusPercent(IDS_STATUS_SAVING, Percent(++k, count));
        const std::u16string engine = scenario->BuildEngineText();
        const std::u16string visual = scenario->BuildVisualData();
        if (engine == scenario->savedEngineText && visual == scenario->savedVisualText) {
            if (scenario->DisplayName() != scenario->storedName || scenario->Description() != scenario->storedDescription) {
                if (storage_->Services().UpdateScenarioService(id, scenario->DisplayName(), scenario->Description(),
                                                               std::nullopt, std::nullopt)) {
                    scenario->storedName = scenario->DisplayName();
                    scenario->storedDescription = scenario->Description();
                }
            }
            continue;
        }
        CheckComResult(storage_->Save(id, scenario->DisplayName(), scenario->Description(), engine, visual));
        scenario->savedEngineText = engine;
        scenario->savedVisualText = visual;
        scenario->storedName = scenario->DisplayName();
        scenario->storedDescription = scenario->Description();
    }
    if (showProgress) SetStatus(UiText16(IDS_STATUS_READY));
    return S_OK;
}

bool CScenariosRootNode::IsNameUnused(std::u16string_view name) const
{
    for (const auto& [id, scenario] : scenarios_)
        if (scenario->DisplayName() == name) return false;
    return true;
}

HRESULT CScenariosRootNode::NewAutoAttendant()
{
    if (CommandGuardBusy()) return S_OK;
    if (state_ != kReady || ScopeHandle() == 0) return E_FAIL;
    SetStatus(UiText16(IDS_STATUS_CREATING));
    const ActionTypeInfo& disconnect = catalogue_.FindByClassId(kDisconnectClassId);
    const std::u16string base = DefaultScenarioName(kind_);
    std::u16string name = base;
    for (int n = 1; !IsNameUnused(name); ++n) name = base + QString::number(n).toStdU16String();
    std::u16string id;
    if (const HRESULT hr = storage_->Create(&id, name, kind_); FAILED(hr)) return hr;
    SetStatus(UiText16(IDS_STATUS_CREATED));
    auto node = std::make_unique<CScenarioNode>(CScenarioNode::NewScenario{}, this, Console(), &catalogue_, name,
                                                disconnect.displayName);
    node->id = id;
    node->storedName = name;
    node->SetDisplayName(name);
    const std::u16string engine = node->BuildEngineText();
    const std::u16string visual = node->BuildVisualData();
    CheckComResult(storage_->Save(id, name, u"", engine, visual));
    node->savedEngineText = engine;
    node->savedVisualText = visual;
    const HRESULT hr = InsertScopeChild(node.get(), ScopeHandle(), kScenarioMask);
    if (SUCCEEDED(hr)) {
        CScenarioNode* shown = node.get();
        scenarios_[id] = std::move(node);
        shown->Connect(storage_->Services().Toolkit(), id);
        if (Shown()) ShowScenarioRow(shown);
    }
    SetStatus(UiText16(IDS_STATUS_READY));
    StartCommandGuard();
    return hr;
}

HRESULT CScenariosRootNode::ErrorLookup()
{
    if (CommandGuardBusy()) return S_OK;
    if (!errorLookup_) errorLookup_ = std::make_unique<CErrorLookupDlg>(this);
    if (!errorLookup_->HasWindow()) errorLookup_->Create(QApplication::activeWindow());
    errorLookup_->Clear();
    // Every action and transition reports its own error; a scenario whose actions report
    // none adds nothing.
    for (auto& [id, scenario] : scenarios_) scenario->LookupErrors(*errorLookup_);
    StartCommandGuard();
    return S_OK;
}

HRESULT CScenariosRootNode::RemoveScenario(CScenarioNode* scenario)
{
    std::u16string id;
    for (auto it = scenarios_.begin(); it != scenarios_.end(); ++it)
        if (it->second.get() == scenario) {
            HideScenarioRow(scenario);
            id = it->first;
            scenarios_.erase(it);
            break;
        }
    return storage_ ? storage_->Delete(id) : E_FAIL;
}

// The host lists a node's scope children in its result pane only as the node puts them
// there: each scenario is a row of the root's list naming its node, its texts asked of
// the node.
void CScenariosRootNode::ShowScenarioRow(CScenarioNode* scenario)
{
    const auto result = ResultData();
    if (!result) return;
    RESULTDATAITEM row;
    row.mask = RDI_STR | RDI_IMAGE | RDI_PARAM;
    row.str = MMC_CALLBACK;
    row.nImage = 1;
    row.lParam = reinterpret_cast<LPARAM>(scenario);
    result->InsertItem(&row);
}

void CScenariosRootNode::HideScenarioRow(CScenarioNode* scenario)
{
    const auto result = ResultData();
    HRESULTITEM row = 0;
    if (result && SUCCEEDED(result->FindItemByLParam(reinterpret_cast<LPARAM>(scenario), &row))) result->DeleteItem(row, 0);
}

HRESULT CScenariosRootNode::CopyActionPictures(int first, IImageList* images)
{
    CSharedImageLists* shared = SharedImages();
    if (!images || !shared || shared->SmallCount() != shared->LargeCount()) return E_FAIL;
    for (std::size_t i = 0; i < shared->SmallCount(); ++i) {
        COwnedImage small(shared->Small(i)), large(shared->Large(i));
        if (!small.Handle() || !large.Handle()) continue;
        LONG_PTR smallId = small.Handle(), largeId = large.Handle();
        if (SUCCEEDED(images->ImageListSetStrip(&smallId, &largeId, first, 0x0000FF00))) ++first;
    }
    return S_OK;
}

void CScenariosRootNode::RefreshPrimaryColumn()
{
    for (auto& [id, scenario] : scenarios_) scenario->RefreshPrimaryColumn();
}

HRESULT CScenariosRootNode::GetScopePaneInfo(SCOPEDATAITEM* item)
{
    Name();
    return CEditorNode::GetScopePaneInfo(item);
}

HRESULT CScenariosRootNode::GetResultViewType(LPOLESTR* viewType, long* options)
{
    if (viewType) *viewType = state_ != kReady ? CoTaskMemText(kMessageViewClass) : nullptr;
    if (options) *options = MMC_VIEW_OPTIONS_NONE;
    return S_FALSE;
}

void CScenariosRootNode::UpdateMenuState(long command, std::u16string&, long& state)
{
    if ((command == ID_NEW_AUTO_ATTENDANT || command == ID_ERROR_LOOKUP || command == ID_SAVE_TO_DATABASE) &&
        ScopeHandle() == 0)
        state = MF_GRAYED;
}

HRESULT CScenariosRootNode::Command(long command, DATA_OBJECT_TYPES)
{
    return Platform::ComBoundary([&]() -> HRESULT {
        switch (command) {
        case ID_NEW_AUTO_ATTENDANT: return NewAutoAttendant();
        case ID_SAVE_TO_DATABASE: {
            if (CommandGuardBusy()) return S_OK;
            const HRESULT hr = SaveAll(true);
            StartCommandGuard();
            return hr;
        }
        case ID_ERROR_LOOKUP: return ErrorLookup();
        default: return S_OK;
        }
    });
}

HRESULT CScenariosRootNode::CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR handle,
                                                DATA_OBJECT_TYPES type)
{
    if (type != CCT_SNAPIN_MANAGER) return E_UNEXPECTED;
    if (!provider) return E_POINTER;
    return provider->AddPage(new CScenarioKindPage(this, handle));
}

HRESULT CScenariosRootNode::QueryPagesFor(DATA_OBJECT_TYPES type) { return type == CCT_SNAPIN_MANAGER ? S_OK : S_FALSE; }

HRESULT CScenariosRootNode::GetDataObject(IDataObject** out, DATA_OBJECT_TYPES type)
{
    Name();
    return CEditorNode::GetDataObject(out, type);
}

std::u16string CScenariosRootNode::GetColumnText(int column) { return column == 0 ? Name() : std::u16string(); }

HRESULT CScenariosRootNode::OnAddImages(IImageList* images, HSCOPEITEM) { return AddNodeStrips(images); }

HRESULT CScenariosRootNode::OnShow(bool show, HSCOPEITEM item)
{
    CEditorNode::OnShow(show, item);
    if (!show || !Console()) return S_OK;
    return Platform::ComBoundary([&] {
        if (state_ == kReady) {
            ComPtr<IHeaderCtrl> header;
            CheckComResult(Console()->QueryInterface(IID_IHeaderCtrl, header.PutVoid()));
            const std::pair<unsigned, int> columns[] = {
                {IDS_COLUMN_NAME, 200}, {IDS_COLUMN_ADDRESS, 100}, {IDS_COLUMN_DESCRIPTION, 400}, {IDS_PRIMARY_COLUMN, 200}};
            int index = 0;
            for (const auto& [text, width] : columns)
                CheckComResult(header->InsertColumn(index++, UiText16(text).c_str(), LVCFMT_LEFT, width));
            for (auto& [id, scenario] : scenarios_) ShowScenarioRow(scenario.get());
            return S_OK;
        }
        ComPtr<Platform::IUnknown> view;
        CheckComResult(Console()->QueryResultView(view.Put()));
        ComPtr<IMessageView> message;
        CheckComResult(view->QueryInterface(IID_IMessageView, message.PutVoid()));
        CheckComResult(message->SetIcon(Icon_Error));
        CheckComResult(message->SetTitleText(UiText16(IDS_EDITOR_CAPTION).c_str()));
        CheckComResult(message->SetBodyText(
            UiText16(state_ == kNoActionTypes ? IDS_NO_ACTION_TYPES : IDS_CANNOT_CONNECT).c_str()));
        return S_OK;
    });
}

HRESULT CScenariosRootNode::OnExpand(bool expanding, HSCOPEITEM item)
{
    return Platform::ComBoundary([&] {
        Reset();
        if (!expanding) return S_OK;
        ScopeItem().ID = item;
        if (Console()) {
            ComPtr<IImageList> images;
            if (Console()->QueryScopeImageList(images.Put()) == S_OK && images) CopyActionPictures(kFirstSharedImage, images.Get());
        }
        if (LoadScenarios() != S_OK) return S_OK;
        HRESULT hr = S_OK;
        for (auto& [id, scenario] : scenarios_) hr = InsertScopeChild(scenario.get(), item, kScenarioMask);
        return hr;
    });
}

HRESULT CScenariosRootNode::OnSelect(LPARAM arg, LPARAM param)
{
    CEditorNode::OnSelect(arg, param);
    if (!Selected() || ScopeHandle() == 0 || !Console()) return S_OK;
    ComPtr<IConsoleVerb> verbs;
    if (FAILED(Console()->QueryConsoleVerb(verbs.Put())) || !verbs) return E_INVALIDARG;
    return verbs->SetVerbState(MMC_VERB_REFRESH, ENABLED, 1);
}

HRESULT CScenariosRootNode::OnRefresh(LPARAM, LPARAM)
{
    const auto answer = Prompter().ShowMessage(nullptr, UiText(IDS_CONFIRM_REVERT), UiText(IDS_EDITOR_CAPTION),
                                               MessageIcon::Question, MessageButtons::YesNo, DefaultButton::Second);
    if (answer != MessageAnswer::Yes) return S_OK;
    OnExpand(true, ScopeHandle());
    if (Shown()) SelectSelf();
    return S_OK;
}

} // namespace KELvo::ScenarioEditor
