// The snapshot line list: the lines of a translator or of a service at the moment of the
// call, looked up by position or by exact name. Not a toolkit object; it never changes.
#pragma once
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"

#include <vector>

namespace KELvo {

class CtkGenericLineList final
    : public Platform::ComObject<CtkGenericLineList, Platform::DispatchImpl<ICtkSwitchboardGenericLines>,
                                 Platform::Via<Platform::IDispatch, ICtkSwitchboardGenericLines>,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;
    explicit CtkGenericLineList(std::vector<Platform::ComPtr<ICtkSwitchboardGenericLine>> lines)
        : m_lines(std::move(lines))
    {
    }

    Platform::HRESULT get_Count(std::int32_t* out) override;
    // A position, or else a text matched exactly against each line's Name.
    Platform::HRESULT get_Item(const Platform::Variant& index, ICtkSwitchboardGenericLine** out) override;
    Platform::HRESULT get__NewEnum(Platform::IUnknown** out) override;
    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    std::vector<Platform::ComPtr<ICtkSwitchboardGenericLine>> m_lines;
};

Platform::ComPtr<ICtkSwitchboardGenericLines> MakeGenericLineList(std::vector<Platform::ComPtr<ICtkSwitchboardGenericLine>> lines);

} // namespace KELvo
