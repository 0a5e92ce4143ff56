// The campaign manager's facade for desktop clients: the factory the facade engine finds
// below the DeskGate key admits only callers the role "Kelvo Call Center Outbound Campaign
// Managers" admits, and the facade hands each client a catalogue of campaigns of its own.
// The facade's event point is there for clients to connect to; nothing is fired on it.
#pragma once
#include "Components/Acd/Outbound/CampaignPlanner/CampaignPlanner.h"
#include "Components/ClientServer/RemoteLink/FacadeFactory.h"
#include "Components/Crew/SerialTaskQueue.h"
#include "Platform/Com/CoClassInfo.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Object.h"

#include <memory>
#include <mutex>
#include <vector>

namespace KELvo::Outbound::Planner {

inline constexpr char16_t kCampaignManagersRole[] = u"Kelvo Call Center Outbound Campaign Managers";

// The factory's class; its identifier is the type library's c_wstrOCMFacadeID.
inline constexpr Platform::CoClassInfo ClassInfo_OCMFacadeFactory{
    Platform::MakeGuid("{89F90031-D945-4845-92F7-F20D7DE0B140}"), u"OCMFacade.OCMFacadeFactory.1",
    u"OCMFacade.OCMFacadeFactory", u"OCMFacadeFactory Class", nullptr, 0};

class COcmFacadeFactory final : public Platform::ComObject<COcmFacadeFactory, ICAFacadeFactory> {
public:
    Platform::HRESULT CreateFacade(const Platform::Bstr& bstrUserLogonName, Platform::IDispatch** ppFacade) override;
};

class COcmFacade;

// The facade's one connection point: a sink's cookie is its 1-based slot, and a slot freed
// by Unadvise goes to the next sink. It shares the facade's reference count.
class COcmEventsPoint final : public Platform::IConnectionPoint {
public:
    explicit COcmEventsPoint(COcmFacade* owner) : owner_(owner) {}

    Platform::HRESULT QueryInterface(Platform::REFIID riid, void** ppv) override;
    Platform::ULONG AddRef() override;
    Platform::ULONG Release() override;
    Platform::HRESULT GetConnectionInterface(Platform::IID* piid) override;
    Platform::HRESULT GetConnectionPointContainer(Platform::IConnectionPointContainer** ppCPC) override;
    Platform::HRESULT Advise(Platform::IUnknown* sink, Platform::DWORD* cookie) override;
    Platform::HRESULT Unadvise(Platform::DWORD cookie) override;
    Platform::HRESULT EnumConnections(Platform::IEnumConnections** ppEnum) override;

    void ReleaseAll();

private:
    COcmFacade* owner_;
    std::mutex lock_;
    std::vector<Platform::ComPtr<Platform::IUnknown>> slots_;
};

class COcmFacade final
    : public Platform::ComObject<COcmFacade, Platform::DispatchImpl<IOCMFacade>, Platform::Via<Platform::IDispatch, IOCMFacade>,
                                 Platform::IConnectionPointContainer, Platform::ISupportErrorInfo> {
public:
    COcmFacade();
    ~COcmFacade() override;

    Platform::HRESULT GetManager(Platform::IDispatch** ppCampaignPlanner) override;
    Platform::HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** ppEnum) override;
    Platform::HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** ppCP) override;
    Platform::HRESULT InterfaceSupportsErrorInfo(const Platform::IID& riid) override;

private:
    COcmEventsPoint events_{this};
    // Where events would be fired from, in order; none are.
    std::unique_ptr<CSerialTaskQueue> queue_;
};

} // namespace KELvo::Outbound::Planner
