// The line group of pickup: an active object that the lines of one pickup group share. It
// keeps the calls ringing on those lines, oldest first, so that a line of the group can
// take the call that has waited longest.
//
// Lock: the group's own lock guards the waiting list and is taken alone; a call's State
// and Parent are read under it, and neither takes any lock the group could wait for.
#pragma once
#include "Components/Orb/Orb.h"
#include "Components/Switchboard/Engine/CallInternal.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"

#include <list>
#include <mutex>

namespace KELvo {

inline constexpr Platform::GUID CLSID_SwitchboardLineGroup = Platform::MakeGuid("{90D006F0-782E-4903-B00D-2C4097DBD114}");
extern const Platform::CoClassInfo ClassInfo_SwitchboardLineGroup;

// What the lines of a group ask of it. Failures are raised as ComError.
struct ISwitchboardGroupInternal : Platform::IUnknown {
    static constexpr Platform::GUID iid = IID_ISwitchboardGroupInternal;

    // A call of one of the group's lines rings: it joins the end of the list.
    virtual void Add(ISwitchboardCallInternal* call) = 0;
    // The oldest ringing call, unless it rings on the requesting line itself; null then,
    // and when nothing rings. The call taken leaves the list.
    virtual ComPtr<ISwitchboardCallInternal> Take(ISwitchboardLineInternal* requestingLine) = 0;
    // The call's life on its line ended.
    virtual void Remove(ISwitchboardCallInternal* call) = 0;

protected:
    ~ISwitchboardGroupInternal() = default;
};

class CLineGroup final
    : public Platform::ComObject<CLineGroup, ISwitchboardGroupInternal, IActiveObject,
                                 Platform::DispatchImpl<IWorkingObjectPool>,
                                 Platform::Via<Platform::IDispatch, IWorkingObjectPool>, Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    CLineGroup();

    // ISwitchboardGroupInternal
    void Add(ISwitchboardCallInternal* call) override;
    ComPtr<ISwitchboardCallInternal> Take(ISwitchboardLineInternal* requestingLine) override;
    void Remove(ISwitchboardCallInternal* call) override;

    // IActiveObject: the group takes no hot restart.
    HRESULT Load(IConfigObjectReader* pReader, std::int32_t* plRegisterFlags) override;
    HRESULT BeforeReload(IConfigObjectReader*) override { return Platform::E_FAIL; }
    HRESULT Reload(IConfigObjectReader*) override { return Platform::E_FAIL; }
    HRESULT Unload() override;
    HRESULT Ping() override { return Platform::S_OK; }

    // IWorkingObjectPool: the group is its own working object.
    HRESULT Get(IUnknown** ret) override;
    HRESULT Get2(Platform::REFIID iid, void** ret) override { return QueryInterface(iid, ret); }
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

    Platform::Bstr SD();

private:
    // Under the lock: drops every call that no longer rings.
    void PruneLocked();

    Platform::ServerLock serverLock_;
    std::mutex lock_;
    Platform::Bstr sd_{u""};
    std::list<ComPtr<ISwitchboardCallInternal>> waiting_;
};

// The class table's creator: no aggregation.
HRESULT CreateLineGroup(IUnknown* outer, Platform::REFIID riid, void** ppv);

} // namespace KELvo
