// The users of a terminal as of the call that listed them, oldest login first. Not a
// toolkit object: it never changes and takes no lock.
#pragma once
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"

#include <vector>

namespace KELvo {

class CtkTerminalUsers final
    : public Platform::ComObject<CtkTerminalUsers, Platform::DispatchImpl<ICtkTerminalUsers>,
                                 Platform::Via<Platform::IDispatch, ICtkTerminalUsers>, Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;
    explicit CtkTerminalUsers(std::vector<Platform::ComPtr<ICtkUser>> users) : m_users(std::move(users)) {}

    Platform::HRESULT get_Count(std::int32_t* out) override;
    // E_POINTER for a null out pointer, E_INVALIDARG for a position outside the list.
    Platform::HRESULT get_Item(std::int32_t index, ICtkUser** out) override;
    Platform::HRESULT get__NewEnum(Platform::IUnknown** out) override;
    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    const std::vector<Platform::ComPtr<ICtkUser>> m_users;
};

} // namespace KELvo
