/*
 * Ranks agent sessions for a customer request and turns a queue's stored class identifier and
 * settings into a working algorithm. LoadQueueAlgorithm tries CreateAlgorithm and, when that
 * fails, puts the built-in CACDDefaultAlgorithm in its place. The built-in one computes its result
 * with DefaultPriority, fed straight from the engine's own session objects or, for foreign ones,
 * through IDispatch by property name. Its base time is fixed at construction, so priorities
 * compare only between results of one algorithm object.
 */
#include "Components/Acd/QueueEngine/Algorithm.h"

#include "Components/Acd/QueueEngine/AgentSession.h"
#include "Components/Acd/QueueEngine/CustomerSession.h"
#include "Components/Acd/QueueEngine/LocalTime.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleStrings.h"
#include "Platform/Com/Categories.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Guid.h"
#include "Platform/EventLog/EventLog.h"

namespace KELvo::Acd {

namespace {

using Platform::HRESULT;
using Platform::Variant;

constexpr unsigned kDisplayNameString = 1;
// 0.1 second in days.
constexpr double kTenthOfASecond = 1.1574074074074074e-06;

// A property of an object, through its dispatch side.
HRESULT GetByName(Platform::IUnknown* object, const char16_t* name, Variant* value)
{
    // The name is resolved to a dispatch id on every call, because ids belong to the object's own
    // class and a foreign object may number its members differently.
    Platform::ComPtr<Platform::IDispatch> disp;
    HRESULT hr = object->QueryInterface(Platform::IID_IDispatch, reinterpret_cast<void**>(disp.Put()));
    if (Platform::FAILED(hr)) return hr;
    Platform::DISPID id = 0;
    const char16_t* names[] = {name};
    hr = disp->GetIDsOfNames(Platform::GUID_NULL, names, 1, 0, &id);
    if (Platform::FAILED(hr)) return hr;
    Platform::DISPPARAMS none;
    return disp->Invoke(id, Platform::GUID_NULL, 0, Platform::DISPATCH_PROPERTYGET, &none, value, nullptr, nullptr);
}

// The answer goes into a separate variant first and is then converted, since a foreign object may
// hold the value in another type, such as VT_I2 where VT_I4 is wanted.
HRESULT GetAs(Platform::IUnknown* object, const char16_t* name, Platform::VARTYPE vt, Variant* value)
{
    Variant raw;
    HRESULT hr = GetByName(object, name, &raw);
    if (Platform::FAILED(hr)) return hr;
    return Platform::ChangeType(*value, raw, vt);
}

} // namespace

// Dates count in days, so one step of relative priority weighs as much as 365 days of waiting.
// With base time 46730, start 46000, relative priority 1 and 2 seconds in the state the result is
// 365 + 730 + 0.5 × 0.1 second's worth, about 1095.00000058.
double DefaultPriority(std::int32_t secondsInState, std::int32_t relativePriority, double requestStart, double baseTime)
{
    // Zero is a case of its own because of the division. The factor is 0 at 1 second, 0.5 at 2 and
    // 0.9 at 10, and stays below 1 however long the session waits.
    const double bonus = secondsInState == 0 ? 0.0 : (1.0 - 1.0 / secondsInState) * kTenthOfASecond;
    return relativePriority * 365.0 + baseTime - requestStart + bonus;
}

// The 730 days ahead of local time give a request of relative priority 0 that starts right now a
// priority of about 730.
CACDDefaultAlgorithm::CACDDefaultAlgorithm() : baseTime_(GetLocalDateTime() + 730.0) {}

HRESULT CACDDefaultAlgorithm::Create(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    if (!ppv) return Platform::E_POINTER;
    *ppv = nullptr;
    if (outer) return Platform::CLASS_E_NOAGGREGATION;
    // The local reference lives until QueryInterface has taken the caller's; if riid is not
    // supported, the new object goes with it.
    return Platform::ComBoundary([&] {
        auto object = Make();
        return object->QueryInterface(riid, ppv);
    });
}

HRESULT CACDDefaultAlgorithm::get_AlgorithmID(Platform::Bstr* id)
{
    if (!id) return Platform::E_INVALIDARG;
    *id = Platform::Bstr(kDefaultAlgorithmId);
    return Platform::S_OK;
}

HRESULT CACDDefaultAlgorithm::get_DisplayName(Platform::Bstr* name)
{
    if (!name) return Platform::E_INVALIDARG;
    *name = LoadModuleString(kDisplayNameString);
    return Platform::S_OK;
}

HRESULT CACDDefaultAlgorithm::GetPriority(IACDAgentSession* session, IACDCustomerSession* request, double* priority)
{
    if (!session || !request || !priority) return Platform::E_INVALIDARG;
    *priority = 0.0;
    // The engine's own sessions answer these properties by name from the members that read
    // them, so their members are asked directly: the queue asks once per candidate.
    auto* ownSession = dynamic_cast<CACDAgentSession*>(session);
    auto* ownRequest = dynamic_cast<CACDCustomerSession*>(request);
    // Both have to be the engine's own; if either is foreign, both are read by name below.
    if (ownSession && ownRequest) {
        *priority = PriorityFor(*ownSession, TermsOf(*ownRequest));
        return Platform::S_OK;
    }
    // The first property that cannot be read or converted ends the method with its HRESULT, and
    // *priority stays 0.
    Variant seconds, relative, start;
    if (HRESULT hr = GetAs(session, u"LastStateDuration", Platform::VT_I4, &seconds); Platform::FAILED(hr)) return hr;
    if (HRESULT hr = GetAs(request, u"RelativePriority", Platform::VT_I4, &relative); Platform::FAILED(hr)) return hr;
    if (HRESULT hr = GetAs(request, u"StartTime", Platform::VT_R8, &start); Platform::FAILED(hr)) return hr;
    *priority = DefaultPriority(seconds.I4(), relative.I4(), start.R8(), baseTime_);
    return Platform::S_OK;
}

CACDDefaultAlgorithm::RequestTerms CACDDefaultAlgorithm::TermsOf(CACDCustomerSession& request)
{
    RequestTerms terms;
    request.PriorityTerms(&terms.relativePriority, &terms.startTime);
    return terms;
}

double CACDDefaultAlgorithm::PriorityFor(CACDAgentSession& session, const RequestTerms& terms) const
{
    std::int32_t seconds = 0;
    session.get_LastStateDuration(&seconds); // cannot fail with a place for the answer
    return DefaultPriority(seconds, terms.relativePriority, terms.startTime, baseTime_);
}

// The settings text is ignored, so this algorithm refuses none.
HRESULT CACDDefaultAlgorithm::Initialize(const Platform::Bstr&)
{
    return Platform::S_OK;
}

HRESULT CACDDefaultAlgorithm::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_IACDAlgorithm || riid == Platform::IID_IDispatch ? Platform::S_OK : Platform::S_FALSE;
}

HRESULT CreateAlgorithm(const Platform::Bstr& classId, const Platform::Bstr& settings,
                        Platform::ComPtr<IACDAlgorithm>* algorithm)
{
    Platform::CLSID clsid{};
    if (HRESULT hr = Platform::GuidFromString(classId.View(), &clsid); Platform::FAILED(hr)) return hr;
    // Checked before the creation, because creating an object already runs its class's code in
    // this process.
    if (!Platform::ClassImplementsCategory(clsid, CATID_KelvoAcdRouters)) return Platform::REGDB_E_CLASSNOTREG;
    Platform::ComPtr<IACDAlgorithm> created;
    HRESULT hr = Platform::CoCreateInstance(clsid, nullptr, Platform::CLSCTX_INPROC_SERVER, IID_IACDAlgorithm,
                                            reinterpret_cast<void**>(created.Put()));
    if (Platform::FAILED(hr)) return hr;
    if (!created) return Platform::E_NOINTERFACE;
    // The caller's pointer is set only after Initialize has succeeded, so a failure leaves
    // *algorithm as it was.
    hr = created->Initialize(settings);
    if (Platform::FAILED(hr)) return hr;
    *algorithm = std::move(created);
    return Platform::S_OK;
}

Platform::ComPtr<IACDAlgorithm> LoadQueueAlgorithm(const Platform::Bstr& classId, const Platform::Bstr& settings,
                                                   const Platform::Bstr& queueName)
{
    Platform::CLSID clsid{};
    // Parsed here although CreateAlgorithm parses it again: there a malformed text would be one
    // more failure answered with the default algorithm, here it is raised.
    CheckComResult(Platform::GuidFromString(classId.View(), &clsid));
    Platform::ComPtr<IACDAlgorithm> algorithm;
    if (Platform::SUCCEEDED(CreateAlgorithm(classId, settings, &algorithm))) return algorithm;
    Platform::EventLog::ReportEvent("Kelvo ACD", 0, static_cast<std::uint32_t>(kAlgorithmFallback),
                                    {classId.Utf8(), queueName.Utf8()});
    auto fallback = CACDDefaultAlgorithm::Make();
    return Platform::ComPtr<IACDAlgorithm>(static_cast<IACDAlgorithm*>(fallback.Get()));
}

} // namespace KELvo::Acd
