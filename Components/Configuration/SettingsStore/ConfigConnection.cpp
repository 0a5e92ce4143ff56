/*
 * Makes connections and commit views and hands clients what they reach through them: configuration
 * objects, the session's id, the provider and locks on a batch of objects. The entry points run
 * their bodies inside ComBoundary, so the code within them reports a failure by throwing it with
 * ThrowComError. Objects are made from an identity alone, without asking the session; here only
 * LockObjects takes the session's lock.
 */
#include "Components/Configuration/SettingsStore/ConfigConnection.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsStore/ConfigObject.h"
#include "Components/Configuration/SettingsStore/Configuration.h"
#include "Components/Configuration/SettingsStore/SettingsStoreModule.h"

namespace KELvo::SettingsStore {

namespace {

// An identity given to Object is cut to this many characters before it is used.
constexpr std::size_t kMaxGivenIdentity = 99;

// Throws instead of returning a mutex that failed to open, so a constructor calling this in its
// initialiser list leaves no half-made connection behind.
Platform::Sync::Mutex OpenCommitMutex()
{
    Platform::Sync::Mutex mutex;
    if (HRESULT hr = Platform::Sync::Mutex::Create(false, kCommitMutexName, mutex); Platform::FAILED(hr))
        ThrowComError(hr);
    return mutex;
}

} // namespace

// The session is given provider_, not the parameter, which the move has already emptied. That
// relies on provider_ being declared before session_.
CConfigConnection::CConfigConnection(Platform::ComPtr<CConfiguration> provider, std::int32_t mode,
                                     const Platform::Bstr& appName)
    : serverLock_(Module()), provider_(std::move(provider)), commitMutex_(OpenCommitMutex()),
      session_(std::make_unique<ConfigStore::CStoreSession>(mode, std::u16string(appName.View()), provider_.Get()))
{
}

CConfigConnection::CConfigConnection(Platform::ComPtr<CConfiguration> provider,
                                     std::unique_ptr<ConfigStore::CStoreSession> view)
    : serverLock_(Module()), provider_(std::move(provider)), commitMutex_(OpenCommitMutex()), session_(std::move(view))
{
}

// Members go in reverse order of declaration: the session before the provider it reports to, and
// the module lock last.
CConfigConnection::~CConfigConnection() = default;

Platform::ComPtr<IConfigObject> CConfigConnection::MakeObject(std::u16string_view id)
{
    // Cut first, normalised after: of 120 characters the first 99 are kept. get_RootObject passes
    // an empty view to get the root.
    id = id.substr(0, std::min(id.size(), kMaxGivenIdentity));
    std::u16string identity = id.empty() ? std::u16string(ConfigStore::kRootIdentity) : ConfigStore::NormalizeIdentity(id);
    return CConfigObject::Make(Platform::ComPtr<CConfigConnection>(this), std::move(identity));
}

HRESULT CConfigConnection::get_RootObject(IConfigObject** object)
{
    return Platform::ComBoundary([&] {
        if (!object) ThrowComError(Platform::E_INVALIDARG);
        *object = MakeObject({}).Detach();
    });
}

HRESULT CConfigConnection::get_Object(const Platform::Bstr& id, IConfigObject** object)
{
    return Platform::ComBoundary([&] {
        if (!object) ThrowComError(Platform::E_INVALIDARG);
        *object = MakeObject(id.View()).Detach();
    });
}

HRESULT CConfigConnection::get_SessionID(std::int32_t* id)
{
    return Platform::ComBoundary([&] {
        if (!id) ThrowComError(Platform::E_INVALIDARG);
        *id = session_->SessionId();
    });
}

HRESULT CConfigConnection::get_Configuration(IConfiguration** configuration)
{
    return Platform::ComBoundary([&] {
        if (!configuration) ThrowComError(Platform::E_INVALIDARG);
        *configuration = nullptr;
        // This pointer takes a reference of its own, which Detach then hands to the caller.
        Platform::ComPtr<IConfiguration> provider(provider_.Get());
        *configuration = provider.Detach();
    });
}

HRESULT CConfigConnection::LockObjects(std::uint32_t count, const Platform::GUID* ids)
{
    return Platform::ComBoundary([&] {
        if (count && !ids) ThrowComError(Platform::E_INVALIDARG);
        // The GUIDs become text before the lock is taken, so it covers only the locking itself. A
        // count of zero may come with a null array.
        std::vector<std::u16string> identities;
        for (std::uint32_t i = 0; i < count; ++i)
            identities.push_back(Platform::GuidToString16(ids[i]));
        std::lock_guard lock(session_->Lock());
        session_->LockObjects(identities);
    });
}

HRESULT CConfigConnection::InterfaceSupportsErrorInfo(Platform::REFIID iid)
{
    return iid == IID_IConfigConnection || iid == Platform::IID_IDispatch ? Platform::S_OK : Platform::S_FALSE;
}

} // namespace KELvo::SettingsStore
