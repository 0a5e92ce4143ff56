/*
 * Connects the scoring to COM: GetPriority collects the facts about agent and request from their
 * interfaces, takes the request's data from the cache and lets it score with a loader that queries
 * the shared connection. Failures inside are thrown by Check or Query and pass through
 * ComBoundary, which yields the HRESULT. Initialize replaces the settings and empties the cache,
 * since cached data carries a copy of the settings it was made with.
 */
#include "Components/Acd/Algorithms/PersonalAgent/PreferredAgentRouter/PersonalAgentAlgorithm.h"

#include "Components/Acd/Algorithms/PersonalAgent/PreferredAgentRouter/PersonalAgentHistory.h"
#include "Components/Acd/QueueEngine/LocalTime.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleStrings.h"

namespace KELvo::Acd {

namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

constexpr unsigned kDisplayNameString = 1;

void Check(HRESULT hr)
{
    if (Platform::FAILED(hr)) ThrowComError(hr);
}

template <class Itf>
ComPtr<Itf> Query(Platform::IUnknown* object)
{
    ComPtr<Itf> itf;
    Check(object->QueryInterface(Platform::IidOf<Itf>(), reinterpret_cast<void**>(itf.Put())));
    // A success code with a null pointer is treated as a missing interface, so callers can use the
    // result without a test.
    if (!itf) ThrowComError(Platform::E_NOINTERFACE);
    return itf;
}

} // namespace

std::shared_ptr<LiveConversationTable> AcquireConversationTable()
{
    // The connection is acquired inside the callback, so only when Acquire asks for a writer. The
    // writer holds its own reference, which keeps the connection alive as long as the writer
    // exists. Each row is stamped with the local time of the write, the same clock GetPriority
    // uses for the history cut-off.
    return LiveConversationTable::Acquire([] {
        auto connection = CallStats::CSharedConnection::Acquire();
        return LiveConversationTable::HistoryWriter(
            [connection](std::int32_t agent, std::int32_t request, std::int32_t seconds, const RequestCustomer& customer) {
                connection->Run([&](Platform::Db::Connection& c) {
                    AddPersonalAgentData(c, agent, request, seconds, customer, GetLocalDateTime());
                });
            });
    });
}

CPersonalAgent::CPersonalAgent()
    : connection_(CallStats::CSharedConnection::Acquire()), table_(AcquireConversationTable())
{
    // Captures the connection itself rather than this object. An error from Run passes through to
    // GetAgentPriority, which then remembers nothing as queried.
    loader_ = [connection = connection_](std::u16string_view address, std::u16string_view customerId, double cutOff) {
        ConversationHistory history;
        connection->Run(
            [&](Platform::Db::Connection& c) { history = LoadConversationHistory(c, address, customerId, cutOff); });
        return history;
    };
}

HRESULT CPersonalAgent::Create(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    if (!ppv) return Platform::E_POINTER;
    *ppv = nullptr;
    if (outer) return Platform::CLASS_E_NOAGGREGATION;
    // The temporary from Make holds a reference until QueryInterface has added the caller's; if
    // riid is not supported, the new object goes away with the temporary.
    return Platform::ComBoundary([&] { return Make()->QueryInterface(riid, ppv); });
}

HRESULT CPersonalAgent::get_AlgorithmID(Bstr* id)
{
    if (!id) return Platform::E_INVALIDARG;
    *id = Bstr(kPersonalAgentAlgorithmId);
    return Platform::S_OK;
}

HRESULT CPersonalAgent::get_DisplayName(Bstr* name)
{
    if (!name) return Platform::E_INVALIDARG;
    *name = LoadModuleString(kDisplayNameString);
    return Platform::S_OK;
}

// The output is written only when the whole calculation has succeeded; after a failure it keeps
// the caller's value.
HRESULT CPersonalAgent::GetPriority(IACDAgentSession* session, IACDCustomerSession* request, double* priority)
{
    return Platform::ComBoundary([&] {
        if (!session || !request || !priority) ThrowComError(Platform::E_INVALIDARG);
        std::int32_t agent = 0;
        Check(Query<CallStats::ICallStatsAgentSessionInfo>(session)->get_AgentNumber(&agent));
        Bstr address, customerId;
        Check(request->get_Address(&address));
        Check(request->get_CustomerID(&customerId));
        // Without an address or identifier there is no customer to look up: the result is exactly
        // 0, with neither the CRM bonus nor the tie for time in the state.
        if (address.Empty() && customerId.Empty()) {
            *priority = 0.0;
            return Platform::S_OK;
        }
        std::int32_t sessionNumber = 0;
        Check(Query<CallStats::ICallStatsCustomerSessionInfo>(request)->get_SessionNumber(&sessionNumber));
        const auto data = requests_.Get(sessionNumber, settings_, table_);
        const double score =
            data->GetAgentPriority(agent, customerId.View(), address.View(), loader_, GetLocalDateTime());

        std::optional<std::u16string> crmText;
        Bstr login;
        // The flag comes from the request's data, so it matches the settings its history score was
        // made with. The login name is fetched only when there is a CRM text to search.
        if (data->UseCrmAgent()) {
            Platform::Variant crm;
            Check(request->get_Property(Bstr(u"CRMDefinedAgent"), &crm));
            // A property of another type or a null string leaves crmText unset, which means no
            // bonus rather than an error.
            if (crm.Type() == Platform::VT_BSTR && !crm.Str().IsNull()) {
                crmText = std::u16string(crm.Str().View());
                ComPtr<IACDAgent> info;
                Check(session->get_AgentInfo(info.Put()));
                if (!info) ThrowComError(Platform::E_POINTER);
                Check(info->get_LoginName(&login));
            }
        }
        std::int32_t seconds = 0;
        if (HRESULT hr = session->get_LastStateDuration(&seconds); Platform::FAILED(hr)) ThrowComErrorInfo(hr);
        *priority = PersonalAgentPriority(score, data->UseCrmAgent(), crmText, login.View(), seconds);
        return Platform::S_OK;
    });
}

HRESULT CPersonalAgent::Initialize(const Bstr& settings)
{
    return Platform::ComBoundary([&] {
        // Reading comes first: if the text is rejected, the exception leaves both the old settings
        // and the cached requests in place.
        settings_ = ReadPersonalAgentSettings(settings.View());
        requests_.Clear();
        return Platform::S_OK;
    });
}

HRESULT CPersonalAgent::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    // S_FALSE is a success code too, so a caller has to compare with S_OK.
    return riid == IID_IACDAlgorithm || riid == Platform::IID_IDispatch ? Platform::S_OK : Platform::S_FALSE;
}

} // namespace KELvo::Acd
