// The catalogue of campaigns and the campaign object: identity, control and the creation
// of requests, one at a time or in bulk.
#include "Components/Acd/Common/AcdStateNames.h"
#include "Components/Acd/Common/DncManagerLookup.h"
#include "Components/Acd/Outbound/CampaignPlanner/CampaignObjects.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/SafeArray.h"

#include <cwctype>

namespace KELvo::Outbound::Planner {

using namespace Platform;

namespace {

// Presents the distributor's queues as campaigns. A campaign object is a thin wrapper that holds a
// queue and the connection, so several objects may stand for one queue and its state lives in the
// distributor. The catalogue finds, creates or deletes the queue and hands out a new wrapper
// around it. Method bodies run inside Boundary, which turns thrown errors into an HRESULT and, for
// objects made with asServer, enters the server's security scope first. Single and bulk requests
// share one path: a settings snapshot, the do-not-call lists resolved from it, then the number
// check.
constexpr HRESULT kNameAlreadyExists = static_cast<HRESULT>(0x80050904);

// The names a client may not give its own values in an import: the request's numbers and
// its attempt history are the campaign's to write.
constexpr std::u16string_view kReservedImportNames[] = {u"PhoneNumber",      u"AttemptsData",
                                                        u"DialingMask",      u"CurrentPhone",
                                                        u"FirstAttemptDate", u"CampaignProperties"};

// Compares one UTF-16 unit at a time after towlower, so "Sales" equals "SALES". The folding
// follows the C locale, and characters made of two units are compared by their halves.
bool EqualIgnoringCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
    return true;
}

template <class T>
void NotNull(T* out)
{
    if (!out) ThrowComError(E_INVALIDARG);
}

// The one-dimensional array of VARIANTs a VARIANT holds, or null.
const SafeArray* VariantArray(const Variant* v)
{
    // Only an array of VARIANTs with one dimension passes; an array of plain strings, for example,
    // gives null. The pointer refers to the array inside `v`, so it must not be used after that
    // VARIANT is gone.
    if (!v || v->Type() != (VT_ARRAY | VT_VARIANT) || !v->Array() || v->Array()->Dims() != 1) return nullptr;
    return v->Array();
}

Variant ArrayOf(std::vector<Variant> items)
{
    // Indexes start at 0, and an empty vector gives an array without elements, so clients get an
    // array even when there is nothing to list.
    SafeArray array(VT_VARIANT, static_cast<ULONG>(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i) CheckComResult(array.Put({static_cast<LONG>(i)}, items[i]));
    return Variant::FromArray(std::move(array));
}

ComPtr<COutboundCampaign> MakeCampaign(ComPtr<IACDQueue> queue, ComPtr<IACDConnection> connection, bool asServer)
{
    return COutboundCampaign::Make(std::move(queue), std::move(connection), asServer);
}

ZEZOutboundCampaign* Handed(ComPtr<COutboundCampaign> campaign)
{
    // Detach gives up the ComPtr's reference without releasing it, so that reference passes to the
    // caller, who has to release it.
    return static_cast<ZEZOutboundCampaign*>(campaign.Detach());
}

// Calls `each` with every queue the distributor's supervisor session lists, in its order.
template <class Each>
void ForEachQueue(IACDConnection* connection, Each&& each)
{
    // An exception from `each` ends the walk and reaches the caller of ForEachQueue; AddCampaign
    // relies on this to stop at a duplicate name.
    ComPtr<IACDSupervisorSession> supervisor;
    CheckComResult(connection->OpenSupervisorSession(supervisor.Put()));
    ComPtr<IACDQueueCollection> queues;
    CheckComResult(supervisor->get_Queues(queues.Put()));
    std::int32_t count = 0;
    CheckComResult(queues->get_Count(&count));
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IACDQueue> queue;
        CheckComResult(queues->get_Item(i, queue.Put()));
        each(queue);
    }
}

} // namespace

HRESULT Boundary(bool asServer, const std::function<void()>& body) noexcept
{
    return ComBoundary([&] {
        // The scope is a local of the inner body, so it ends when the body returns or throws,
        // before ComBoundary has turned the exception into a result.
        std::optional<Security::CServerScope> server;
        if (asServer) server.emplace();
        body();
    });
}

bool IsCampaign(IACDQueue* queue)
{
    ACDQueueType type = ACDQueueType_Inbound;
    // A queue whose type cannot be read raises an error instead of counting as no campaign, so a
    // listing fails as a whole and does not silently leave that queue out.
    CheckComResult(queue->get_QueueType(&type));
    return type == ACDQueueType_Outbound || type == ACDQueueType_OutboundPredictive;
}

// The catalogue.

CCampaignManager::CCampaignManager(bool asServer) : asServer_(asServer)
{
    // The constructor does not run through Boundary, so it enters the server scope itself, before
    // the connection is created. Its errors leave as exceptions.
    std::optional<Security::CServerScope> server;
    if (asServer) server.emplace();
    CheckComResult(CoCreateInstance(CLSID_ACDConnection, nullptr, CLSCTX_ALL, IID_IACDConnection, connection_.PutVoid()));
    // Catches a creation that reports success but gives no pointer; the methods use connection_
    // without testing it again.
    if (!connection_) ThrowComError(E_POINTER);
}

HRESULT CCampaignManager::Create(IUnknown* outer, REFIID riid, void** ppv) { return CreateInstance(outer, riid, ppv); }

HRESULT CCampaignManager::InterfaceSupportsErrorInfo(const IID& riid)
{
    return riid == IidOf<ZEZCampaignPlanner>() ? S_OK : S_FALSE;
}

HRESULT CCampaignManager::get_Campaigns(Variant* out)
{
    if (!out) return E_INVALIDARG;
    return Boundary(asServer_, [&] {
        std::vector<Variant> campaigns;
        ForEachQueue(connection_.Get(), [&](const ComPtr<IACDQueue>& queue) {
            // The return leaves only the lambda, so this queue is skipped and the walk goes on.
            if (!IsCampaign(queue.Get())) return;
            auto campaign = MakeCampaign(queue, connection_, asServer_);
            campaigns.emplace_back(static_cast<IDispatch*>(static_cast<ZEZOutboundCampaign*>(campaign.Get())));
        });
        *out = ArrayOf(std::move(campaigns));
    });
}

HRESULT CCampaignManager::GetCampaignByID(const Bstr& id, ZEZOutboundCampaign** out)
{
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    return Boundary(asServer_, [&] {
        ComPtr<IACDQueue> queue;
        CheckComResult(connection_->GetQueueByID(id, queue.Put()));
        // An ID may belong to a queue of another type, such as inbound; that is refused as a bad
        // argument and `out` stays null.
        if (!IsCampaign(queue.Get())) RaiseComError(E_INVALIDARG, nullptr);
        *out = Handed(MakeCampaign(queue, connection_, asServer_));
    });
}

HRESULT CCampaignManager::AddCampaign(const Bstr& name, const Bstr& id, ZEZOutboundCampaign** out)
{
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    return Boundary(asServer_, [&] {
        ComPtr<IACDAdministratorSession> admin;
        CheckComResult(connection_->OpenAdministratorSession(admin.Put()));
        // The names are compared before anything is created, so a duplicate leaves no queue
        // behind. A queue whose name cannot be read or is null is passed over, and a null new name
        // matches nothing. With a queue "Sales" present, adding "SALES" raises kNameAlreadyExists.
        ForEachQueue(connection_.Get(), [&](const ComPtr<IACDQueue>& queue) {
            Bstr existing;
            if (SUCCEEDED(queue->get_DisplayName(&existing)) && !existing.IsNull() && !name.IsNull() &&
                EqualIgnoringCase(existing.View(), name.View()))
                RaiseComError(kNameAlreadyExists, nullptr);
        });
        ComPtr<IACDQueue> queue;
        CheckComResult(admin->CreateQueue(name, id, queue.Put()));
        // The queue is disabled before it gets the outbound type, so a new campaign is stopped
        // until Start enables it.
        CheckComResult(queue->put_Enabled(VARIANT_FALSE));
        CheckComResult(queue->put_QueueType(ACDQueueType_Outbound));
        *out = Handed(MakeCampaign(queue, connection_, asServer_));
    });
}

HRESULT CCampaignManager::RemoveCampaign(const Bstr& id)
{
    return Boundary(asServer_, [&] {
        ComPtr<IACDQueue> queue;
        CheckComResult(connection_->GetQueueByID(id, queue.Put()));
        // This has to come before Terminate: otherwise the ID of an inbound queue would get that
        // queue disabled and its requests cleared.
        if (!IsCampaign(queue.Get()))
            ThrowComErrorDescription(E_INVALIDARG, std::string_view("Assertion failed - IsCampaign(pQueue)"));
        auto campaign = MakeCampaign(queue, connection_, asServer_);
        // Terminate has its own Boundary and returns an HRESULT, so the result must be checked
        // here to keep a failed clearing from being followed by the deletion.
        CheckComResult(campaign->Terminate());
        ComPtr<IACDAdministratorSession> admin;
        CheckComResult(connection_->OpenAdministratorSession(admin.Put()));
        CheckComResult(admin->DeleteQueue(queue.Get()));
    });
}

HRESULT CCampaignManager::get_Agents(Variant* out)
{
    if (!out) return E_INVALIDARG;
    return Boundary(asServer_, [&] {
        ComPtr<IACDSupervisorSession> supervisor;
        CheckComResult(connection_->OpenSupervisorSession(supervisor.Put()));
        ComPtr<IACDAgentCollection> agents;
        CheckComResult(supervisor->get_Agents(agents.Put()));
        std::int32_t count = 0;
        CheckComResult(agents->get_Count(&count));
        std::vector<Variant> pairs;
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<IACDAgent> agent;
            CheckComResult(agents->get_Item(i, agent.Put()));
            Bstr login, display;
            CheckComResult(agent->get_LoginName(&login));
            CheckComResult(agent->get_DisplayName(&display));
            // The outbound IVR's service agents are no campaign's.
            if (login.IsNull() || login.View().empty() || IsOutboundIvrServiceAgent(login.View())) continue;
            // The array is flat, login and display name in turn: two agents give four elements,
            // and agent n has its login at 2n and its name at 2n+1. A null display name becomes an
            // empty string, which keeps the pairs aligned.
            pairs.emplace_back(login);
            pairs.emplace_back(display.IsNull() ? Bstr(u"") : display);
        }
        *out = ArrayOf(std::move(pairs));
    });
}

HRESULT CCampaignManager::get_DefaultCampaignProperties(ZEZOutboundCampaignProperties** out)
{
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    return Boundary(asServer_, [&] {
        // Only the connection is bound. With no queue and no activation time, the properties
        // object stands for the defaults and not for one campaign.
        COutboundCampaignProperties::Binding binding;
        binding.connection = connection_;
        *out = static_cast<ZEZOutboundCampaignProperties*>(
            COutboundCampaignProperties::Make(std::move(binding), asServer_).Detach());
    });
}

HRESULT CCampaignManager::GetPersonalCampaign(const Bstr& login, ZEZOutboundCampaign** out)
{
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    return Boundary(asServer_, [&] {
        ComPtr<IACDAgent> agent;
        CheckComResult(connection_->GetAgentByLoginName(login, agent.Put()));
        ComPtr<IACDQueue> queue;
        CheckComResult(agent->get_PersonalQueue(queue.Put()));
        // The call may succeed and still give no queue; this turns that into E_POINTER. The queue
        // is reached through its agent, so no queue ID is needed.
        if (!queue) ThrowComError(E_POINTER);
        *out = Handed(MakeCampaign(queue, connection_, asServer_));
    });
}

HRESULT CCampaignManager::get_DNCListManager(ZEZOutboundDNCListManager** out)
{
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    return Boundary(asServer_, [&] { *out = FindDncListManager().Detach(); });
}

// The campaign.

COutboundCampaign::COutboundCampaign(ComPtr<IACDQueue> queue, ComPtr<IACDConnection> connection, bool asServer)
    : queue_(std::move(queue)), connection_(std::move(connection)), asServer_(asServer)
{
    // The members are tested and not the parameters, because the parameters have already been
    // moved from.
    if (!queue_ || !connection_) ThrowComError(E_POINTER);
    // A personal campaign dials with the rights of the queue's agent.
    Bstr owner;
    VARIANT_BOOL personal = VARIANT_FALSE;
    CheckComResult(queue_->get_Personal(&personal));
    if (personal) {
        ComPtr<IACDAgentCollection> agents;
        CheckComResult(queue_->get_Agents(agents.Put()));
        // The owner is taken from the first agent of the personal queue, and a failure to read
        // that agent fails the construction. For other queues `owner` stays null and is passed to
        // the checker like that.
        ComPtr<IACDAgent> first;
        CheckComResult(agents->get_Item(0, first.Put()));
        CheckComResult(first->get_LoginName(&owner));
    }
    checker_.Initialize(owner);
}

HRESULT COutboundCampaign::InterfaceSupportsErrorInfo(const IID& riid)
{
    return riid == IidOf<ZEZOutboundCampaign>() ? S_OK : S_FALSE;
}

HRESULT COutboundCampaign::get_DisplayName(Bstr* out)
{
    if (!out) return E_INVALIDARG;
    return Boundary(asServer_, [&] { CheckComResult(queue_->get_DisplayName(out)); });
}

HRESULT COutboundCampaign::put_DisplayName(const Bstr& value)
{
    return Boundary(asServer_, [&] { CheckComResult(queue_->put_DisplayName(value)); });
}

HRESULT COutboundCampaign::get_CampaignID(Bstr* out)
{
    if (!out) return E_INVALIDARG;
    return Boundary(asServer_, [&] { CheckComResult(queue_->get_QueueID(out)); });
}

HRESULT COutboundCampaign::get_Requests(ZEZOutboundRequestCollection** out)
{
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    return Boundary(asServer_, [&] {
        ComPtr<IACDCustomerSessionCollection> sessions;
        CheckComResult(queue_->get_Sessions(sessions.Put()));
        if (!sessions) ThrowComError(E_POINTER);
        // The collection is given a reference to this campaign, so the campaign outlives the
        // client's own pointer for as long as the collection holds it.
        auto collection = COutboundRequestCollection::Make(std::move(sessions), ComPtr<COutboundCampaign>(this), asServer_);
        collection->StartExpiry();
        *out = static_cast<ZEZOutboundRequestCollection*>(collection.Detach());
    });
}

HRESULT COutboundCampaign::get_Properties(ZEZOutboundCampaignProperties** out)
{
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    return Boundary(asServer_, [&] {
        COutboundCampaignProperties::Binding binding;
        binding.queue = queue_;
        binding.connection = connection_;
        // The activation time is read now and travels in the binding beside the queue, unlike the
        // default properties, which have neither.
        CheckComResult(queue_->get_ActivationTime(binding.activation.Put()));
        *out = static_cast<ZEZOutboundCampaignProperties*>(
            COutboundCampaignProperties::Make(std::move(binding), asServer_).Detach());
    });
}

CCampaignSettings COutboundCampaign::Snapshot() const
{
    CCampaignSettings s;
    // The settings are read anew on each call. AddRequest and ImportRequests each take one copy
    // and work with it to the end, so a change made during an import does not split it between two
    // sets of rules.
    LoadStoredSettings(nullptr, queue_.Get(), connection_.Get(), s);
    return s;
}

HRESULT COutboundCampaign::AddRequest(const Bstr& phoneNumber, const Bstr& customerID, const Bstr& displayName,
                                      ZEZOutboundCampaignRequest** out)
{
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    return Boundary(asServer_, [&] {
        const CCampaignSettings s = Snapshot();
        const auto lists = ResolveDncLists(s);
        // The check comes before any session parameters are made, so a refused number leaves
        // nothing in the distributor. A null prefix is passed as an empty one.
        const HRESULT checked = ValidatePhoneNumber(checker_, s.prefix.IsNull() ? Bstr(u"") : s.prefix, phoneNumber, lists);
        if (checked != S_OK) ThrowComError(checked);
        ComPtr<IACDSessionCreationParameters> parameters;
        CheckComResult(
            connection_->CreateSessionParameters(Bstr(), Bstr(kRequestSessionType), phoneNumber, VARIANT_TRUE, parameters.Put()));
        // A null or empty customer ID is not saved at all, so the property is absent and not
        // present with an empty value; the display name is treated the same way.
        if (!customerID.IsNull() && !customerID.View().empty())
            CheckComResult(parameters->SaveProperty(Bstr(u"CustomerID"), Variant(customerID)));
        if (!displayName.IsNull() && !displayName.View().empty())
            CheckComResult(parameters->SaveProperty(Bstr(u"DisplayName"), Variant(displayName)));
        CheckComResult(parameters->SaveProperty(Bstr(u"PhoneNumber"), Variant(phoneNumber)));
        // The priority is copied into the request here, so a later change of the campaign's
        // initial priority does not alter what this call stored.
        CheckComResult(parameters->SaveProperty(Bstr(u"Priority"), Variant(s.initialPriority)));
        ComPtr<IACDCustomerSession> session;
        CheckComResult(queue_->OpenCustomerSessionEx(parameters.Get(), session.Put()));
        // The distributor keeps the property apart from the session's own customer
        // identifier, which the request and the searches read.
        if (!customerID.IsNull() && !customerID.View().empty()) CheckComResult(session->put_CustomerID(customerID));
        auto request = COutboundCampaignRequest::Make(std::move(session), ComPtr<COutboundCampaign>(this), connection_,
                                                      asServer_);
        *out = static_cast<ZEZOutboundCampaignRequest*>(request.Detach());
    });
}

HRESULT COutboundCampaign::ImportRequests(const Variant* phoneArray, const Variant* customerArray,
                                          const Variant* namesArray, const Variant* valuesArray)
{
    // Kept outside the body because Boundary's body returns nothing: a partly accepted import is a
    // success, and its S_FALSE has to be carried past the boundary.
    HRESULT result = S_OK;
    const HRESULT hr = Boundary(asServer_, [&] {
        const CCampaignSettings s = Snapshot();
        const auto lists = ResolveDncLists(s);
        const SafeArray* phones = VariantArray(phoneArray);
        if (!phones)
            ThrowComErrorDescription(E_INVALIDARG,
                                     std::string_view("Assertion failed - pPhoneNumberArray->vt == (VT_ARRAY|VT_VARIANT)"));
        const SafeArray* customers = VariantArray(customerArray);
        if (!customers)
            ThrowComErrorDescription(E_INVALIDARG,
                                     std::string_view("Assertion failed - pCustomerIDArray->vt == (VT_ARRAY|VT_VARIANT)"));
        const SafeArray* names = VariantArray(namesArray);
        const SafeArray* values = VariantArray(valuesArray);
        if (!names || !values) ThrowComError(E_INVALIDARG);
        // Values are laid out row by row, one row per phone and one column per name: 3 phones with
        // 2 names need 6 values. The row arithmetic below depends on this.
        if (values->Count() != phones->Count() * names->Count())
            ThrowComErrorDescription(
                E_INVALIDARG, std::string_view("Assertion failed - values.GetSize()==phones.GetSize()*names.GetSize()"));
        // The names are checked before any row is read, so one reserved name refuses the whole
        // import. Case does not matter: "phonenumber" is refused like "PhoneNumber".
        for (const Variant& name : names->Elements()) {
            Variant text;
            if (FAILED(ChangeType(text, name, VT_BSTR))) continue;
            for (std::u16string_view reserved : kReservedImportNames)
                if (EqualIgnoringCase(text.Str().View(), reserved))
                    ThrowComErrorDescription(E_INVALIDARG, "The property name " + text.Str().Utf8() +
                                                               " is the campaign's own and cannot be imported.");
        }
        const Bstr prefix = s.prefix.IsNull() ? Bstr(u"") : s.prefix;
        const std::size_t width = names->Count();
        // Only rows with both a phone and a customer entry are read: 5 phones and 3 customers give
        // 3 rows. The other 2 phones count as not imported, so the call then returns S_FALSE.
        const std::size_t rows = std::min(phones->Count(), customers->Count());
        std::vector<Variant> keptPhones, keptCustomers, keptValues;
        for (std::size_t i = 0; i < rows; ++i) {
            const Variant& phone = phones->Elements()[i];
            // An element that is not a string is checked as an empty number, so its type raises no
            // error by itself.
            const Bstr number = phone.Type() == VT_BSTR ? phone.Str() : Bstr(u"");
            // A number that does not pass drops its own row only. The phone, customer and value
            // lists are all filled after this point, which keeps them in step.
            if (ValidatePhoneNumber(checker_, prefix, number, lists) != S_OK) continue;
            keptPhones.push_back(phone);
            keptCustomers.push_back(customers->Elements()[i]);
            // Row i begins at i * width: with 2 names, row 1 takes the values at 2 and 3. The
            // source index i is used and not the number of rows kept, so dropped rows do not shift
            // the later ones.
            for (std::size_t k = 0; k < width; ++k) keptValues.push_back(values->Elements()[i * width + k]);
            // Each kept row ends with the phone itself, matching "PhoneNumber", which is added as
            // the last name below. With 2 client names a row thus has 3 values, and both additions
            // have to stay at the end.
            keptValues.push_back(phone);
        }
        std::vector<Variant> allNames(names->Elements().begin(), names->Elements().end());
        allNames.emplace_back(Bstr(u"PhoneNumber"));
        // The count is taken before the vector is moved into the import call, since it could not
        // be relied on afterwards.
        const std::size_t kept = keptPhones.size();
        // The import is made in one call for all kept rows, and also when none was kept, then with
        // empty phone, customer and value arrays.
        CheckComResult(queue_->BulkImport(Bstr(kRequestSessionType), s.initialPriority, ArrayOf(std::move(keptPhones)),
                                          ArrayOf(std::move(keptCustomers)), ArrayOf(std::move(allNames)),
                                          ArrayOf(std::move(keptValues))));
        // The comparison is with all the phones given and not with `rows`, so both refused numbers
        // and phones without a customer entry are reported.
        if (kept != phones->Count()) result = S_FALSE;
    });
    // A failure wins over the partial result; otherwise the answer is S_OK when every phone was
    // imported and S_FALSE when some were left out.
    return FAILED(hr) ? hr : result;
}

HRESULT COutboundCampaign::get_Agents(Variant* out)
{
    if (!out) return E_INVALIDARG;
    return Boundary(asServer_, [&] {
        ComPtr<IACDAgentCollection> agents;
        CheckComResult(queue_->get_Agents(agents.Put()));
        std::int32_t count = 0;
        CheckComResult(agents->get_Count(&count));
        std::vector<Variant> logins;
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<IACDAgent> agent;
            CheckComResult(agents->get_Item(i, agent.Put()));
            Bstr login;
            CheckComResult(agent->get_LoginName(&login));
            // A null login becomes an empty string, so the array keeps one element per agent; the
            // catalogue's list leaves such agents out instead.
            logins.emplace_back(login.IsNull() ? Bstr(u"") : login);
        }
        *out = ArrayOf(std::move(logins));
    });
}

HRESULT COutboundCampaign::AddAgent(const Bstr& login)
{
    return Boundary(asServer_, [&] {
        ComPtr<IACDAdministratorSession> admin;
        CheckComResult(connection_->OpenAdministratorSession(admin.Put()));
        ComPtr<IACDAgent> agent;
        // The distributor hands back the agent it added, but only success matters here; the
        // reference is released when the body ends.
        CheckComResult(admin->AddAgent(queue_.Get(), login, agent.Put()));
    });
}

HRESULT COutboundCampaign::RemoveAgent(const Bstr& login)
{
    return Boundary(asServer_, [&] {
        ComPtr<IACDAdministratorSession> admin;
        CheckComResult(connection_->OpenAdministratorSession(admin.Put()));
        ComPtr<IACDAgent> agent;
        // Removal takes an agent object where adding takes a login, so the login is looked up
        // first, and a failed lookup ends the call before the queue is touched.
        CheckComResult(connection_->GetAgentByLoginName(login, agent.Put()));
        CheckComResult(admin->RemoveAgent(queue_.Get(), agent.Get()));
    });
}

HRESULT COutboundCampaign::get_IsStarted(VARIANT_BOOL* out)
{
    if (!out) return E_INVALIDARG;
    *out = VARIANT_FALSE;
    // The output was set to false beforehand, and the flag read is the queue's own, so every
    // campaign object around the same queue gives the same answer.
    return Boundary(asServer_, [&] { CheckComResult(queue_->get_Enabled(out)); });
}

HRESULT COutboundCampaign::Start()
{
    return Boundary(asServer_, [&] { CheckComResult(queue_->put_Enabled(VARIANT_TRUE)); });
}

HRESULT COutboundCampaign::Stop()
{
    // Stopping only disables the queue; its requests stay, and Start enables it again with them in
    // place.
    return Boundary(asServer_, [&] { CheckComResult(queue_->put_Enabled(VARIANT_FALSE)); });
}

HRESULT COutboundCampaign::Terminate()
{
    return Boundary(asServer_, [&] {
        // The queue is disabled before its requests are cleared, so it is no longer enabled while
        // they are being removed. If disabling fails, nothing is cleared.
        CheckComResult(queue_->put_Enabled(VARIANT_FALSE));
        CheckComResult(queue_->ClearRequests());
    });
}

HRESULT COutboundCampaign::get_SimultaneousCallsLimit(std::int32_t* out)
{
    if (!out) return E_INVALIDARG;
    return Boundary(asServer_, [&] { CheckComResult(queue_->get_DistributionLimit(out)); });
}

HRESULT COutboundCampaign::put_SimultaneousCallsLimit(std::int32_t value)
{
    // The limit is kept on the queue as its distribution limit and is passed on unchanged, so
    // accepting or refusing a value is up to the distributor.
    return Boundary(asServer_, [&] { CheckComResult(queue_->put_DistributionLimit(value)); });
}

HRESULT COutboundCampaign::get_Statistics(Variant* out)
{
    if (!out) return E_INVALIDARG;
    return Boundary(asServer_, [&] {
        ComPtr<IACDRuntimeStatistics> statistics;
        if (HRESULT hr = queue_->get_Statistics(statistics.Put()); FAILED(hr)) ThrowComError(hr);
        // Covers a call that succeeds without giving statistics, which would otherwise lead to a
        // call through a null pointer on the next line.
        if (!statistics) ThrowComError(E_POINTER);
        if (HRESULT hr = statistics->get_ValuesWithNames(out); FAILED(hr)) ThrowComError(hr);
    });
}

} // namespace KELvo::Outbound::Planner
