// The module LocusProxy: the one server registered for LocationManager's class identifier.
// Its only class object hands out the locator the server hosts (LocatorClassObject.h).
#include "Components/Common/Module/Module.h"
#include "Components/Locus/ClassIdProxy/LocatorClassObject.h"
#include "Components/Locus/KELvoLocus.h"

#include <atomic>

namespace KELvo::Locus {

namespace {

class CLocusProxyModule final : public CModule {
public:
    constexpr explicit CLocusProxyModule(std::span<const ObjectMapEntry> objects) : CModule(objects) {}

    // The entry point's class object. The object map's class objects make instances through
    // a creator; this one hands out an object someone else made, so the module keeps its
    // own: KELVO_MODULE calls this member of the module it is given, not the map's.
    HRESULT GetClassObject(Platform::REFCLSID clsid, Platform::REFIID riid, void** ppv)
    {
        if (!ppv) return Platform::E_POINTER;
        *ppv = nullptr;
        if (clsid != CLSID_LocationManager) return Platform::CLASS_E_CLASSNOTAVAILABLE;
        CLocatorClassObject* object = classObject_.load();
        if (!object) {
            Platform::ComPtr<CLocatorClassObject> made = CLocatorClassObject::Make(*this);
            // The module's reference; another thread may have been first.
            if (classObject_.compare_exchange_strong(object, made.Get())) object = made.Detach();
        }
        return object->QueryInterface(riid, ppv);
    }

    // Nothing of the module is held any more, so the kept pool goes now rather than with the
    // library: in the server's process the pool is the manager's active proxy, and when the
    // proxy's forwarder of the pool's interface came from this library, the proxy keeps the
    // library loaded, so Term would never come while the pool is kept. The kept proxy would
    // then hold the manager's process after its ordered stop. A module that stays after all
    // fetches the pool again at its next request.
    HRESULT CanUnloadNow()
    {
        const HRESULT hr = CModule::CanUnloadNow();
        if (hr == Platform::S_OK)
            if (CLocatorClassObject* object = classObject_.load()) object->DropPool();
        return hr;
    }

    // The kept pool goes first, while the channel it may lead through is still there.
    void Term() override
    {
        if (CLocatorClassObject* object = classObject_.exchange(nullptr)) {
            object->DropPool();
            object->Release();
        }
        CModule::Term();
    }

private:
    std::atomic<CLocatorClassObject*> classObject_{nullptr}; // the module's reference
};

// Only the registration: the class object is the module's own (above).
const ObjectMapEntry kObjects[] = {
    {&ClassInfo_LocationManager, nullptr, RegistryScript<101>},
};

constinit CLocusProxyModule g_module(kObjects);

} // namespace

} // namespace KELvo::Locus

KELVO_MODULE(KELvo::Locus::g_module)
