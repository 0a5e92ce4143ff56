/*
 * Turns each create or delete request into a line of text in a log that a test can read back. The
 * COM objects have no state of their own: Record finds the log through a global pointer that is
 * set while the scope object lives.
 */
#include "Testing/ToolkitFakes/FakeUserManager.h"

#include "Components/Locus/UserManagement.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"

#include <atomic>
#include <stdexcept>

namespace Testing {

namespace {

// Points to the log inside the scope object, which owns it.
std::atomic<FakeUserManagerLog*> g_log{nullptr};

class CFakeUserManager final
    : public Platform::ComObject<CFakeUserManager, Platform::DispatchImpl<KELvo::IUserManagement>> {
public:
    Platform::HRESULT CreateUser(const Platform::Bstr& id) override { return Record("create ", id); }
    Platform::HRESULT DeleteUser(const Platform::Bstr& id) override { return Record("delete ", id); }
    Platform::HRESULT get_ErrorDescription(Platform::Bstr* text) override
    {
        if (!text) return Platform::E_POINTER;
        *text = Platform::Bstr(u"");
        return Platform::S_OK;
    }

private:
    // The call text brings its own trailing space, so creating "bob" logs "create bob". Nothing
    // checks for repeats or unknown users; with no log set, the call fails and leaves no line.
    static Platform::HRESULT Record(const char* call, const Platform::Bstr& id)
    {
        FakeUserManagerLog* log = g_log.load();
        if (!log) return Platform::E_UNEXPECTED;
        log->Add(call + id.Utf8());
        return Platform::S_OK;
    }
};

} // namespace

void FakeUserManagerLog::Add(std::string line)
{
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(line));
}

// Returns a copy, so the caller can go through it while further calls are logged.
std::vector<std::string> FakeUserManagerLog::Calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

ScopedFakeUserManager::ScopedFakeUserManager()
{
    // Set before registration, so that the first object created can already log.
    g_log.store(&log_);
    auto factory = Platform::MakeClassFactory(&Platform::CreatorOf<CFakeUserManager>, Platform::FactoryKind::Normal);
    if (Platform::CoRegisterClassObject(kFakeUserManagerClassId, factory.Get(), Platform::CLSCTX_ALL,
                                        Platform::REGCLS_MULTIPLEUSE, &cookie_) != Platform::S_OK)
        throw std::runtime_error("the fake UserManager cannot be registered");
}

ScopedFakeUserManager::~ScopedFakeUserManager()
{
    // Revoked before the log is withdrawn; objects still held then answer E_UNEXPECTED to create
    // and delete.
    Platform::CoRevokeClassObject(cookie_);
    g_log.store(nullptr);
}

} // namespace Testing
