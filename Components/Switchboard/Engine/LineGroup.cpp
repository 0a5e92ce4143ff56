/*
 * Keeps counted references to calls in the order they joined, behind one mutex that also covers
 * the text read by Load. Add and Take first ask each listed call for its state and drop those that
 * have moved on, so an entry that Remove never reached goes at the next of either. Take unlinks
 * the call before handing it over, so two lines picking up at once cannot receive the same entry.
 * Moving the call to the new line is left to the caller.
 */
#include "Components/Switchboard/Engine/LineGroup.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Switchboard/Engine/SwitchboardModule.h"

#include <algorithm>

namespace KELvo {

namespace {

using Platform::Bstr;

constexpr std::int32_t kGroupRegisterFlags = 1;
constexpr std::int32_t kReadScalar = 1;

constexpr Platform::CategoryInfo kActiveObjects{Platform::MakeGuid("{EE3623B1-02CE-11d3-9602-00000101371B}"),
                                                u"KELvo Active Objects"};
constexpr const Platform::CategoryInfo* kGroupCategories[] = {&kActiveObjects};

// A call that gives no state counts as one whose state is unknown; a failure is raised.
CCR_STATE StateOf(ISwitchboardCallInternal* call)
{
    CCR_STATE state = CCR_STATE_UNKNOWN;
    if (HRESULT hr = call->get_State(&state); Platform::FAILED(hr)) ThrowComErrorInfo(hr);
    return state;
}

} // namespace

const Platform::CoClassInfo ClassInfo_SwitchboardLineGroup{CLSID_SwitchboardLineGroup, u"KELvo.Switchboard.Group.1",
                                                           u"KELvo.Switchboard.Group", u"Switchboard Line Group",
                                                           kGroupCategories, 1};

CLineGroup::CLineGroup() : serverLock_(SwitchboardModule()) {}

void CLineGroup::PruneLocked()
{
    // A call joins while still offered, just before it shows itself ringing (the line adds
    // it first so that whoever sees it ringing finds it here): it stays.
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        // A state that cannot be read leaves by exception: Add then appends nothing and Take
        // returns no call, while entries already erased stay erased.
        const CCR_STATE state = StateOf(it->Get());
        if (state != CCR_STATE_ACCEPTED && state != CCR_STATE_OFFERED)
            it = waiting_.erase(it);
        else
            ++it;
    }
}

void CLineGroup::Add(ISwitchboardCallInternal* call)
{
    std::lock_guard<std::mutex> g(lock_);
    PruneLocked();
    waiting_.emplace_back(call);
}

// Skips calls still offered, then judges just the first accepted one. With A offered, B ringing on
// the requesting line and C ringing elsewhere, the result is null and the list keeps all three.
ComPtr<ISwitchboardCallInternal> CLineGroup::Take(ISwitchboardLineInternal* requestingLine)
{
    std::lock_guard<std::mutex> g(lock_);
    PruneLocked();
    // Only the oldest ringing call is offered: a line cannot skip ahead of its own ringing
    // call. One still joining rings for nobody yet.
    auto oldest = std::find_if(waiting_.begin(), waiting_.end(),
                               [](const auto& call) { return StateOf(call.Get()) == CCR_STATE_ACCEPTED; });
    if (oldest == waiting_.end()) return nullptr;
    ComPtr<ISwitchboardLine> parent;
    if (HRESULT hr = (*oldest)->get_Parent(parent.Put()); Platform::FAILED(hr)) ThrowComErrorInfo(hr);
    // Without a parent or a requesting line there is nothing to compare, and the call is handed
    // out.
    if (parent && requestingLine &&
        Platform::IsSameObject(parent.Get(), static_cast<ISwitchboardLine*>(requestingLine)))
        return nullptr;
    ComPtr<ISwitchboardCallInternal> taken = std::move(*oldest);
    waiting_.erase(oldest);
    return taken;
}

// Matches by COM identity, so the pointer passed in may differ from the stored one. A call that is
// not listed, for instance one already taken, changes nothing.
void CLineGroup::Remove(ISwitchboardCallInternal* call)
{
    // Declared before the guard, hence destroyed after it: a final release cannot run the call's
    // destructor while the mutex is held.
    ComPtr<ISwitchboardCallInternal> removed; // released outside the lock
    std::lock_guard<std::mutex> g(lock_);
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (Platform::IsSameObject(it->Get(), call)) {
            removed = std::move(*it);
            waiting_.erase(it);
            return;
        }
    }
}

HRESULT CLineGroup::Load(IConfigObjectReader* pReader, std::int32_t* plRegisterFlags)
{
    // Written before the reader is checked, so the caller gets the flags even when Load fails.
    if (plRegisterFlags) *plRegisterFlags = kGroupRegisterFlags;
    if (!pReader) return Platform::E_POINTER;
    Platform::Variant value;
    if (HRESULT hr = pReader->GetPropertyValue(Bstr(u"SD"), Platform::VT_BSTR, kReadScalar, &value); Platform::FAILED(hr))
        return hr;
    std::lock_guard<std::mutex> g(lock_);
    sd_ = value.Type() == Platform::VT_BSTR ? value.Str() : Bstr(u"");
    return Platform::S_OK;
}

HRESULT CLineGroup::Unload()
{
    std::list<ComPtr<ISwitchboardCallInternal>> dropped; // released outside the lock
    std::lock_guard<std::mutex> g(lock_);
    dropped.swap(waiting_);
    return Platform::S_OK;
}

Bstr CLineGroup::SD()
{
    std::lock_guard<std::mutex> g(lock_);
    return sd_;
}

// The caller receives a counted reference and must release it.
HRESULT CLineGroup::Get(IUnknown** ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = ComPtr<IUnknown>(static_cast<ISwitchboardGroupInternal*>(this)).Detach();
    return Platform::S_OK;
}

HRESULT CLineGroup::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_IActiveObject || riid == Platform::IID_IDispatch ? Platform::S_OK : Platform::S_FALSE;
}

HRESULT CreateLineGroup(IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    if (!ppv) return Platform::E_POINTER;
    *ppv = nullptr;
    if (outer) return Platform::CLASS_E_NOAGGREGATION;
    try {
        // The local reference is dropped on return, so a failed QueryInterface also destroys the
        // new group.
        ComPtr<CLineGroup> group = CLineGroup::Make();
        return group->QueryInterface(riid, ppv);
    } catch (const std::bad_alloc&) {
        return Platform::E_OUTOFMEMORY;
    }
}

} // namespace KELvo
