/*
 * Creates active objects in process and pairs each with the proxy that clients get. The host reads
 * the pool category once, when built, and CreateLocalInstance uses that set to choose between a
 * working-object pool and the plain class. Failed plain creations go through ThrowCreateFailed,
 * which writes an event and raises. Init separately publishes the host's name in a block named
 * after the process id.
 */
#include "Components/Orb/OrbHost.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Orb/ActiveProxy.h"
#include "Components/Orb/OrbEvents.h"
#include "Components/Orb/OrbModule.h"
#include "Components/Orb/WorkingObjectPool.h"
#include "Platform/Com/Categories.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Object.h"
#include "Platform/Registry/Key.h"
#include "Platform/Sync/KernelObjects.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace KELvo::Orb {

namespace {

namespace Reg = Platform::Registry;

// In bytes, while the limit below counts UTF-16 units: 129 * 2 = 258, which leaves 2 bytes for the
// NUL.
constexpr std::size_t kHostNameBlockSize = 260;
constexpr std::size_t kHostNameLimit = 129;
// The display name is read into a buffer of 200 bytes with its terminating NUL.
constexpr std::size_t kDisplayNameLimit = 99;

struct ClsidLess {
    bool operator()(const Platform::CLSID& a, const Platform::CLSID& b) const
    {
        // Any strict order will do here, since the set is only asked whether it contains a class.
        return std::memcmp(&a, &b, sizeof(Platform::CLSID)) < 0;
    }
};

class CORBHost final : public Platform::ComObject<CORBHost, _IORBHost, Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    CORBHost() : serverLock_(Module())
    {
        std::vector<Platform::CLSID> classes;
        // Raising here makes the construction fail, so no host exists that would mistake a pool
        // class for a plain one.
        if (HRESULT hr = Platform::EnumClassesOfCategory(CATID_KelvoWorkingObjectPools, &classes); Platform::FAILED(hr))
            ThrowComError(hr);
        for (const Platform::CLSID& clsid : classes) {
            poolClasses_.insert(clsid);
            DebugTrace("\n%s\n", Platform::GuidToString(clsid).c_str());
        }
    }

    HRESULT Init(const Platform::Bstr& bstrName, std::int32_t* ret) override
    {
        if (!ret) return Platform::E_POINTER;
        *ret = -1;
        // The body allocates and may throw; -1 is already in *ret and stays there unless the body
        // reaches its end.
        return Platform::ComBoundary([&] {
            const auto pid = static_cast<std::uint32_t>(getpid());
            std::u16string name(bstrName.View());
            Platform::Sync::SharedMemory block;
            // Publishing is optional: when the block cannot be created, the name is still stored
            // and the process id returned.
            if (Platform::SUCCEEDED(Platform::Sync::SharedMemory::Create(HostNameBlockName(pid), kHostNameBlockSize, block))) {
                std::u16string shown = name.substr(0, kHostNameLimit);
                // An existing block may hold a longer earlier name; clearing all of it removes the
                // leftovers and supplies the terminating NUL, which the copy below does not write.
                std::memset(block.Data(), 0, kHostNameBlockSize);
                std::memcpy(block.Data(), shown.data(), shown.size() * sizeof(char16_t));
            }
            // Taken only for the two member assignments, so name_ and nameBlock_ change together.
            std::lock_guard lock(mutex_);
            name_ = std::move(name);
            nameBlock_ = std::move(block); // kept open: the block lives while the host does
            *ret = static_cast<std::int32_t>(pid);
            return Platform::S_OK;
        });
    }

    HRESULT CreateLocalInstance(const Platform::CLSID& clsid, IUnknown* pLoadEvent, IActiveProxy** ppActiveProxy,
                                IActiveObject** ppActiveObject) override
    {
        if (!ppActiveProxy || !ppActiveObject) return Platform::E_POINTER;
        *ppActiveProxy = nullptr;
        *ppActiveObject = nullptr;
        // ThrowCreateFailed raises out of this lambda, and both out pointers are already null by
        // then.
        return Platform::ComBoundary([&] {
            ComPtr<IActiveObject> object;
            if (poolClasses_.count(clsid)) {
                object = CreateWorkingObjectPool(clsid);
            } else if (HRESULT hr = Platform::CoCreateInstance(clsid, nullptr, Platform::CLSCTX_INPROC_SERVER,
                                                               IActiveObject::iid, object.PutVoid());
                       Platform::FAILED(hr)) {
                ThrowCreateFailed(clsid, hr);
            }
            ComPtr<Platform::ISynchronize> loadEvent;
            // The result is ignored on purpose of the null case: an object without ISynchronize
            // leaves loadEvent null, and the proxy is then made without a load event, as when none
            // is passed.
            if (pLoadEvent) pLoadEvent->QueryInterface(Platform::IID_ISynchronize, loadEvent.PutVoid());
            // The last step that can fail comes before either out pointer is written. After it,
            // each Detach hands one reference to the caller, who never receives a proxy without
            // its object.
            ComPtr<CActiveProxy> proxy = CActiveProxy::Create(object.Get(), loadEvent.Get());
            *ppActiveProxy = ComPtr<IActiveProxy>(proxy.Get()).Detach();
            *ppActiveObject = object.Detach();
            return Platform::S_OK;
        });
    }

    HRESULT Ping() override { return Platform::S_OK; }

    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == _IORBHost::iid ? Platform::S_OK : Platform::S_FALSE;
    }

private:
    // Declared first, so it is destroyed last: the module stays locked while the event source, the
    // name and its block are released.
    Platform::ServerLock serverLock_;
    CEventSourceHold eventSource_;
    std::set<Platform::CLSID, ClsidLess> poolClasses_; // read-only after construction
    std::mutex mutex_;                                  // guards the name and its block
    std::u16string name_;
    Platform::Sync::SharedMemory nameBlock_;
};

std::string DisplayName(const Platform::CLSID& clsid)
{
    Reg::Key key;
    std::string name;
    // A missing key, an unreadable default value and a name over the limit all give an empty
    // string; a name of 100 UTF-16 units is dropped, not cut to 99. The length is counted after
    // conversion because the registry text is UTF-8.
    if (Reg::Key::Root(Reg::RootKey::ClassesRoot).Open("CLSID\\" + Platform::GuidToString(clsid), key, Reg::KEY_READ) != 0 ||
        key.QueryString("", name) != 0 || Platform::Utf8ToUtf16(name).size() > kDisplayNameLimit)
        return {};
    return name;
}

} // namespace

std::string HostNameBlockName(std::uint32_t processId)
{
    // The signed cast gives the text "%d" would: 1234 ends the name in "-1234", 0xFFFFFFFF in
    // "-1".
    return "Global\\ORBHostName-" + std::to_string(static_cast<std::int32_t>(processId));
}

ComPtr<_IORBHost> CreateLocalHost()
{
    return ComPtr<_IORBHost>(CORBHost::Make().Get());
}

void ThrowCreateFailed(const Platform::CLSID& clsid, HRESULT hr)
{
    const std::string clsidText = Platform::GuidToString(clsid);
    const std::string name = DisplayName(clsid);
    // Eight hex digits and the NUL; 0x80040154 becomes "80040154", without a "0x".
    char code[9];
    std::snprintf(code, sizeof code, "%08x", static_cast<unsigned>(hr));
    Platform::Bstr text = FormatMessageText(static_cast<std::uint32_t>(hr));
    const std::string description = text.Utf8();
    // Written before the throw, which ends the function. ReportOrbEvent swallows its own failures,
    // so the caller gets the creation error even when the event is lost.
    ReportOrbEvent(0, static_cast<std::uint32_t>(ORB_E_CREATE_FAILED), {clsidText, name, code, description});
    ThrowComErrorMessage(static_cast<HRESULT>(ORB_E_CREATE_FAILED), clsidText, name, std::string(code), description);
}

} // namespace KELvo::Orb
