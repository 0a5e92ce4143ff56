// One sink's subscription to one event interface of an engine object, ended at most once;
// the end forgives an object that has gone (it keeps no subscription then).
#pragma once
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/ConnectionPoint.h"

namespace KELvo::SwitchboardViewer {

class CSubscription {
public:
    // Subscribes; throws the engine's ComError.
    void Start(Platform::IUnknown* source, const Platform::IID& iid, Platform::IUnknown* sink);
    void End() noexcept;

private:
    Platform::ComPtr<Platform::IConnectionPointContainer> container_;
    Platform::IID iid_{};
    Platform::DWORD cookie_ = 0;
};

} // namespace KELvo::SwitchboardViewer
