// The enumerator of conferences and of members: a copy of the numbers or member ids taken
// when it was made, handing out a new object for each one as it goes.
#pragma once
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Enum.h"
#include "Platform/Com/Object.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace KELvo::Conferences {

class CRecordEnum final : public Platform::ComObject<CRecordEnum, Platform::IEnumVARIANT> {
public:
    static constexpr bool aggregatable = false;
    using Ids = std::shared_ptr<const std::vector<std::u16string>>;
    using Factory = std::function<Platform::ComPtr<Platform::IDispatch>(const std::u16string& id)>;

    CRecordEnum(Ids ids, std::size_t position, Factory make);

    // Sets all celt elements to VT_EMPTY, then fills them from the current position; S_FALSE
    // when fewer were left.
    Platform::HRESULT Next(Platform::ULONG celt, Platform::Variant* rgVar, Platform::ULONG* pCeltFetched) override;
    Platform::HRESULT Skip(Platform::ULONG celt) override;
    Platform::HRESULT Reset() override;
    // At the same position, or at the first id once this one has passed its end.
    Platform::HRESULT Clone(Platform::IEnumVARIANT** ppEnum) override;

private:
    CModuleLock m_moduleLock;
    const Ids m_ids;
    const Factory m_make;
    // A client must not share one enumerator between threads; the lock only keeps a client
    // that does from corrupting the position.
    std::mutex m_lock;
    std::size_t m_position; // guarded by m_lock
};

} // namespace KELvo::Conferences
