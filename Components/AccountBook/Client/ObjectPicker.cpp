#include "Components/AccountBook/Client/ObjectPicker.h"

#include "Components/AccountBook/Client/AccountBook.h"
#include "Components/AccountBook/Client/ClientModule.h"
#include "Components/AccountBook/Client/ObjectCollection.h"
#include "Components/AccountBook/Client/RecordText.h"
#include "Components/AccountBook/Client/UserChooser.h"
#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/SafeArray.h"

#include <algorithm>
#include <exception>
#include <span>
#include <string>
#include <vector>

namespace KELvo::AccountBookClient {

using Platform::Bstr;
using Platform::ComBoundary;
using Platform::ComPtr;
using Platform::E_INVALIDARG;
using Platform::FAILED;
using Platform::S_FALSE;
using Platform::S_OK;
using Platform::Variant;

namespace {

constexpr std::uint32_t kStandaloneScopes = kScopeTargetComputer;
constexpr std::uint32_t kDomainScopes = kScopeTargetComputer | kScopeUplevelJoinedDomain | kScopeDownlevelJoinedDomain |
                                        kScopeEnterpriseDomain | kScopeExternalUplevelDomain |
                                        kScopeExternalDownlevelDomain | kScopeUserEnteredUplevel |
                                        kScopeUserEnteredDownlevel;
constexpr std::uint32_t kActiveDirectoryScopes = kScopeTargetComputer | kScopeUplevelJoinedDomain |
                                                 kScopeEnterpriseDomain | kScopeGlobalCatalog |
                                                 kScopeExternalUplevelDomain | kScopeUserEnteredUplevel;
static_assert(kDomainScopes == 0x36F && kActiveDirectoryScopes == 0x13B);

std::u16string ItemText(CPropertyMap& record, std::u16string_view key)
{
    const CPropertyMapItem* item = record.FindItem(key);
    return item ? std::u16string(item->GetBstr().View()) : std::u16string();
}

// The directory path of a user of the local account database: its account name
// (domain\name) behind the "WinNT://" scheme, with the separator the paths use.
std::u16string ComputerPath(CPropertyMap& record)
{
    std::u16string accountName = ItemText(record, u"AccountName");
    std::replace(accountName.begin(), accountName.end(), u'\\', u'/');
    return u"WinNT://" + accountName;
}

// The directory path of a user of the directory server: bound by its SID, which the list
// carries and which, unlike its name, survives a rename.
std::u16string DirectoryServerPath(CPropertyMap& record)
{
    return u"LDAP://<SID=" + ItemText(record, u"SID") + u">";
}

// Where the users of a scope come from: the provider's listing of the group ID given (a
// bare path scheme names a whole namespace), and how a user's path is made from its record.
struct ScopeSource {
    std::uint32_t scope;
    std::u16string_view groupId;
    std::u16string (*path)(CPropertyMap& record);
};

// A computer on its own has the one namespace the provider lists first. With a domain, the
// computer's users come first and the directory server's after them, whichever of the two
// the provider answers first.
constexpr ScopeSource kComputerOnItsOwn[] = {{kScopeTargetComputer, u"", ComputerPath}};
constexpr ScopeSource kComputerAndDomain[] = {{kScopeTargetComputer, u"WinNT://", ComputerPath},
                                              {kScopeUplevelJoinedDomain, u"LDAP://", DirectoryServerPath}};

void AppendUsers(IAccountBookProvider& provider, const ScopeSource& source, std::vector<UserPickerEntry>& users)
{
    Bstr text;
    if (HRESULT hr = provider.ListObjects(Bstr(source.groupId), UD_OBJECT_TYPE_USER, &text); FAILED(hr))
        ThrowComErrorInfo(hr);
    CPropertyMapPtr list = ReadRecordText(text);
    for (std::size_t i = 0; i < list->GetCount(); ++i) {
        const CPropertyMapItem& item = list->GetAt(static_cast<std::ptrdiff_t>(i));
        if (item.Type() != TVMF_VT_NODE)
            ThrowComError(Platform::E_UNEXPECTED);
        CPropertyMap& record = *item.GetNode();
        users.push_back(UserPickerEntry{ItemText(record, u"DisplayName"), source.path(record), u"user", u"",
                                        source.scope});
    }
}

// The users of the listing's scopes, as the chooser is shown them. A directory server that
// cannot be reached must not keep the operator from the computer's users (nor the other way
// round), so a failing scope is only noted, unless every scope fails.
void ListUsers(IAccountBookProvider& provider, UserPickerListing& listing)
{
    const std::span<const ScopeSource> sources =
        listing.scopeTypes & kScopeUplevelJoinedDomain ? std::span<const ScopeSource>(kComputerAndDomain)
                                                       : std::span<const ScopeSource>(kComputerOnItsOwn);
    std::exception_ptr firstFailure;
    for (const ScopeSource& source : sources) {
        try {
            AppendUsers(provider, source, listing.users);
        } catch (const Platform::ComError& e) {
            if (!firstFailure)
                firstFailure = std::current_exception();
            listing.unavailable.push_back({source.scope, e.Error(), std::u16string(e.Description().View())});
        }
    }
    if (listing.unavailable.size() == sources.size())
        std::rethrow_exception(firstFailure);
}

Variant PathArray(const std::vector<std::u16string>& paths)
{
    Platform::SafeArray array(Platform::VT_BSTR, static_cast<Platform::ULONG>(paths.size()), 0);
    for (std::size_t i = 0; i < paths.size(); ++i)
        array.Elements()[i] = Variant(Bstr(paths[i]));
    return Variant::FromArray(std::move(array));
}

} // namespace

std::optional<std::uint32_t> PickerScopeTypes(_UD_DIRECTORY_MODE mode)
{
    switch (mode) {
    case UD_DIRECTORY_MODE_STANDALONE:
        return kStandaloneScopes;
    case UD_DIRECTORY_MODE_DOMAIN:
        return kDomainScopes;
    case UD_DIRECTORY_MODE_AD:
        return kActiveDirectoryScopes;
    default:
        return std::nullopt;
    }
}

CUdObjectPicker::CUdObjectPicker(ComPtr<CAccountBook> book, std::shared_ptr<IUserChooser> chooser)
    : serverLock_(Module()), book_(std::move(book)), chooser_(std::move(chooser))
{
}

CUdObjectPicker::~CUdObjectPicker() = default;

HRESULT CUdObjectPicker::SelectUserPaths(Variant* pvarPathArray)
{
    if (!pvarPathArray)
        return E_INVALIDARG;
    *pvarPathArray = Variant();
    return ComBoundary([&]() -> HRESULT {
        ComPtr<IAccountBookProvider> provider = book_->GetProvider();
        UserPickerListing listing;
        if (HRESULT hr = provider->get_DirectoryMode(&listing.mode); FAILED(hr))
            ThrowComErrorInfo(hr);
        Bstr hostName;
        if (HRESULT hr = provider->get_HostName(&hostName); FAILED(hr))
            ThrowComErrorInfo(hr);
        listing.targetComputer = std::u16string(hostName.View());

        // Nobody to ask stands for a picker window that cannot be made.
        if (!chooser_)
            ThrowComError(Platform::REGDB_E_CLASSNOTREG);
        const std::optional<std::uint32_t> scopes = PickerScopeTypes(listing.mode);
        if (!scopes)
            ThrowComErrorDescription(Platform::E_FAIL, "Invalid directory mode");
        listing.scopeTypes = *scopes;
        listing.multiSelect = true;
        ListUsers(*provider, listing);

        const std::optional<std::vector<std::u16string>> chosen = chooser_->ChooseUsers(listing);
        *pvarPathArray = PathArray(chosen ? *chosen : std::vector<std::u16string>{});
        return chosen ? S_OK : S_FALSE;
    });
}

HRESULT CUdObjectPicker::SelectUsers(IUdObjects** ppObjects)
{
    if (!ppObjects)
        return E_INVALIDARG;
    *ppObjects = nullptr;
    return ComBoundary([&]() -> HRESULT {
        // A directory that cannot be reached is reported before anything is shown.
        book_->GetProvider();
        Variant paths;
        const HRESULT chosen = static_cast<IUdObjectPicker*>(this)->SelectUserPaths(&paths);
        if (FAILED(chosen))
            return chosen;
        std::vector<ComPtr<IUdObject>> users;
        if (chosen == S_OK) {
            for (const Variant& path : paths.Array()->Elements()) {
                ComPtr<IUdObject> user;
                HRESULT hr = book_->GetObject(UD_OBJECT_TYPE_USER, UD_ID_TYPE_PATH, path.Str(), user.Put());
                if (FAILED(hr))
                    return hr;
                users.push_back(std::move(user));
            }
        }
        *ppObjects = ComPtr<IUdObjects>(CUdObjects::Make(std::move(users))).Detach();
        return chosen;
    });
}

HRESULT CUdObjectPicker::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_IUdObjectPicker || riid == Platform::IID_IDispatch ? S_OK : S_FALSE;
}

} // namespace KELvo::AccountBookClient
