#include "Components/DeskGate/DeskGateControl.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/DeskGate/WrapperJournal.h"
#include "Components/DeskGate/WrapperMeetingBook.h"
#include "Components/DeskGate/WrapperPromptVault.h"
#include "Components/DeskGate/WrapperProfileStore.h"
#include "Components/DeskGate/WrapperLineGate.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Ipc/Disconnect.h"
#include "Platform/Registry/Key.h"

namespace KELvo::DeskGate {

namespace {

// Makes the wrapper and runs its initialisation; null when either fails: that wrapper is
// then not published, and the others are.
template <class Wrapper>
ComPtr<IKelvoRemoteObject> MakeWrapper() noexcept
{
    try {
        auto wrapper = Wrapper::Make();
        wrapper->Init();
        ComPtr<IKelvoRemoteObject> remote;
        if (Platform::FAILED(wrapper->QueryInterface(Platform::IidOf<IKelvoRemoteObject>(), remote.PutVoid())))
            return nullptr;
        return remote;
    } catch (...) {
        return nullptr;
    }
}

ComPtr<ICAFacadeEngine> MakeEngine()
{
    ComPtr<ICAFacadeEngine> engine;
    CheckComResult(Platform::CoCreateInstance(CLSID_CAFacadeEngine, nullptr, kServerContext,
                                              Platform::IidOf<ICAFacadeEngine>(), engine.PutVoid()));
    if (!engine) ThrowAssertion("spEngine");
    return engine;
}

void Publish(ICAFacadeEngine* engine, const Bstr& id, IKelvoRemoteObject* wrapper)
{
    if (wrapper) CheckComResult(engine->RegisterInstance(id, wrapper));
}

} // namespace

std::uint32_t DeskGateSetting(std::string_view name, std::uint32_t fallback)
{
    Platform::Registry::Key key;
    if (Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine)
            .Open(SuiteKeyPath("DeskGate"), key, Platform::Registry::KEY_READ) != 0)
        return fallback;
    std::uint32_t value = 0;
    return key.QueryDword(name, value) == 0 ? value : fallback;
}

CDeskGateControl::~CDeskGateControl()
{
    {
        auto& factory = CDeskGateControlFactory::Instance();
        std::lock_guard guard(factory.lock_);
        if (factory.current_ == this) factory.current_ = nullptr;
    }
    // Released without Stop: the engines and the echo end here all the same.
    ReleaseEverything();
}

Platform::ULONG CDeskGateControl::Release()
{
    std::lock_guard guard(CDeskGateControlFactory::Instance().lock_);
    return ComObject::Release();
}

HRESULT CDeskGateControl::Start()
{
    if (running_.load()) return Platform::S_OK;
    std::lock_guard guard(lock_);
    if (running_.load()) return Platform::S_OK;
    return Platform::ComBoundary([&] {
        try {
            StartUnderLock();
        } catch (...) {
            // What a failed Start made goes with it, so the next one begins clean.
            ReleaseEverything();
            throw;
        }
    });
}

void CDeskGateControl::StartUnderLock()
{
    // In the order of the publication table.
    lineGateManager_ = MakeWrapper<CWrapperLineGateManager>();
    profileStoreManager_ = MakeWrapper<CWrapperProfileStoreManager>();
    dataManager_ = MakeWrapper<CWrapperDataManager>();
    meetingBook_ = MakeWrapper<CWrapperMeetingBook>();
    promptVault_ = MakeWrapper<CWrapperPromptVault>();
    journalManager_ = MakeWrapper<CWrapperJournalManager>();

    mainEngine_ = MakeEngine();
    journalEngine_ = MakeEngine();

    Publish(mainEngine_.Get(), RegistryForm(CLSID_LineGateManagerClass), lineGateManager_.Get());
    Publish(mainEngine_.Get(), RegistryForm(CLSID_PropertiesManagerClass), profileStoreManager_.Get());
    Publish(mainEngine_.Get(), Bstr(kDataManagerName), dataManager_.Get());
    Publish(mainEngine_.Get(), Bstr(kMeetingBookName), meetingBook_.Get());
    Publish(mainEngine_.Get(), Bstr(kPromptVaultName), promptVault_.Get());

    const std::uint32_t port = DeskGateSetting("TCPPort", kDefaultTcpPort);
    CheckComResult(mainEngine_->Start(static_cast<std::int32_t>(port)));
    if (journalManager_) {
        Publish(journalEngine_.Get(), RegistryForm(CLSID_JournalMgrClass), journalManager_.Get());
        CheckComResult(journalEngine_->Start(static_cast<std::int32_t>(DeskGateSetting("TCPPortJournal", kDefaultTcpPortJournal))));
    }
    // Discovery is a convenience: without it desktops still connect by name.
    echo_.Start(static_cast<std::uint16_t>(port));
    running_ = true;
}

void CDeskGateControl::ReleaseEverything() noexcept
{
    echo_.Stop();
    if (mainEngine_) mainEngine_->Stop();
    mainEngine_ = nullptr;
    if (journalEngine_) journalEngine_->Stop();
    journalEngine_ = nullptr;
    lineGateManager_ = nullptr;
    profileStoreManager_ = nullptr;
    dataManager_ = nullptr;
    meetingBook_ = nullptr;
    promptVault_ = nullptr;
    journalManager_ = nullptr;
}

HRESULT CDeskGateControl::Stop()
{
    if (!running_.load()) return Platform::S_OK;
    std::lock_guard guard(lock_);
    if (!running_.load()) return Platform::S_OK;
    return Platform::ComBoundary([&] {
        ReleaseEverything();
        running_ = false;
    });
}

HRESULT CDeskGateControl::IsRunning(Platform::VARIANT_BOOL* pvbRunning)
{
    if (!pvbRunning) return Platform::E_POINTER;
    *pvbRunning = running_.load() ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
    return Platform::S_OK;
}

HRESULT CDeskGateControl::get_ConnectionMonitor(Platform::IDispatch** ppCM)
{
    if (!ppCM) return Platform::E_INVALIDARG;
    if (!running_.load()) return Platform::E_FAIL;
    std::lock_guard guard(lock_);
    if (!mainEngine_) return Platform::E_FAIL;
    return mainEngine_->get_ConnectionMonitor(ppCM);
}

CDeskGateControlFactory& CDeskGateControlFactory::Instance()
{
    // Never destroyed: instances may still name it while the process ends.
    static auto* factory = new CDeskGateControlFactory();
    return *factory;
}

HRESULT CDeskGateControlFactory::QueryInterface(Platform::REFIID riid, void** ppv)
{
    if (!ppv) return Platform::E_POINTER;
    if (riid == Platform::IID_IUnknown || riid == Platform::IClassFactory::iid) {
        *ppv = static_cast<Platform::IClassFactory*>(this);
        return Platform::S_OK;
    }
    *ppv = nullptr;
    return Platform::E_NOINTERFACE;
}

HRESULT CDeskGateControlFactory::CreateInstance(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    if (!ppv) return Platform::E_POINTER;
    *ppv = nullptr;
    if (outer) return Platform::CLASS_E_NOAGGREGATION;
    std::lock_guard guard(lock_);
    if (current_) {
        // The final release takes this lock before the count drops, so a recorded
        // instance is alive here.
        current_->AddRef();
        const HRESULT hr = current_->QueryInterface(riid, ppv);
        current_->Release();
        return hr;
    }
    try {
        auto instance = CDeskGateControl::Make();
        current_ = instance.Get();
        return instance->QueryInterface(riid, ppv); // a failure destroys it, clearing the record
    } catch (const std::bad_alloc&) {
        return Platform::E_OUTOFMEMORY;
    }
}

HRESULT CDeskGateControlFactory::LockServer(int lock)
{
    if (lock)
        ModuleLockSink().Lock();
    else
        ModuleLockSink().Unlock();
    return Platform::S_OK;
}

void CDeskGateControlFactory::DisconnectInstance()
{
    ComPtr<CDeskGateControl> instance;
    {
        std::lock_guard guard(lock_);
        instance = current_;
    }
    // Cut off outside the lock: the peers' releases come back through Release, which takes it.
    if (instance) Platform::Ipc::DisconnectObject(static_cast<IDeskGateControl*>(instance.Get()));
}

} // namespace KELvo::DeskGate
