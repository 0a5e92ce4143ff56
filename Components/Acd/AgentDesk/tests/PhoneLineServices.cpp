#include "Components/Acd/AgentDesk/tests/PhoneLineServices.h"

#include "Components/Acd/Common/DncManagerLookup.h"
#include "Components/Acd/Common/NumberValidation.h"
#include "Components/Acd/Outbound/OutDialer/OutDialer.h"
#include "Components/PromptVault/PromptVault.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Testing/NumberCheckStandIns.h"
#include "Testing/ToolkitFakes/FakeAccountBook.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>

namespace KELvo::Acd::Desk::Tests {

using namespace Platform;
using Outbound::ZEZOutboundDNCList;
using Outbound::ZEZOutboundDNCListManager;

namespace {

constexpr CLSID kPromptVaultClass = MakeGuid("{303627A4-C435-441A-8199-AB5AAE6F479B}");

// Numbers match as exact text, with no prefix or format taken into account: a list holding
// "5550199" answers true for "5550199" and false for "95550199". The set does not change after
// construction, so Test needs no lock.
class CListStandIn final : public ComObject<CListStandIn, DispatchImpl<ZEZOutboundDNCList>> {
public:
    explicit CListStandIn(std::set<std::u16string> numbers) : numbers_(std::move(numbers)) {}
    HRESULT Test(const Bstr& number, VARIANT_BOOL* out) override
    {
        *out = numbers_.count(std::u16string(number.View())) ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT get_ID(Bstr*) override { return E_NOTIMPL; }
    HRESULT get_DisplayName(Bstr*) override { return E_NOTIMPL; }
    HRESULT put_DisplayName(const Bstr&) override { return E_NOTIMPL; }
    HRESULT get_Count(std::int32_t*) override { return E_NOTIMPL; }
    HRESULT Modify(const Bstr&, const Bstr&) override { return E_NOTIMPL; }
    HRESULT Delete() override { return E_NOTIMPL; }

private:
    std::set<std::u16string> numbers_;
};

class CListManagerStandIn final : public ComObject<CListManagerStandIn, DispatchImpl<ZEZOutboundDNCListManager>> {
public:
    // Public so that AddDoNotCallList can fill the map under the same lock GetListByID takes.
    std::mutex lock;
    std::map<std::u16string, ComPtr<ZEZOutboundDNCList>> lists;
    HRESULT get_Lists(Variant*) override { return E_NOTIMPL; }
    HRESULT AddList(const Bstr&, const Bstr&, ZEZOutboundDNCList**) override { return E_NOTIMPL; }
    HRESULT GetListByID(const Bstr& id, ZEZOutboundDNCList** out) override
    {
        std::lock_guard g(lock);
        auto found = lists.find(std::u16string(id.View()));
        // An unknown id is an error and leaves `out` unwritten, unlike a known list that does not
        // hold the number.
        if (found == lists.end()) return E_INVALIDARG;
        *out = ComPtr<ZEZOutboundDNCList>(found->second).Detach();
        return S_OK;
    }
};

// Shared by reference between the store and its connections, so an item deleted over one
// connection is gone for the next. It has to outlive them all.
struct GreetingStore {
    std::mutex lock;
    std::set<std::u16string> items;
    std::vector<std::string> deleted;
    std::vector<std::string> users;
};

class CStoreConnection final : public ComObject<CStoreConnection, DispatchImpl<IMRConnection>> {
public:
    explicit CStoreConnection(GreetingStore& store) : store_(store) {}
    HRESULT Commit(VARIANT_BOOL) override { return S_OK; }
    HRESULT Rollback(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT get_DefaultLanguage(std::int32_t*) override { return E_NOTIMPL; }
    HRESULT put_DefaultLanguage(std::int32_t) override { return E_NOTIMPL; }
    HRESULT OpenItem(std::int32_t flags, const Bstr& service, const Bstr& item, std::int32_t, const Bstr&, IMRItem** out) override
    {
        *out = nullptr;
        // Only the question whether a personal greeting exists is answered: S_OK or
        // MR_E_NOT_EXISTS, with a null item either way. Opening an item for any other purpose, or
        // of another service, gives E_NOTIMPL.
        if (flags != MROpenFlag_CheckExists || service.View() != u"PersonalGreetings") return E_NOTIMPL;
        std::lock_guard g(store_.lock);
        return store_.items.count(std::u16string(item.View())) ? S_OK : static_cast<HRESULT>(MR_E_NOT_EXISTS);
    }
    // The request is noted as it was given, then the item is erased; deleting an item the store
    // does not hold is noted and answers S_OK too. The brackets keep an empty item visible, as in
    // "PersonalGreetings [] 0 all".
    HRESULT DeleteItem(const Bstr& service, const Bstr& item, std::int32_t locale, VARIANT_BOOL all) override
    {
        std::lock_guard g(store_.lock);
        store_.deleted.push_back(service.Utf8() + " [" + item.Utf8() + "] " + std::to_string(locale) + (all ? " all" : ""));
        store_.items.erase(std::u16string(item.View()));
        return S_OK;
    }
    HRESULT EnumerateItems(const Bstr&, const Bstr&, std::int32_t, IEnumMRItem**) override { return E_NOTIMPL; }
    HRESULT get_Items(const Bstr&, const Bstr&, std::int32_t, IMRItems**) override { return E_NOTIMPL; }
    HRESULT get_Owner(Bstr*) override { return E_NOTIMPL; }
    HRESULT get_IsValid(VARIANT_BOOL*) override { return E_NOTIMPL; }

private:
    GreetingStore& store_;
};

class CStoreStandIn final : public ComObject<CStoreStandIn, DispatchImpl<IPromptVault>> {
public:
    explicit CStoreStandIn(GreetingStore& store) : store_(store) {}
    HRESULT Connect(const Bstr& owner, IMRConnection** out) override
    {
        {
            // The lock covers only the note and is free again before the connection is made.
            std::lock_guard g(store_.lock);
            store_.users.push_back(owner.Utf8());
        }
        *out = ComPtr<IMRConnection>(CStoreConnection::Make(store_).Get()).Detach();
        return S_OK;
    }
    HRESULT get_DefaultLanguage(const Bstr&, std::int32_t*) override { return E_NOTIMPL; }
    HRESULT put_DefaultLanguage(const Bstr&, std::int32_t) override { return E_NOTIMPL; }
    HRESULT get_Users(const Bstr&, IMRUsers**) override { return E_NOTIMPL; }
    HRESULT get_Services(IMRServices**) override { return E_NOTIMPL; }
    HRESULT SetServiceProperties(const Bstr&, std::int32_t, const Bstr&, const Bstr&) override { return E_NOTIMPL; }
    HRESULT get_UserFolder(const Bstr&, Bstr*) override { return E_NOTIMPL; }
    HRESULT CreateStreamOnFile(const Bstr&, std::uint32_t, IStream**) override { return E_NOTIMPL; }

private:
    GreetingStore& store_;
};

// The objects the registered class factories hand out.
ComPtr<IUnknown>& ManagerObject()
{
    // The creators given to Register capture nothing, so they can reach the object only through a
    // static like this one.
    static ComPtr<IUnknown> object;
    return object;
}
ComPtr<IUnknown>& StoreObject()
{
    static ComPtr<IUnknown> object;
    return object;
}

// Returns the cookie that Stop needs to revoke the class. It stays 0 when the registration gives
// none, and Stop then skips it.
DWORD Register(const CLSID& clsid, CreatorFn create)
{
    DWORD cookie = 0;
    EXPECT_EQ(CoRegisterClassObject(clsid, MakeClassFactory(create, FactoryKind::Normal).Get(), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    return cookie;
}

} // namespace

// Defined here so that the header needs none of the service headers included above. `greetings`
// stands before `store` because the store is built on a reference to it and must be destroyed
// first.
struct PhoneLineServices::Services {
    std::optional<::Testing::ScopedFakeAccountBook> accounts;
    ComPtr<Outbound::Tests::CManagerStandIn> manager = Outbound::Tests::CManagerStandIn::Make();
    ComPtr<Outbound::Tests::CTranslatorStandIn> translator = Outbound::Tests::CTranslatorStandIn::Make();
    ComPtr<CListManagerStandIn> lists = CListManagerStandIn::Make();
    GreetingStore greetings;
    ComPtr<CStoreStandIn> store = CStoreStandIn::Make(greetings);
    DWORD managerCookie = 0, storeCookie = 0;
};

PhoneLineServices::PhoneLineServices() : services_(std::make_unique<Services>()) {}
// After an explicit Stop this one finds both cookies 0 and the account book gone, and only clears
// the shared slots again.
PhoneLineServices::~PhoneLineServices() { Stop(); }

void PhoneLineServices::Start()
{
    Services& s = *services_;
    s.accounts.emplace();
    s.accounts->Table().Add({u"sys", kSystemSid, u"System", u"KELVO\\CallCenterSystemUser"});
    s.accounts->Table().Add({u"ann", kAnnSid, u"Ann", u"KELVO\\ann"});
    // Dropped once the table is filled, so the next lookup finds the system user of this table and
    // not one remembered from an earlier case.
    Outbound::ResetSystemUserSid();
    s.manager->objects[u"Switchboard/AddressTranslator"] = ComPtr<IUnknown>(
        Outbound::Tests::CPoolStandIn::Make(ComPtr<IUnknown>(static_cast<ISwitchboardAddressTranslator2*>(s.translator.Get())))
            .Get());
    // Set before the class is registered, since the creator uses the pointer without a null test.
    // Every creation then answers with this one shared object, not a new one.
    ManagerObject() = ComPtr<IUnknown>(static_cast<IActiveObjectManager*>(s.manager.Get()));
    s.managerCookie = Register(CLSID_ActiveObjectManager,
                               [](IUnknown*, REFIID riid, void** ppv) { return ManagerObject()->QueryInterface(riid, ppv); });
    StoreObject() = ComPtr<IUnknown>(static_cast<IPromptVault*>(s.store.Get()));
    s.storeCookie =
        Register(kPromptVaultClass, [](IUnknown*, REFIID riid, void** ppv) { return StoreObject()->QueryInterface(riid, ppv); });
    Outbound::PublishDncListManager(s.lists.Get());
}

void PhoneLineServices::Stop()
{
    Services& s = *services_;
    // The classes are revoked before their objects are cleared, so no later creation reaches a
    // null pointer. Exchanging the cookie for 0 keeps a second Stop from revoking it again.
    if (s.managerCookie) CoRevokeClassObject(std::exchange(s.managerCookie, 0));
    if (s.storeCookie) CoRevokeClassObject(std::exchange(s.storeCookie, 0));
    ManagerObject() = nullptr;
    StoreObject() = nullptr;
    Outbound::PublishDncListManager(nullptr);
    Outbound::ResetSystemUserSid();
    s.accounts.reset();
}

// Unlike Stop, this leaves the remembered system user alone, which is why that user outlives the
// table.
void PhoneLineServices::DropDirectory() { services_->accounts.reset(); }

// The key is the sequence as the translator is asked for it, so a campaign's prefix belongs in it:
// "95550123" for "5550123" with the prefix 9.
void PhoneLineServices::Rate(const std::u16string& sequence, int rating)
{
    std::lock_guard g(services_->translator->lock);
    services_->translator->ratings[sequence] = rating;
}

std::vector<std::string> PhoneLineServices::Asked()
{
    std::lock_guard g(services_->translator->lock);
    return services_->translator->asked;
}

// A second call with the same id replaces the earlier list; it does not add to it.
void PhoneLineServices::AddDoNotCallList(const std::u16string& id, std::set<std::u16string> numbers)
{
    std::lock_guard g(services_->lists->lock);
    services_->lists->lists[id] = ComPtr<ZEZOutboundDNCList>(CListStandIn::Make(std::move(numbers)).Get());
}

void PhoneLineServices::AddGreeting(const std::u16string& queueId)
{
    std::lock_guard g(services_->greetings.lock);
    services_->greetings.items.insert(queueId);
}

// A copy of all deletions so far; reading does not clear them.
std::vector<std::string> PhoneLineServices::DeletedGreetings()
{
    std::lock_guard g(services_->greetings.lock);
    return services_->greetings.deleted;
}

std::vector<std::string> PhoneLineServices::StoreUsers()
{
    std::lock_guard g(services_->greetings.lock);
    return services_->greetings.users;
}

} // namespace KELvo::Acd::Desk::Tests
