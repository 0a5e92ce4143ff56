// Call hubs of the client object model: the calls of one telephony object that share a
// call identifier, which a provider gives every call of one connection across its lines.
#include "Platform/Com/Collection.h"
#include "Platform/Com/SnapshotEnum.h"
#include "Platform/Telephony/ClientObjects.h"

#include <algorithm>

namespace Platform::Telephony {

namespace {

void HoldCall(ITCallInfo* const& call)
{
    if (call)
        call->AddRef();
}

void DropCall(ITCallInfo*& call)
{
    if (call)
        call->Release();
}

using CallEnum = Detail::SnapshotEnum<IEnumCall, ITCallInfo*, HoldCall>;

// A read-only list whose items count from 1, over a snapshot taken when it was made.
class CCollection final
    : public ComObject<CCollection, DispatchImpl<ITCollection>, Via<IDispatch, DispatchImpl<ITCollection>>> {
public:
    explicit CCollection(std::vector<Variant> items) : items_(std::move(items)) {}
    HRESULT get_Count(std::int32_t* count) override
    {
        if (!count)
            return E_POINTER;
        *count = items_.Count();
        return S_OK;
    }
    HRESULT get_Item(std::int32_t index, Variant* item) override { return items_.Item(index - 1, item); }
    HRESULT get__NewEnum(IUnknown** items) override { return items_.NewEnum(items); }

private:
    VariantCollection items_;
};

} // namespace

HRESULT CTapiCallHub::Clear()
{
    // Ending every call of a hub at once is not offered: clients end calls one by one.
    return E_NOTIMPL;
}

HRESULT CTapiCallHub::EnumerateCalls(IEnumCall** calls)
{
    if (!calls)
        return E_POINTER;
    std::vector<ITCallInfo*> items;
    auto held = Snapshot();
    for (auto& call : held)
        items.push_back(call.Get());
    *calls = CallEnum::Make(Detail::HeldSnapshot<ITCallInfo*, HoldCall, DropCall>(items), 0).Detach();
    return S_OK;
}

HRESULT CTapiCallHub::get_Calls(Variant* calls)
{
    if (!calls)
        return E_POINTER;
    std::vector<Variant> items;
    for (auto& call : Snapshot()) {
        ComPtr<IDispatch> item;
        call->QueryInterface(IID_IDispatch, item.PutVoid());
        items.emplace_back(item.Get());
    }
    auto collection = CCollection::Make(std::move(items));
    ComPtr<IDispatch> dispatch;
    collection->QueryInterface(IID_IDispatch, dispatch.PutVoid());
    *calls = Variant(dispatch.Get());
    return S_OK;
}

HRESULT CTapiCallHub::get_NumCalls(std::int32_t* count)
{
    if (!count)
        return E_POINTER;
    *count = static_cast<std::int32_t>(Count());
    return S_OK;
}

HRESULT CTapiCallHub::get_State(CALLHUB_STATE* state)
{
    if (!state)
        return E_POINTER;
    *state = Count() > 0 ? CHS_ACTIVE : CHS_IDLE;
    return S_OK;
}

void CTapiCallHub::Join(CTapiCall* call)
{
    std::lock_guard g(lock_);
    calls_.emplace_back(call);
}

bool CTapiCallHub::Leave(CTapiCall* call)
{
    ComPtr<CTapiCall> leaving;
    std::lock_guard g(lock_);
    auto it = std::find_if(calls_.begin(), calls_.end(), [&](auto& c) { return c.Get() == call; });
    if (it == calls_.end())
        return false;
    leaving = std::move(*it); // released after the lock: the last reference ends the call
    calls_.erase(it);
    return true;
}

std::size_t CTapiCallHub::Count()
{
    std::lock_guard g(lock_);
    return calls_.size();
}

std::vector<ComPtr<CTapiCall>> CTapiCallHub::Snapshot()
{
    std::lock_guard g(lock_);
    return calls_;
}

} // namespace Platform::Telephony
