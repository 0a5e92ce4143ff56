/*
 * Both access checks pass through Ask to FakeSecurityTable::Answer, which records the question and
 * then looks for a failure before it looks for rights. The COM objects hold no state and reach the
 * table through one global pointer, set while the scope object lives. The table's own lock lets a
 * test change or read it while other threads ask.
 */
#include "Testing/ToolkitFakes/FakeSecurityManager.h"

#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

#include <atomic>
#include <stdexcept>

namespace Testing {

using Platform::Bstr;
using Platform::HRESULT;

namespace {

// Not an owner: it points into the living scope object and is null otherwise.
std::atomic<FakeSecurityTable*> g_table{nullptr};

class CFakeSecurityManager final
    : public Platform::ComObject<CFakeSecurityManager, Platform::DispatchImpl<KELvo::ISecurityManager>,
                                 Platform::Via<Platform::IDispatch, KELvo::ISecurityManager>,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    // SIDs and account IDs share one set of keys in the table, so an entry answers whichever of
    // the two methods passes its text.
    HRESULT CheckAccess(const Bstr& sid, const Bstr& descriptor, std::int32_t* rights) override
    {
        return Ask(sid, descriptor, rights);
    }
    HRESULT CheckAccessUser(const Bstr& user, const Bstr& descriptor, std::int32_t* rights) override
    {
        return Ask(user, descriptor, rights);
    }
    // S_OK tells a client that error information left after a failed call comes from this
    // interface.
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == KELvo::IID_ISecurityManager ? Platform::S_OK : Platform::S_FALSE;
    }

private:
    // Rights are zeroed before the table is asked, so a failed answer leaves 0. An empty trustee
    // is refused here and is not recorded as a question.
    static HRESULT Ask(const Bstr& trustee, const Bstr& descriptor, std::int32_t* rights)
    {
        if (trustee.Empty() || !rights) return Platform::E_INVALIDARG;
        *rights = 0;
        FakeSecurityTable* table = g_table.load();
        return table ? table->Answer(trustee.View(), descriptor.View(), rights) : Platform::E_UNEXPECTED;
    }
};

} // namespace

void FakeSecurityTable::SetRights(std::u16string trustee, std::u16string descriptor, std::int32_t rights)
{
    std::lock_guard lock(mutex_);
    rights_[{std::move(trustee), std::move(descriptor)}] = rights;
}

void FakeSecurityTable::SetFailure(std::u16string trustee, HRESULT hr, std::u16string description)
{
    std::lock_guard lock(mutex_);
    failures_[std::move(trustee)] = {hr, std::move(description)};
}

std::vector<std::pair<std::u16string, std::u16string>> FakeSecurityTable::Questions() const
{
    std::lock_guard lock(mutex_);
    return questions_;
}

// With rights 3 set for a trustee and one descriptor, that pair gives 3 and another descriptor
// gives 0, both with S_OK. Once a failure is set for the trustee, both give its error instead.
HRESULT FakeSecurityTable::Answer(std::u16string_view trustee, std::u16string_view descriptor, std::int32_t* rights)
{
    std::lock_guard lock(mutex_);
    // Recorded first, so that questions which fail are listed too.
    questions_.emplace_back(trustee, descriptor);
    if (auto f = failures_.find(trustee); f != failures_.end()) {
        // COM keeps error information per thread, so the caller finds the description on the
        // thread that asked.
        Platform::SetErrorInfo(0, Platform::MakeErrorInfo(Bstr(f->second.second), KELvo::IID_ISecurityManager).Get());
        return f->second.first;
    }
    auto r = rights_.find(std::make_pair(std::u16string(trustee), std::u16string(descriptor)));
    *rights = r != rights_.end() ? r->second : 0;
    return Platform::S_OK;
}

ScopedFakeSecurityManager::ScopedFakeSecurityManager()
{
    // Set before registration, so an object created through the class has its table at once.
    g_table.store(&table_);
    auto factory = Platform::MakeClassFactory(&Platform::CreatorOf<CFakeSecurityManager>,
                                              Platform::FactoryKind::Normal);
    if (Platform::CoRegisterClassObject(KELvo::CLSID_SecurityManager, factory.Get(), Platform::CLSCTX_ALL,
                                        Platform::REGCLS_MULTIPLEUSE, &cookie_) != Platform::S_OK)
        throw std::runtime_error("the fake SecurityManager cannot be registered");
}

ScopedFakeSecurityManager::~ScopedFakeSecurityManager()
{
    // Creation stops first, then the pointer is cleared before table_ is destroyed. An object that
    // outlives the scope answers E_UNEXPECTED.
    Platform::CoRevokeClassObject(cookie_);
    g_table.store(nullptr);
}

} // namespace Testing
