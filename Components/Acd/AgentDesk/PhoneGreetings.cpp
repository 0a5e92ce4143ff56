/*
 * Checks for and deletes one queue's item in the prompt store's "PersonalGreetings" service. Both
 * operations open their own repository connection for the given user, so nothing is kept between
 * calls.
 */
#include "Components/Acd/AgentDesk/PhoneGreetings.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/PromptVault/PromptVault.h"
#include "Platform/Com/ClassRegistry.h"

namespace KELvo::Acd::Desk {

using namespace Platform;

namespace {

constexpr CLSID kPromptVaultClass = MakeGuid("{303627A4-C435-441A-8199-AB5AAE6F479B}");

ComPtr<IMRConnection> Repository(const std::u16string& user)
{
    ComPtr<IPromptVault> vault;
    CheckComResult(CoCreateInstance(kPromptVaultClass, nullptr, CLSCTX_ALL, IPromptVault::iid, vault.PutVoid()));
    ComPtr<IMRConnection> repository;
    CheckComResult(vault->Connect(Bstr(user), repository.Put()));
    // A success code alone does not prove that a connection came back; raising here lets both
    // callers use the pointer unchecked.
    if (!repository) ThrowComError(E_POINTER);
    return repository;
}

} // namespace

bool GreetingExists(const std::u16string& user, const Bstr& queueId)
{
    ComPtr<IMRConnection> repository = Repository(user);
    ComPtr<IMRItem> item;
    return repository->OpenItem(MROpenFlag_CheckExists, Bstr(u"PersonalGreetings"), queueId, 0, Bstr(), item.Put()) == S_OK;
}

void DeleteGreeting(const std::u16string& user, const Bstr& queueId)
{
    ComPtr<IMRConnection> repository = Repository(user);
    CheckComResult(repository->DeleteItem(Bstr(u"PersonalGreetings"), queueId, 0, VARIANT_TRUE));
    // Reached only when the delete succeeded, as a failed delete raises first.
    CheckComResult(repository->Commit(VARIANT_FALSE));
}

} // namespace KELvo::Acd::Desk
