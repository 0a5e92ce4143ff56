// The supervisors' alert control: it reads and writes the alert service's configuration and,
// once a client subscribes, tells it of every alert raised or cleared, as "<ED>" followed by
// a property map of one Node per alert (named by the alert's id) and "</ED>". The first event
// after subscribing lists every alert raised at that moment; an alert raised and cleared
// before a control sends reaches that control as nothing.
//
// All controls of a process share one connection to the alert service, made with the first
// control and ended with the last. It numbers every notification it hears and keeps the list
// of raised alerts. Locks: a control registers under its object lock and then the
// connection's lock, while a notification holds the sink's lock and then the connection's
// lock and offers to controls; each control keeps its pending alerts under a lock of their
// own (never its object lock), so the two paths share no lock in opposite order. Events
// leave on each control's serial queue, outside every lock.
#pragma once
#include "Components/Acd/CCPortal/CCPortal.h"
#include "Components/Acd/CCPortal/ControlSupport.h"
#include "Components/Common/PropertyMap/PropertyMap.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Object.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace KELvo {
class CSerialTaskQueue;
}

namespace KELvo::Acd::Portal {

using Platform::HRESULT;

// One alert as the connection keeps it.
struct AlertRecord {
    std::int32_t id = 0;
    Platform::DATE raised = 0;
    Platform::DATE cleared = 0;
    std::int32_t color = 0;
    std::u16string typeName;
    std::int32_t parentType = 0;
    Platform::Bstr parentId;
    std::u16string counterName;
    std::int32_t counterType = 0;
    Platform::Variant value;
};

class CAlertControl final
    : public Platform::ComObject<CAlertControl, Platform::DispatchImpl<IAlertControl>,
                                 Platform::Via<Platform::IDispatch, IAlertControl>, CSinglePointContainer,
                                 Platform::ISupportErrorInfo> {
public:
    // Takes a use of the process's alert-service connection.
    CAlertControl();
    ~CAlertControl() override;

    HRESULT ReadAlerts(Platform::Bstr* pData) override;
    HRESULT WriteAlerts(const Platform::Bstr& Data, Platform::Bstr* pErrors) override;
    HRESULT InterfaceSupportsErrorInfo(const Platform::IID& riid) override;

    // The connection's side, under its lock.
    void OfferRaised(const AlertRecord& alert);
    void OfferCleared(const AlertRecord& alert);
    void Flush();

private:
    class CEventTask;
    class CConnectionUse;
    void Advised();

    std::mutex objectLock_;
    bool registered_ = false;
    std::mutex pendingLock_;
    CPropertyMapPtr pending_;
    std::unique_ptr<CSerialTaskQueue> queue_;
    std::unique_ptr<CConnectionUse> connection_;
};

} // namespace KELvo::Acd::Portal
