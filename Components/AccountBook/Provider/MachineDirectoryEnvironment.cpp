// The machine's directory environment: the host's facts, the local account store in the
// configuration store's database (its accounts known to the security library's lookups
// while the environment lives), its local namespace, and the directory namespace.
#include "Components/AccountBook/LocalStore/AccountStore.h"
#include "Components/AccountBook/LocalStore/LocalComputerNamespace.h"
#include "Components/AccountBook/LocalStore/StoreAccountSource.h"
#include "Components/AccountBook/LocalStore/StoreDirectory.h"
#include "Components/AccountBook/Provider/DirectoryInfo.h"
#include "Components/AccountBook/Provider/ActiveDirectoryNamespace.h"

#include "Components/Common/Module/ComErrors.h"

#include <mutex>

namespace KELvo::AccountBook {

namespace {

class CMachineEnvironment final : public IDirectoryEnvironment {
public:
    SystemFacts Facts() override { return ReadSystemFacts(CDirectorySettings(), FullyQualifiedHostName()); }

    Sid LocalAccountDomainSid() override { return Store()->DomainSid(); }

    CDirectoryNamespacePtr MakeLocalNamespace(INamespaceOwner& owner) override
    {
        auto store = Store();
        return CDirectoryNamespacePtr(new CLocalComputerNamespace(
            &owner, std::make_shared<CStoreDirectory>(store), Platform::Utf8ToUtf16(store->ComputerName())));
    }

    CDirectoryNamespacePtr MakeDirectoryNamespace(INamespaceOwner& owner) override
    {
        // The directory object hands itself in as the owner; its connection carries the
        // account the namespace binds with.
        auto* directory = dynamic_cast<CDirectoryInfo*>(&owner);
        if (!directory)
            ThrowComError(Platform::E_UNEXPECTED);
        return CDirectoryNamespacePtr(
            new CActiveDirectoryNamespace(&owner, directory->DomainConnection(), /*registerAccounts=*/true));
    }

private:
    // Opened on first need; a failure is raised and the next start-up tries again.
    std::shared_ptr<CAccountStore> Store()
    {
        std::lock_guard lock(m_lock);
        if (!m_store) {
            auto store = std::make_shared<CAccountStore>(CAccountStore::ConfiguredConnectString());
            m_source.emplace(std::make_shared<CStoreAccountSource>(store));
            m_store = std::move(store);
        }
        return m_store;
    }

    std::mutex m_lock;
    std::shared_ptr<CAccountStore> m_store;
    // Declared after the store, so the lookups forget the store before it closes.
    std::optional<Platform::Security::ScopedAccountSource> m_source;
};

} // namespace

std::shared_ptr<IDirectoryEnvironment> MachineDirectoryEnvironment()
{
    return std::make_shared<CMachineEnvironment>();
}

} // namespace KELvo::AccountBook
