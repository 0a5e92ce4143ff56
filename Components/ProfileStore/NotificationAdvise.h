// The three advise methods, alike on PropertiesManager and on every group object: check
// the caller, take the sink's IPropertyNotification, register the subscription and hand
// out its cookie.
#pragma once
#include "Components/ProfileStore/PropertyNotificationManager.h"

namespace KELvo::ProfileStore {

enum class AdviseKind { All, One, Property };

struct AdviseRequest {
    AdviseKind kind = AdviseKind::All;
    Platform::IUnknown* sink = nullptr;
    Platform::Bstr group;
    Platform::Bstr folder;
    Platform::Bstr name;
    // AdviseAll and AdviseOne: bit 0 is the value flag. AdviseProperty: bit 0 the value
    // flag, bit 1 "deliver the current value now".
    std::int32_t flags = 0;
};

// A method body: returns the HRESULT with the thread's error information set.
Platform::HRESULT Advise(const std::shared_ptr<CPropertyNotificationManager>& manager, const AdviseRequest& request,
                         Platform::IUnknown** cookie) noexcept;

} // namespace KELvo::ProfileStore
