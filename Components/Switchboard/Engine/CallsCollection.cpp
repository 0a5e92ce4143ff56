#include "Components/Switchboard/Engine/CallsCollection.h"

#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Enum.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/SnapshotEnum.h"
#include "Platform/Com/Variant.h"

#include <algorithm>
#include <iterator>

namespace KELvo {

namespace {

using Platform::HRESULT;
using CallVector = std::vector<ComPtr<ISwitchboardCall>>;

using CCallsEnum = Platform::InterfaceSnapshotEnum<IEnumSwitchboardCall, ISwitchboardCall>;

class CCallsCollection final
    : public Platform::ComObject<CCallsCollection, Platform::DispatchImpl<ISwitchboardCalls>,
                                 Platform::Via<Platform::IDispatch, ISwitchboardCalls>> {
public:
    static constexpr bool aggregatable = false;
    CCallsCollection(IUnknown* owner, std::recursive_mutex& lock, std::shared_ptr<const CallList> list)
        : owner_(owner), lock_(&lock), list_(std::move(list)) {}

    HRESULT get_Item(std::int32_t lIndex, ISwitchboardCall** pVal) override
    {
        if (!pVal) return Platform::E_POINTER;
        *pVal = nullptr;
        std::lock_guard<std::recursive_mutex> g(*lock_);
        if (lIndex < 0 || static_cast<std::size_t>(lIndex) >= list_->size()) return Platform::E_INVALIDARG;
        *pVal = std::next(list_->begin(), lIndex)->Get();
        (*pVal)->AddRef();
        return Platform::S_OK;
    }
    HRESULT get__NewEnum(Platform::IUnknown** pVal) override
    {
        if (!pVal) return Platform::E_POINTER;
        *pVal = nullptr;
        return Platform::ComBoundary([&] {
            std::vector<Platform::Variant> items;
            {
                std::lock_guard<std::recursive_mutex> g(*lock_);
                items.reserve(list_->size());
                for (const auto& call : *list_)
                    items.push_back(Platform::Variant(static_cast<Platform::IDispatch*>(call.Get())));
            }
            *pVal = Platform::MakeEnumVariant(std::move(items)).Detach();
        });
    }
    HRESULT get_Count(std::int32_t* pVal) override
    {
        if (!pVal) return Platform::E_POINTER;
        std::lock_guard<std::recursive_mutex> g(*lock_);
        *pVal = static_cast<std::int32_t>(list_->size());
        return Platform::S_OK;
    }
    // Case counts: a GUID that differs in letter case is another text.
    HRESULT FindByGuid(const Platform::Bstr& strGuid, ISwitchboardCall** pVal) override
    {
        if (!pVal) return Platform::E_POINTER;
        *pVal = nullptr;
        CallVector calls;
        {
            std::lock_guard<std::recursive_mutex> g(*lock_);
            calls.assign(list_->begin(), list_->end());
        }
        for (const auto& call : calls) {
            Platform::Bstr guid;
            if (Platform::FAILED(call->get_Guid(&guid))) continue;
            if (guid.View() == strGuid.View()) {
                *pVal = call.Get();
                (*pVal)->AddRef();
                return Platform::S_OK;
            }
        }
        return Platform::E_INVALIDARG;
    }

private:
    ComPtr<IUnknown> owner_;
    std::recursive_mutex* lock_;
    std::shared_ptr<const CallList> list_;
};

} // namespace

ComPtr<ISwitchboardCalls> MakeCallsCollection(IUnknown* owner, std::recursive_mutex& lock,
                                              std::shared_ptr<const CallList> calls)
{
    return ComPtr<ISwitchboardCalls>(CCallsCollection::Make(owner, lock, std::move(calls)).Get());
}

ComPtr<IEnumSwitchboardCall> MakeCallsEnum(std::vector<ComPtr<ISwitchboardCall>> calls)
{
    return CCallsEnum::MakeAt(std::make_shared<const CallVector>(std::move(calls)), 0);
}

} // namespace KELvo
