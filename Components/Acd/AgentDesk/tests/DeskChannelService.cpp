/*
 * Serves the agent facade to desktops inside the test process. The constructor makes one engine,
 * held in a function-local static, and registers a class whose creator hands out that same engine,
 * so whoever creates and starts it by class identifier acts on the object that Port() and Stop()
 * reach. Starting it publishes a facade broker on the accessor and opens the channel with the
 * scripted package; stopping it withdraws the broker again. The service has to exist before the
 * engine's class is asked for, and it takes the class registrations back before it drops the
 * engine.
 */
#include "Components/Acd/AgentDesk/tests/DeskChannelService.h"

#include "Components/Acd/AgentDesk/AgentFactory.h"
#include "Components/ClientServer/RemoteLink/FacadeEngine.h"
#include "Components/ClientServer/RemoteLink/RemoteAccessor.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"
#include "Testing/ScriptedSecurityPackage.h"

#include <mutex>
#include <stdexcept>

namespace KELvo::Acd::Desk::Tests {

namespace Reg = Platform::Registry;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

namespace {

// The same text names the settings key that Start creates and is what FactoryId() gives a desktop,
// so the two cannot drift apart.
constexpr char16_t kFactoryId[] = u"{9948486D-6933-4c6b-B657-F91A7CBAD0C5}";

// The facade engine as the suite's is, on the channel's own accessor, but signing on with
// the scripted package and on a port the system gives; it names the agent facade's factory
// to its broker as the module's registration does.
class CDeskFacadeEngine final
    : public Platform::ComObject<CDeskFacadeEngine, Platform::DispatchImpl<ICAFacadeEngine>,
                                 Platform::Via<Platform::IDispatch, ICAFacadeEngine>> {
public:
    HRESULT Start(std::int32_t) override
    {
        std::lock_guard g(lock_);
        // A repeated start succeeds without touching the running channel. After a failed start the
        // flag is still false, so the next call goes through all the steps again with a new
        // broker.
        if (started_) return Platform::S_OK;
        // The factory is named in the settings of the state root the distributor runs on.
        Reg::Key key;
        // Only the key's presence is arranged here; no value is written under it.
        if (Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("DeskGate\\" + Platform::Utf16ToUtf8(kFactoryId)),
                                                              key) != 0)
            return Platform::E_FAIL;
        broker_ = RemoteLink::CCAFacadeBroker::Make();
        // Published before the accessor starts, so no client can connect and find the name
        // missing. The inner cast picks which IDispatch base of the broker is handed over.
        const HRESULT registered = accessor_->RegisterInstance2(
            Bstr(RemoteLink::kFacadeBrokerName), static_cast<Platform::IDispatch*>(static_cast<ICAFacadeBroker*>(broker_.Get())));
        if (Platform::FAILED(registered)) return registered;
        // Has to precede the accessor's Start: 0 asks for a free port, and Port() later reads the
        // one actually bound.
        accessor_->Server().port = 0;
        const HRESULT hr = accessor_->Start(0, 0, Bstr::FromUtf8(Testing::ScriptedSecurityPackage::kName));
        // Set on success only, so after a failure Port() stays 0 and Stop skips the shutdown.
        started_ = Platform::SUCCEEDED(hr);
        return hr;
    }
    HRESULT Stop() override
    {
        std::lock_guard g(lock_);
        if (started_) accessor_->Shutdown();
        started_ = false;
        // The accessor lets go of the broker too: its facades hold the distributor, whose
        // link holds this engine.
        accessor_->Server().RegisterDispatchObject(std::u16string(RemoteLink::kFacadeBrokerName), nullptr);
        broker_ = nullptr;
        return Platform::S_OK;
    }
    HRESULT IsRunning(Platform::VARIANT_BOOL* running) override
    {
        std::lock_guard g(lock_);
        *running = started_ ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
        return Platform::S_OK;
    }
    HRESULT get_ConnectionMonitor(Platform::IDispatch** out) override
    {
        // Fetched into a local first, so that on failure the caller's pointer is left untouched;
        // on success Detach passes the caller a reference of its own.
        ComPtr<IKelvoConnectionMonitor> monitor;
        const HRESULT hr = accessor_->get_ConnectionMonitor(monitor.Put());
        if (Platform::FAILED(hr)) return hr;
        *out = ComPtr<Platform::IDispatch>(static_cast<Platform::IDispatch*>(monitor.Get())).Detach();
        return Platform::S_OK;
    }
    HRESULT RegisterInstance(const Bstr& id, IKelvoRemoteObject* object) override
    {
        return accessor_->RegisterInstance(id, object);
    }

    std::uint16_t Port()
    {
        std::lock_guard g(lock_);
        return started_ ? accessor_->Server().BoundPort() : 0;
    }

private:
    std::mutex lock_;
    ComPtr<RemoteLink::CRemoteAccessor> accessor_ = RemoteLink::CRemoteAccessor::Make();
    ComPtr<RemoteLink::CCAFacadeBroker> broker_;
    bool started_ = false;
};

ComPtr<CDeskFacadeEngine>& Engine()
{
    static ComPtr<CDeskFacadeEngine> engine;
    return engine;
}

// Returns the cookie that the destructor needs to revoke the class. The class factory is a
// temporary here; COM's class table keeps its own reference until the revocation.
Platform::DWORD Register(const Platform::CLSID& clsid, Platform::CreatorFn create)
{
    Platform::DWORD cookie = 0;
    if (Platform::CoRegisterClassObject(clsid, Platform::MakeClassFactory(create, Platform::FactoryKind::Normal).Get(),
                                        Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie) != Platform::S_OK)
        throw std::runtime_error("registering a class of the desktops' facade failed");
    return cookie;
}

} // namespace

struct DeskChannelService::Parts {
    // Registered as Parts is built, hence before the engine exists and can sign anyone on by the
    // package's name.
    std::shared_ptr<Testing::ScriptedSecurityPackage> package = Testing::ScriptedSecurityPackage::Register();
    // 0 means not registered, and the destructor skips it.
    Platform::DWORD factoryCookie = 0, engineCookie = 0;
};

DeskChannelService::DeskChannelService() : parts_(std::make_unique<Parts>())
{
    // Comes before the registration, since the creator below dereferences Engine() without a
    // check.
    Engine() = CDeskFacadeEngine::Make();
    // Each creation only queries the one engine for another interface, so a client that creates
    // the class shares its started state with this service. The lambda captures nothing, as it has
    // to convert to a plain creator function.
    parts_->engineCookie = Register(CLSID_CAFacadeEngine, [](Platform::IUnknown*, Platform::REFIID riid, void** ppv) {
        return Engine()->QueryInterface(riid, ppv);
    });
    parts_->factoryCookie = Register(CLSID_AgentFactory, &Platform::CreatorOf<CAgentFactory>);
}

DeskChannelService::~DeskChannelService()
{
    // The order matters: the channel stops, then the classes are revoked, and only then is the
    // engine cleared, because the engine's creator would otherwise run on a null pointer.
    if (Engine()) Engine()->Stop();
    if (parts_->engineCookie) Platform::CoRevokeClassObject(parts_->engineCookie);
    if (parts_->factoryCookie) Platform::CoRevokeClassObject(parts_->factoryCookie);
    Engine() = nullptr;
}

void DeskChannelService::Stop()
{
    // May be called more than once: a second call, such as the destructor's, finds the engine not
    // started and does not shut the accessor down again.
    if (Engine()) Engine()->Stop();
}

std::uint16_t DeskChannelService::Port() const { return Engine() ? Engine()->Port() : 0; }
std::u16string DeskChannelService::BrokerName() { return RemoteLink::kFacadeBrokerName; }
std::u16string DeskChannelService::FactoryId() { return kFactoryId; }
std::string DeskChannelService::Token(const std::string& account, const std::string& sid)
{
    // Account "anna" with SID "S-1-5-21-7" gives "user anna S-1-5-21-7".
    return "user " + account + " " + sid;
}

const Platform::GUID& DeskChannelService::RootEvents() { return DIID_DCallCenterCSEvents; }
const Platform::GUID& DeskChannelService::AgentEvents() { return DIID_DCallCenterAgentCSEvents; }
const Platform::GUID& DeskChannelService::PhoneSessionEvents() { return DIID_DCallCenterPhoneSessionCSEvents; }

} // namespace KELvo::Acd::Desk::Tests
