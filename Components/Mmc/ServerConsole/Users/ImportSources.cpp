#include "Components/Mmc/ServerConsole/Users/ImportSources.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Mmc/ServerConsole/ConfigEditTransaction.h"
#include "Platform/Com/Bstr.h"

namespace KELvo::ServerConsole {

using namespace Platform;

namespace {

constexpr std::int32_t kNormalUser = 1;

class CDirectoryImport final : public IImportDirectory {
public:
    CDirectoryImport(ComPtr<IUdObjects> chosen, ComPtr<IUdGroup> group) : chosen_(std::move(chosen)), group_(std::move(group))
    {
        if (!chosen_) throw ComError(E_POINTER);
    }
    std::size_t Count() override
    {
        std::int32_t count = 0;
        CheckComResult(chosen_->get_Count(&count));
        return count > 0 ? static_cast<std::size_t>(count) : 0;
    }
    std::u16string AccountId(std::size_t index) override { return ReadText(index, &IUdObject::get_ID); }
    std::u16string DisplayName(std::size_t index) override { return ReadText(index, &IUdObject::get_DisplayName); }
    bool IsMember(const std::u16string& id) override
    {
        VARIANT_BOOL member = VARIANT_FALSE;
        CheckComResult(Group()->IsMember(Bstr(id), &member));
        return member != VARIANT_FALSE;
    }
    void AddMember(const std::u16string& id) override { CheckComResult(Group()->AddMember(Bstr(id))); }
    void RemoveMember(const std::u16string& id) override { CheckComResult(Group()->DelMember(Bstr(id))); }

private:
    IUdGroup* Group()
    {
        if (!group_) throw ComError(E_POINTER);
        return group_.Get();
    }
    ComPtr<IUdUser> Account(std::size_t index)
    {
        ComPtr<IUdObject> object;
        CheckComResult(chosen_->get_Item(static_cast<std::int32_t>(index), object.Put()));
        if (!object) throw ComError(E_POINTER);
        ComPtr<IUdUser> user;
        CheckComResult(object->QueryInterface(IID_IUdUser, user.PutVoid()));
        return user;
    }
    std::u16string ReadText(std::size_t index, HRESULT (IUdObject::*get)(Bstr*))
    {
        ComPtr<IUdUser> user = Account(index);
        Bstr text;
        CheckComResult((user.Get()->*get)(&text));
        return std::u16string(text.View());
    }

    ComPtr<IUdObjects> chosen_;
    ComPtr<IUdGroup> group_;
};

class CToolkitImportStore final : public IImportStore {
public:
    explicit CToolkitImportStore(ComPtr<ICtkConnection> connection) : connection_(std::move(connection))
    {
        if (!connection_) throw ComError(E_POINTER);
    }
    std::set<std::u16string> UserIds() override { return CollectUserGuids(connection_.Get()); }
    void Begin() override { edit_ = std::make_unique<CConfigEditTransaction>(connection_.Get()); }
    void AddUser(const std::u16string& accountId) override
    {
        ComPtr<ICtkUsers> users;
        CheckComResult(connection_->get_Users(users.Put()));
        if (!users) throw ComError(E_POINTER);
        // The new user is not needed here: the list is read again at the end.
        ComPtr<ICtkUser> made;
        CheckComResult(users->AddNew(kNormalUser, Bstr(accountId), made.Put()));
    }
    void Commit() override
    {
        if (edit_) edit_->Commit();
        edit_.reset();
    }
    void Rollback() override { edit_.reset(); }

private:
    ComPtr<ICtkConnection> connection_;
    std::unique_ptr<CConfigEditTransaction> edit_;
};

} // namespace

std::unique_ptr<IImportDirectory> MakeDirectoryImport(ComPtr<IUdObjects> chosen, ComPtr<IUdGroup> group)
{
    return std::make_unique<CDirectoryImport>(std::move(chosen), std::move(group));
}

std::unique_ptr<IImportStore> MakeToolkitImportStore(ComPtr<ICtkConnection> connection)
{
    return std::make_unique<CToolkitImportStore>(std::move(connection));
}

void ForEachUser(ICtkConnection* connection, const std::function<void(ComPtr<ICtkUser>)>& visit)
{
    if (!connection) throw ComError(E_POINTER);
    ComPtr<IEnumCtkUser> users;
    CheckComResult(connection->EnumerateUsers(users.Put()));
    if (!users) return;
    for (;;) {
        ComPtr<ICtkUser> user;
        std::uint32_t fetched = 0;
        const HRESULT hr = users->Next(1, user.Put(), &fetched);
        CheckComResult(hr);
        if (hr != S_OK || fetched == 0 || !user) return;
        visit(std::move(user));
    }
}

std::set<std::u16string> CollectUserGuids(ICtkConnection* connection)
{
    std::set<std::u16string> ids;
    ForEachUser(connection, [&ids](ComPtr<ICtkUser> user) {
        Bstr guid;
        CheckComResult(user->get_Guid(&guid));
        ids.insert(std::u16string(guid.View()));
    });
    return ids;
}

} // namespace KELvo::ServerConsole
