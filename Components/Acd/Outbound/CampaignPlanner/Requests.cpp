// Requests and the request collection: typed views over the campaign queue's customer
// sessions, the collection with paging, keyed searches and its expiry on the module's timer
// queue.
#include "Components/Acd/Common/AttemptHistory.h"
#include "Components/Acd/Outbound/CampaignPlanner/CampaignObjects.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Com/VarCmp.h"

#include <algorithm>

namespace KELvo::Outbound::Planner {

using namespace Platform;

namespace {

ComPtr<COutboundCampaign> CampaignFor(IACDCustomerSession* session, IACDConnection* connection, bool asServer)
{
    ComPtr<IACDQueue> queue;
    CheckComResult(session->get_Queue(queue.Put()));
    if (!queue) ThrowComError(E_POINTER);
    return COutboundCampaign::Make(std::move(queue), ComPtr<IACDConnection>(connection), asServer);
}

AttemptHistory ReadHistory(IACDCustomerSession* session)
{
    AttemptHistory history;
    history.LoadFromSession(session);
    return history;
}

Variant RequestVariant(ComPtr<COutboundCampaignRequest> request)
{
    return Variant(static_cast<IDispatch*>(static_cast<ZEZOutboundCampaignRequest*>(request.Get())));
}

} // namespace

// The request.

COutboundCampaignRequest::COutboundCampaignRequest(ComPtr<IACDCustomerSession> session,
                                                   ComPtr<COutboundCampaign> campaign, ComPtr<IACDConnection> connection,
                                                   bool asServer)
    : session_(std::move(session)), campaign_(std::move(campaign)), connection_(std::move(connection)),
      asServer_(asServer)
{
    if (!session_) ThrowComError(E_POINTER);
}

HRESULT COutboundCampaignRequest::InterfaceSupportsErrorInfo(const IID& riid)
{
    return riid == IidOf<ZEZOutboundCampaignRequest>() || riid == IidOf<IDispatch>() ? S_OK : S_FALSE;
}

ComPtr<COutboundCampaign> COutboundCampaignRequest::Campaign()
{
    std::lock_guard guard(lock_);
    if (!campaign_) campaign_ = CampaignFor(session_.Get(), connection_.Get(), asServer_);
    return campaign_;
}

ComPtr<COutboundCampaignProperties> COutboundCampaignRequest::MakeProperties()
{
    COutboundCampaignProperties::Binding binding;
    binding.session = session_;
    if (FAILED(session_->get_Queue(binding.queue.Put()))) binding.queue.Reset();
    {
        std::lock_guard guard(lock_);
        binding.connection = campaign_ ? ComPtr<IACDConnection>(campaign_->Connection()) : connection_;
    }
    CheckComResult(session_->get_ActivationTime(binding.activation.Put()));
    return COutboundCampaignProperties::Make(std::move(binding), asServer_);
}

Bstr COutboundCampaignRequest::TextProperty(const char16_t* name)
{
    Variant value;
    CheckComResult(session_->get_Property(Bstr(name), &value));
    Variant text;
    CheckComResult(ChangeType(text, value, VT_BSTR));
    return text.Str();
}

std::int32_t COutboundCampaignRequest::Attempts(int result)
{
    const AttemptHistory history = ReadHistory(session_.Get());
    std::int64_t sum = 0;
    for (const PhoneAttempts& r : history.records) sum += r.counts[static_cast<std::size_t>(result)].total;
    return static_cast<std::int32_t>(std::min<std::int64_t>(sum, INT32_MAX));
}

HRESULT COutboundCampaignRequest::get_RequestID(Bstr* out)
{
    if (!out) return E_INVALIDARG;
    return Boundary(asServer_, [&] { CheckComResult(session_->get_SessionID(out)); });
}

HRESULT COutboundCampaignRequest::get_Campaign(IDispatch** out)
{
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    return Boundary(asServer_, [&] {
        *out = static_cast<IDispatch*>(static_cast<ZEZOutboundCampaign*>(Campaign().Detach()));
    });
}

HRESULT COutboundCampaignRequest::get_DisplayName(Bstr* out)
{
    if (!out) return E_INVALIDARG;
    return Boundary(asServer_, [&] { *out = TextProperty(u"DisplayName"); });
}

HRESULT COutboundCampaignRequest::put_DisplayName(const Bstr& value)
{
    return Boundary(asServer_, [&] { CheckComResult(session_->SaveProperty(Bstr(u"DisplayName"), Variant(value))); });
}

HRESULT COutboundCampaignRequest::get_PhoneNumber(Bstr* out)
{
    if (!out) return E_INVALIDARG;
    return Boundary(asServer_, [&] { *out = TextProperty(u"PhoneNumber"); });
}

HRESULT COutboundCampaignRequest::put_PhoneNumber(const Bstr& value)
{
    return Boundary(asServer_, [&] {
        ComPtr<IACDQueue> queue;
        if (FAILED(session_->get_Queue(queue.Put()))) queue.Reset();
        CCampaignSettings s;
        ComPtr<IACDConnection> connection;
        {
            std::lock_guard guard(lock_);
            connection = campaign_ ? ComPtr<IACDConnection>(campaign_->Connection()) : connection_;
        }
        if (!LoadStoredSettings(session_.Get(), queue.Get(), connection.Get(), s)) RaiseComError(E_FAIL, nullptr);
        const ComPtr<COutboundCampaign> campaign = Campaign();
        const auto lists = ResolveDncLists(s);
        const HRESULT checked =
            ValidatePhoneNumber(campaign->Checker(), s.prefix.IsNull() ? Bstr(u"") : s.prefix, value, lists);
        if (checked != S_OK) ThrowComError(checked);
        CheckComResult(session_->SaveProperty(Bstr(u"PhoneNumber"), Variant(value)));
    });
}

HRESULT COutboundCampaignRequest::get_CustomerID(Bstr* out)
{
    if (!out) return E_INVALIDARG;
    return Boundary(asServer_, [&] { CheckComResult(session_->get_CustomerID(out)); });
}

HRESULT COutboundCampaignRequest::put_CustomerID(const Bstr& value)
{
    return Boundary(asServer_, [&] { CheckComResult(session_->put_CustomerID(value)); });
}

HRESULT COutboundCampaignRequest::get_Property(const Bstr& name, Variant* out)
{
    if (!out) return E_INVALIDARG;
    return Boundary(asServer_, [&] { CheckComResult(session_->get_Property(name, out)); });
}

HRESULT COutboundCampaignRequest::put_Property(const Bstr& name, const Variant* value)
{
    if (!value) return E_INVALIDARG;
    return Boundary(asServer_, [&] { CheckComResult(session_->SaveProperty(name, *value)); });
}

HRESULT COutboundCampaignRequest::get_NoAnswerAttempts(std::int32_t* out)
{
    if (!out) return E_INVALIDARG;
    return Boundary(asServer_, [&] { *out = Attempts(OCM_ATTEMPT_RESULT_NOANSWER); });
}

HRESULT COutboundCampaignRequest::get_BusyAttempts(std::int32_t* out)
{
    if (!out) return E_INVALIDARG;
    return Boundary(asServer_, [&] { *out = Attempts(OCM_ATTEMPT_RESULT_BUSY); });
}

HRESULT COutboundCampaignRequest::GetAttemptsCount(DialingAttemptResult result, std::int32_t* out)
{
    if (!out || result < 0 || result > OCM_ATTEMPT_RESULT_LAST) return E_INVALIDARG;
    return Boundary(asServer_, [&] { *out = Attempts(result); });
}

HRESULT COutboundCampaignRequest::get_LastAttemptDate(DATE* out)
{
    if (!out) return E_INVALIDARG;
    return Boundary(asServer_, [&] {
        const AttemptHistory history = ReadHistory(session_.Get());
        DATE last = 0;
        for (const PhoneAttempts& r : history.records) last = std::max(last, r.lastDate);
        *out = last;
    });
}

HRESULT COutboundCampaignRequest::get_Properties(ZEZOutboundCampaignProperties** out)
{
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    return Boundary(asServer_, [&] { *out = static_cast<ZEZOutboundCampaignProperties*>(MakeProperties().Detach()); });
}

HRESULT COutboundCampaignRequest::get_Priority(std::int32_t* out)
{
    if (!out) return E_INVALIDARG;
    return Boundary(asServer_, [&] { CheckComResult(session_->get_RelativePriority(out)); });
}

HRESULT COutboundCampaignRequest::put_Priority(std::int32_t value)
{
    return Boundary(asServer_, [&] { CheckComResult(session_->put_RelativePriority(value)); });
}

HRESULT COutboundCampaignRequest::ApplyChanges()
{
    return Boundary(asServer_, [&] {
        ComPtr<IACDSessionManager> manager;
        CheckComResult(session_->QueryInterface(IidOf<IACDSessionManager>(), manager.PutVoid()));
        CheckComResult(manager->FinishInitialization());
    });
}

HRESULT COutboundCampaignRequest::Terminate()
{
    return Boundary(asServer_, [&] { CheckComResult(session_->Close()); });
}

HRESULT COutboundCampaignRequest::get_NextAttemptDate(DATE* out)
{
    if (!out) return E_INVALIDARG;
    return Boundary(asServer_, [&] {
        const ComPtr<COutboundCampaignProperties> properties = MakeProperties();
        AttemptHistory history = ReadHistory(session_.Get());
        bool dialable = false;
        const std::size_t numbers = history.phones.size();
        const std::int32_t start = history.current;
        for (std::size_t k = 0; k < numbers && !dialable; ++k) {
            history.current = static_cast<std::int32_t>((static_cast<std::size_t>(start) + k) % numbers);
            dialable = history.CanDialCurrentPhone(properties.Get());
        }
        if (!dialable) {
            *out = 0;
            return;
        }
        ComPtr<IActivationTime> activation;
        CheckComResult(session_->get_ActivationTime(activation.Put()));
        if (!activation) ThrowComError(E_POINTER);
        CheckComResult(activation->get_NextActivationTime(out));
    });
}

HRESULT COutboundCampaignRequest::put_NextAttemptDate(DATE value)
{
    return Boundary(asServer_, [&] {
        ComPtr<IActivationTime> activation;
        CheckComResult(session_->get_ActivationTime(activation.Put()));
        if (!activation) ThrowComError(E_POINTER);
        CheckComResult(activation->put_NextActivationTime(value));
        CheckComResult(activation->Change());
    });
}

HRESULT COutboundCampaignRequest::get_RequestData(Bstr*) { return E_NOTIMPL; }

HRESULT COutboundCampaignRequest::get_CreationDate(DATE* out)
{
    if (!out) return E_INVALIDARG;
    return Boundary(asServer_, [&] { CheckComResult(session_->get_StartTime(out)); });
}

// The collection.

// The pending expiry of a collection; it outlives the collection as long as a timer refers
// to it. `generation` tells a timer that fires late that it was cancelled meanwhile.
struct COutboundRequestCollection::Expiry : std::enable_shared_from_this<Expiry> {
    std::mutex lock;
    COutboundRequestCollection* owner = nullptr;
    Sync::TimerQueue::TimerId timer = 0;
    std::uint64_t generation = 0;

    void CancelLocked()
    {
        ++generation;
        if (timer) ModuleTimerQueue().DeleteTimer(std::exchange(timer, 0), /*waitForCallback*/ false);
    }
    void Cancel()
    {
        std::lock_guard guard(lock);
        CancelLocked();
    }
    HRESULT Schedule()
    {
        std::lock_guard guard(lock);
        CancelLocked();
        if (!owner) return S_OK;
        const std::uint64_t mine = generation;
        std::weak_ptr<Expiry> self = weak_from_this();
        Sync::TimerQueue::TimerId id = 0;
        const HRESULT hr = ModuleTimerQueue().CreateTimer(
            [self, mine] {
                if (auto holder = self.lock()) holder->Fire(mine);
            },
            kCollectionLifetimeMs, 0, id);
        if (FAILED(hr)) return hr;
        timer = id;
        return S_OK;
    }
    void Fire(std::uint64_t which)
    {
        ComPtr<IACDCustomerSessionCollection> released;
        {
            std::lock_guard guard(lock);
            if (!owner || !timer || generation != which) return;
            {
                std::lock_guard collection(owner->lock_);
                released = std::move(owner->sessions_);
            }
            ModuleTimerQueue().DeleteTimer(std::exchange(timer, 0), /*waitForCallback*/ false);
        }
    }
};

bool COutboundRequestCollection::BstrLess::operator()(const Bstr& a, const Bstr& b) const
{
    return VarBstrCmp(a, b, 0x0400, 0) == VARCMP_LT;
}

COutboundRequestCollection::COutboundRequestCollection(ComPtr<IACDCustomerSessionCollection> sessions,
                                                       ComPtr<COutboundCampaign> campaign, bool asServer)
    : sessions_(std::move(sessions)), campaign_(std::move(campaign)), asServer_(asServer),
      expiry_(std::make_shared<Expiry>())
{
    expiry_->owner = this;
}

COutboundRequestCollection::~COutboundRequestCollection()
{
    std::lock_guard guard(expiry_->lock);
    expiry_->owner = nullptr;
    expiry_->CancelLocked();
}

void COutboundRequestCollection::StartExpiry() { CheckComResult(expiry_->Schedule()); }

HRESULT COutboundRequestCollection::InterfaceSupportsErrorInfo(const IID& riid)
{
    return riid == IidOf<ZEZOutboundRequestCollection>() ? S_OK : S_FALSE;
}

HRESULT COutboundRequestCollection::Call(const std::function<void(IACDCustomerSessionCollection*)>& body)
{
    expiry_->Cancel();
    HRESULT hr = Boundary(asServer_, [&] {
        std::lock_guard guard(lock_);
        if (!sessions_) RaiseComError(E_REQUEST_COLLECTION_EXPIRED, nullptr);
        body(sessions_.Get());
    });
    const HRESULT scheduled = expiry_->Schedule();
    if (SUCCEEDED(hr) && FAILED(scheduled)) {
        hr = scheduled;
        SetErrorInfo(0, MakeErrorInfo(Bstr(u"Assertion failed - m_pQueue")).Get());
    }
    return hr;
}

Variant COutboundRequestCollection::RequestAt(IACDCustomerSessionCollection* sessions, std::int32_t index)
{
    ComPtr<IACDCustomerSession> session;
    CheckComResult(sessions->get_Item(index, session.Put()));
    if (!session) ThrowComError(E_POINTER);
    return RequestVariant(COutboundCampaignRequest::Make(std::move(session), campaign_,
                                                         ComPtr<IACDConnection>(campaign_->Connection()), asServer_));
}

HRESULT COutboundRequestCollection::get_Count(std::int32_t* out)
{
    if (!out) return E_INVALIDARG;
    return Call([&](IACDCustomerSessionCollection* sessions) { CheckComResult(sessions->get_Count(out)); });
}

HRESULT COutboundRequestCollection::get_Item(std::int32_t index, Variant* out)
{
    if (!out) return E_INVALIDARG;
    return Call([&](IACDCustomerSessionCollection* sessions) { *out = RequestAt(sessions, index); });
}

HRESULT COutboundRequestCollection::GetItems(std::int32_t start, std::int32_t size, Variant* out)
{
    if (!out) return E_INVALIDARG;
    return Call([&](IACDCustomerSessionCollection* sessions) {
        std::int32_t count = 0;
        CheckComResult(sessions->get_Count(&count));
        // A negative start or size would ask for an array of a negative size.
        if (start < 0 || size < 0) ThrowComErrorDescription(E_INVALIDARG, std::string_view("Assertion failed - StartFromIndex>=0 && MaxArraySize>=0"));
        if (start >= count) ThrowComErrorDescription(E_INVALIDARG, std::string_view("Assertion failed - StartFromIndex<lMax"));
        const std::int32_t n = std::min(count - start, size);
        SafeArray array(VT_VARIANT, static_cast<ULONG>(n));
        for (std::int32_t k = 0; k < n; ++k) CheckComResult(array.Put({k}, RequestAt(sessions, start + k)));
        *out = Variant::FromArray(std::move(array));
    });
}

HRESULT COutboundRequestCollection::GetRequestByID(const Bstr& id, Variant* out)
{
    if (!out) return E_INVALIDARG;
    return Call([&](IACDCustomerSessionCollection*) {
        ComPtr<IACDCustomerSession> session;
        if (FAILED(campaign_->Connection()->GetCustomerSessionByID(id, session.Put())) || !session)
            ThrowComError(E_REQUEST_NOT_FOUND);
        *out = RequestVariant(COutboundCampaignRequest::Make(std::move(session), campaign_,
                                                             ComPtr<IACDConnection>(campaign_->Connection()), asServer_));
    });
}

void COutboundRequestCollection::BuildIndexes(IACDCustomerSessionCollection* sessions)
{
    if (indexed_) return;
    Index phone, name, customer;
    std::int32_t count = 0;
    CheckComResult(sessions->get_Count(&count));
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IACDCustomerSession> session;
        CheckComResult(sessions->get_Item(i, session.Put()));
        if (!session) ThrowComError(E_POINTER);
        Bstr id;
        CheckComResult(session->get_CustomerID(&id));
        customer.emplace(id.IsNull() ? Bstr(u"") : id, i);
        Variant value, text;
        CheckComResult(session->get_Property(Bstr(u"DisplayName"), &value));
        if (SUCCEEDED(ChangeType(text, value, VT_BSTR))) name.emplace(text.Str(), i);
        value.Clear();
        CheckComResult(session->get_Property(Bstr(u"PhoneNumber"), &value));
        if (SUCCEEDED(ChangeType(text, value, VT_BSTR))) {
            const std::u16string_view all = text.Str().View();
            std::size_t from = 0;
            while (from <= all.size()) {
                std::size_t end = all.find(u';', from);
                if (end == std::u16string_view::npos) end = all.size();
                if (end > from) phone.emplace(Bstr(all.substr(from, end - from)), i);
                from = end + 1;
            }
        }
    }
    byPhone_ = std::move(phone);
    byName_ = std::move(name);
    byCustomer_ = std::move(customer);
    indexed_ = true;
}

void COutboundRequestCollection::Search(Index COutboundRequestCollection::*index, const Bstr& key, Variant* out)
{
    const Bstr wanted = key.IsNull() ? Bstr(u"") : key;
    auto [first, last] = (this->*index).equal_range(wanted);
    if (first == last) ThrowComError(E_REQUEST_NOT_FOUND);
    std::vector<std::int32_t> items;
    for (auto it = first; it != last; ++it) items.push_back(it->second);
    std::sort(items.begin(), items.end());
    SafeArray array(VT_VARIANT, static_cast<ULONG>(items.size()));
    for (std::size_t k = 0; k < items.size(); ++k)
        CheckComResult(array.Put({static_cast<LONG>(k)}, RequestAt(sessions_.Get(), items[k])));
    *out = Variant::FromArray(std::move(array));
}

HRESULT COutboundRequestCollection::GetRequestsByCustomerID(const Bstr& key, Variant* out)
{
    if (!out) return E_INVALIDARG;
    return Call([&](IACDCustomerSessionCollection* sessions) {
        BuildIndexes(sessions);
        Search(&COutboundRequestCollection::byCustomer_, key, out);
    });
}

HRESULT COutboundRequestCollection::GetRequestsByPhoneNumber(const Bstr& key, Variant* out)
{
    if (!out) return E_INVALIDARG;
    return Call([&](IACDCustomerSessionCollection* sessions) {
        BuildIndexes(sessions);
        Search(&COutboundRequestCollection::byPhone_, key, out);
    });
}

HRESULT COutboundRequestCollection::GetRequestsByDisplayName(const Bstr& key, Variant* out)
{
    if (!out) return E_INVALIDARG;
    return Call([&](IACDCustomerSessionCollection* sessions) {
        BuildIndexes(sessions);
        Search(&COutboundRequestCollection::byName_, key, out);
    });
}

} // namespace KELvo::Outbound::Planner
