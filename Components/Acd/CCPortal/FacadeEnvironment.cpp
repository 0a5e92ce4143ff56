/*
 * Makes and shares the components the facades need, and writes the users document from them. The
 * registry decides between two modes when the environment is made: suite mode takes users from the
 * location manager, bare switch mode from the account book. Acquire and release calls are counted
 * in one process-wide holder, so each acquire needs its release. The mode and the components stay
 * fixed until the last release; the next acquire reads the setting again.
 */
#include "Components/Acd/CCPortal/FacadeEnvironment.h"

#include "Components/AccountBook/Client/KELvoAccountBook.h"
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Components/Locus/KELvoLocus.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Components/Common/PropertyMap/ClientUtilities.h"
#include "Components/Common/PropertyMap/PropertyMap.h"
#include "Components/Orb/Orb.h"
#include "Components/Orb/WorkingObjectPool.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ErrorInfo.h"

#include <cctype>
#include <memory>
#include <mutex>

namespace KELvo::Acd::Portal {

using namespace Platform;

namespace {

// "CallCenterBase" as the suite's setting holds it: a string of at most 29 characters;
// anything else counts as missing.
constexpr std::size_t kMaxBaseLength = 29;

// Every failure to read the setting answers false, which means suite mode. The comparison ignores
// case but needs the full length: "KELVOSWITCH" matches, while "KelvoSwitch2" with 12 characters
// instead of 11 does not.
bool ReadsBareSwitch()
{
    Registry::Key key;
    if (Registry::Key::Root(Registry::RootKey::LocalMachine).Open(kSuiteKeyPath, key, Registry::KEY_READ) != 0)
        return false;
    std::string base;
    if (key.QueryString("CallCenterBase", base) != 0 || base.size() > kMaxBaseLength) return false;
    constexpr std::string_view kBareSwitch = "KelvoSwitch";
    if (base.size() != kBareSwitch.size()) return false;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, which a plain char may hold.
    for (std::size_t i = 0; i < base.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(base[i])) != std::tolower(static_cast<unsigned char>(kBareSwitch[i])))
            return false;
    return true;
}

template <class I>
HRESULT Hand(const ComPtr<I>& member, I** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    // A component that could not be made, or is not made in this mode, is reported here at the
    // time of use; making the environment does not fail for it.
    if (!member) return kNoKelvoError;
    *out = ComPtr<I>(member).Detach();
    return S_OK;
}

ComPtr<IVirtualPBX> FindVirtualPBX()
{
    ComPtr<IWorkingObjectPool> pool;
    GetActiveObjectByPath<IActiveObjectManager>(Bstr(u"Switchboard"), IID_IWorkingObjectPool, pool.PutVoid(), false);
    // The pointer decides, not the result of the lookup; the raise is caught in the constructor
    // and leaves the environment without a PBX.
    if (!pool) ThrowComErrorDescription(E_FAIL, std::string_view("Assertion failed - pWOP"));
    ComPtr<IVirtualPBX> pbx;
    CheckComResult(Orb::WorkingObjectPoolGet2(pool.Get(), IID_IVirtualPBX, pbx.PutVoid()));
    return pbx;
}

struct Holder {
    std::mutex lock;
    std::size_t uses = 0;
    std::unique_ptr<CFacadeEnvironment> environment;
};

// A function-local static is made at first use, and the language makes that safe when several
// threads arrive together.
Holder& TheHolder()
{
    static Holder holder;
    return holder;
}

} // namespace

CFacadeEnvironment::CFacadeEnvironment()
{
    // The components serve the call center, not the user whose facade made them first.
    Security::CServerScope asServer;
    // Made in both modes, unlike the components after the mode check. The result is not examined;
    // on failure the member stays null and its getter reports that.
    CoCreateInstance(CLSID_AccountBook, nullptr, CLSCTX_ALL, IID_IAccountBook, directory_.PutVoid());
    suite_ = !ReadsBareSwitch();
    if (!suite_) return;
    CoCreateInstance(CLSID_LocationManager, nullptr, CLSCTX_ALL, IID_ILocationManager, locator_.PutVoid());
    try {
        // A missing switchboard costs only the PBX: the error ends here and the remaining
        // components are still made.
        pbx_ = FindVirtualPBX();
    } catch (const ComError&) {
        pbx_ = nullptr;
    }
    ComPtr<ISettingsKit> kit;
    if (SUCCEEDED(CoCreateInstance(CLSID_SettingsKit, nullptr, CLSCTX_ALL, IID_ISettingsKit, kit.PutVoid())) && kit)
        if (FAILED(kit->get_Connection(1, nullptr, toolkit_.Put()))) toolkit_ = nullptr;
}

CFacadeEnvironment::~CFacadeEnvironment() = default;

HRESULT CFacadeEnvironment::GetLocationManager(ILocationManager** out) const { return Hand(locator_, out); }
HRESULT CFacadeEnvironment::GetVirtualPBX(IVirtualPBX** out) const { return Hand(pbx_, out); }
HRESULT CFacadeEnvironment::GetAccountBook(IAccountBook** out) const { return Hand(directory_, out); }

HRESULT CFacadeEnvironment::GetUserDialableAddress(const Bstr& logonName, Bstr* address) const
{
    if (!address) return E_POINTER;
    return ComBoundary([&] {
        ComPtr<ILocationManager> locator;
        CheckComResult(GetLocationManager(locator.Put()));
        ComPtr<ILmUserInfo> user;
        CheckComResult(locator->get_UserInfoByLogonName(logonName, user.Put()));
        // A successful lookup may still bring no user, so the pointer is checked apart from the
        // result before it is used.
        if (!user) ThrowComErrorDescription(E_FAIL, std::string_view("Assertion failed - spUserInfo"));
        CheckComResult(user->get_DialableAddress(address));
    });
}

// The reference stays valid until the matching release. The environment is made under the lock, so
// callers arriving together share one instance.
CFacadeEnvironment& AcquireFacadeEnvironment()
{
    Holder& holder = TheHolder();
    std::lock_guard g(holder.lock);
    if (holder.uses == 0) holder.environment = std::make_unique<CFacadeEnvironment>();
    // Counted only after the environment exists: if making it raises, the count stays 0 and the
    // next caller tries again.
    ++holder.uses;
    return *holder.environment;
}

// With two acquires, the first release takes the count from 2 to 1 and keeps the environment; the
// second takes it to 0 and destroys it. A release at 0 does nothing, so the unsigned count cannot
// wrap around.
void ReleaseFacadeEnvironment() noexcept
{
    Holder& holder = TheHolder();
    std::unique_ptr<CFacadeEnvironment> last;
    {
        std::lock_guard g(holder.lock);
        if (holder.uses == 0) return;
        if (--holder.uses == 0) last = std::move(holder.environment);
    }
    // Released outside the lock: a component may call back into a facade being made.
}

// Matches either word anywhere in the name, with exact case, so a prefix or suffix does not hide a
// system account: "Autoinformer2" counts as one, "autoinformer" does not.
bool IsSystemUserName(std::u16string_view name)
{
    return name.find(u"Autoinformer") != std::u16string_view::npos ||
           name.find(u"CallCenterSystemUser") != std::u16string_view::npos;
}

namespace {

// Files the user under its id, with the names as "DN" and "LN". A null phone leaves "Ph" out
// altogether, which keeps a user without phone data distinct from one whose number is empty.
void AddUser(CPropertyMap& users, const Bstr& id, const Bstr& displayName, const Bstr& logonName, const Bstr* phone)
{
    CPropertyMapPtr user(new CPropertyMap);
    CPropertyMapItem item;
    item.SetString(TVMF_VT_STRING, displayName.View());
    user->SetItem(u"DN", item);
    item.SetString(TVMF_VT_STRING, logonName.View());
    user->SetItem(u"LN", item);
    if (phone) {
        item.SetString(TVMF_VT_STRING, phone->View());
        user->SetItem(u"Ph", item);
    }
    CPropertyMapItem node;
    node.SetNode(user.Get());
    users.SetItem(id.View(), node);
}

} // namespace

// Both branches raise at the first failure, so the caller gets a complete document or none. Users
// from the account book are written without a phone entry.
Bstr ReadKelvoUsersDocument(const CFacadeEnvironment& environment)
{
    CPropertyMapPtr users(new CPropertyMap);
    if (environment.SuiteMode()) {
        ComPtr<ILocationManager> locator;
        CheckComResult(environment.GetLocationManager(locator.Put()));
        ComPtr<ILmUsers> list;
        CheckComResult(locator->get_users(list.Put()));
        if (!list) ThrowComErrorDescription(E_FAIL, std::string_view("Assertion failed - ptrLmUsers"));
        std::int32_t count = 0;
        CheckComResult(list->get_Count(&count));
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<ILmUserInfo> user;
            CheckComResult(list->get_Item(i, user.Put()));
            if (!user) ThrowComErrorDescription(E_FAIL, std::string_view("Assertion failed - ptrLmUserInfo"));
            Bstr logon, id, display, phone;
            CheckComResult(user->get_LogonName(&logon));
            // Tested as soon as the logon name is known, so a system account's other properties
            // are not read and cannot fail the document.
            if (IsSystemUserName(logon.View())) continue;
            CheckComResult(user->get_AdGuid(&id));
            CheckComResult(user->get_DisplayName(&display));
            CheckComResult(user->get_DialableAddress(&phone));
            AddUser(*users, id, display, logon, &phone);
        }
    } else {
        ComPtr<IAccountBook> directory;
        CheckComResult(environment.GetAccountBook(directory.Put()));
        ComPtr<IUdObjects> list;
        CheckComResult(directory->ListObjects(UD_OBJECT_TYPE_USER, list.Put()));
        if (!list) ThrowComErrorDescription(E_FAIL, std::string_view("Assertion failed - spObjects"));
        std::int32_t count = 0;
        CheckComResult(list->get_Count(&count));
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<IUdObject> object;
            CheckComResult(list->get_Item(i, object.Put()));
            if (!object) ThrowComErrorDescription(E_FAIL, std::string_view("Assertion failed - spObject"));
            ComPtr<IUdUser> user;
            object->QueryInterface(IID_IUdUser, user.PutVoid());
            // The QueryInterface result is not looked at; an object that does not offer the user
            // interface shows up as a null pointer here and ends the reading.
            if (!user) ThrowComErrorDescription(E_FAIL, std::string_view("Assertion failed - spUser"));
            Bstr account, id, display;
            CheckComResult(user->get_AccountName(&account));
            if (IsSystemUserName(account.View())) continue;
            CheckComResult(object->get_ID(&id));
            CheckComResult(object->get_DisplayName(&display));
            AddUser(*users, id, display, account, nullptr);
        }
    }
    std::u16string text = u"<KelvoUsers>";
    users->SaveXml(text);
    text += u"</KelvoUsers>";
    return Bstr(text);
}

} // namespace KELvo::Acd::Portal
