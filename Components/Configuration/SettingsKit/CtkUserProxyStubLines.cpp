#include "Components/Configuration/SettingsKit/CtkUserProxyStubLines.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsKit/CtkCollectionMembers.h"
#include "Components/Configuration/SettingsKit/CtkConnection.h"
#include "Components/Configuration/SettingsKit/CtkLineKinds.h"
#include "Components/Configuration/SettingsKitSupport/ConfigPropertyAccess.h"
#include "Platform/EventLog/MessageTable.h"

#include <optional>
#include <string>

namespace KELvo {

using Platform::Variant;

const CCtkClass g_ctkUserProxyLineClass(u"UserProxyLine", u"", &CreateCtkInstance<CtkUserProxyLine>);
const CCtkClass g_ctkUserProxyLinesClass(u"UserProxyLines", u"", &CreateCtkInstance<CtkUserProxyLines>);
const CCtkClass g_ctkUserStubLineClass(u"UserStubLine", u"", &CreateCtkInstance<CtkUserStubLine>);
const CCtkClass g_ctkUserStubLinesClass(u"UserStubLines", u"", &CreateCtkInstance<CtkUserStubLines>);

namespace {

constexpr auto Check = CheckComResult;

// What a user's remote phone set is called before the user's display name, in the
// user-interface language.
Bstr RemotePhoneSetOfText()
{
    constexpr std::uint32_t kRemotePhoneSetOf = 103;
    const std::optional<std::string> text =
        Platform::EventLog::LoadString(Platform::EventLog::ThisModule(), kRemotePhoneSetOf);
    return text ? Bstr::FromUtf8(*text) : Bstr(u"");
}

Bstr OwnerOf(IConfigObject* config)
{
    Bstr owner;
    Check(GetConfigPropertyString(config, u"Owner", &owner));
    return owner;
}

std::u16string ElementName(std::u16string_view prefix, const Bstr& owner)
{
    return std::u16string(prefix) + (owner.IsNull() ? std::u16string() : owner.Str());
}

} // namespace

CtkUserProxyLine::CtkUserProxyLine() : CtkUserLineShell(u"SwitchboardProxyLine", g_ctkProxyLineClass) {}

Bstr CtkUserProxyLine::GetOwner() { return OwnerOf(m_spConfigObject.Get()); }

CtkUserStubLine::CtkUserStubLine() : CtkUserLineShell(u"SwitchboardStubLine", g_ctkStubLineClass) {}

Bstr CtkUserProxyLines::GetOwner() { return OwnerOf(m_spConfigObject.Get()); }

HRESULT CtkUserProxyLines::AddNew(ICtkSwitchboardProxyLine* line, ICtkUserProxyLine** out)
{
    if (!line || !out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        const Bstr owner = GetOwner();
        CCtkObjectBase* core = nullptr;
        ComPtr<ICtkObject> made = lock.Connection().NewCtkObject(g_ctkUserProxyLineClass, &core);
        InsertEntry(-1, MakeNamedEntry(ElementName(u"Proxy_", owner), made));
        Check(PutConfigPropertyString(core->Config(), u"Owner", owner));

        ComPtr<ICtkUsers> users;
        Check(lock.Connection().get_Users(users.Put()));
        ComPtr<ICtkUser> user;
        Check(users->get_Item(Variant(owner), user.Put()));
        Bstr displayName;
        // A user whose name cannot be read still gets its phone set, marked as such.
        if (Platform::FAILED(user->get_DisplayName(&displayName))) displayName = Bstr(u"<?}");
        const Bstr prefix = RemotePhoneSetOfText();
        const Bstr description(prefix.Str() + (displayName.IsNull() ? std::u16string() : displayName.Str()));

        ComPtr<ICtkUserProxyLine> userLine;
        Check(made->QueryInterface(IID_ICtkUserProxyLine, userLine.PutVoid()));
        Check(userLine->put_Description(description));
        Check(userLine->put_SwitchboardLine(line));
        *out = userLine.Detach();
    });
}

HRESULT CtkUserProxyLines::Remove(const Variant& index)
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        std::int32_t at = -1;
        if (index.Type() == Platform::VT_DISPATCH || index.Type() == Platform::VT_UNKNOWN) {
            if (!index.Unknown()) ThrowComError(Platform::E_INVALIDARG);
            ComPtr<ICtkUserProxyLine> userLine;
            Check(index.Unknown()->QueryInterface(IID_ICtkUserProxyLine, userLine.PutVoid()));
            Bstr id;
            Check(userLine->get_Identity(&id));
            at = IndexOfIdentity(id.View());
            if (at < 0) ThrowComError(Platform::DISP_E_BADINDEX);
        } else {
            Variant number;
            Check(Platform::ChangeType(number, index, Platform::VT_I4));
            at = number.I4();
        }
        RemoveAt(at, true);
    });
}

HRESULT CtkUserProxyLines::get_Count(std::int32_t* out) { return CtkCollectionCount(*this, out); }
HRESULT CtkUserProxyLines::get_Item(const Variant& index, ICtkUserProxyLine** out)
{
    return CtkCollectionItem(*this, index, out);
}
HRESULT CtkUserProxyLines::get__NewEnum(Platform::IUnknown** out) { return CtkCollectionNewEnum(*this, out); }
HRESULT CtkUserProxyLines::EnumerateProxyLines(IEnumCtkUserProxyLine** out)
{
    return CtkCollectionEnumerate<IEnumCtkUserProxyLine, ICtkUserProxyLine>(*this, out);
}

HRESULT CtkUserProxyLines::InterfaceSupportsErrorInfo(REFIID riid)
{
    return CtkSupportsErrorInfo(riid, IID_ICtkUserProxyLines, false);
}

HRESULT CtkUserStubLines::Remove(const Variant& index)
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        const std::int32_t at = CtkUserListPosition(*this, index);
        if (at < 0) return Platform::S_FALSE;
        RemoveAt(at, true);
        return Platform::S_OK;
    });
}

HRESULT CtkUserStubLines::AddLine(ICtkSwitchboardStubLine* line, ICtkUserStubLine** out)
{
    if (!line || !out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        ComPtr<ICtkObject> made = lock.Connection().NewCtkObject(g_ctkUserStubLineClass);
        InsertEntry(-1, MakeNamedEntry(ElementName(u"Stub_", OwnerOf(m_spConfigObject.Get())), made));
        ComPtr<ICtkUserStubLine> userLine;
        Check(made->QueryInterface(IID_ICtkUserStubLine, userLine.PutVoid()));
        Check(userLine->put_SwitchboardLine(line));
        *out = userLine.Detach();
    });
}

HRESULT CtkUserStubLines::CreateLine(const Bstr&, const Bstr&, ICtkUserStubLine** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::E_NOTIMPL;
}

HRESULT CtkUserStubLines::FindLineByServiceType(const Bstr& serviceType, ICtkUserStubLine** out)
{
    return CtkFindUserLineByService(*this, CtkServiceMatch::Type, serviceType, IID_ICtkUserStubLine,
                                    reinterpret_cast<void**>(out));
}

HRESULT CtkUserStubLines::FindLineByServiceName(const Bstr& serviceName, ICtkUserStubLine** out)
{
    return CtkFindUserLineByService(*this, CtkServiceMatch::Name, serviceName, IID_ICtkUserStubLine,
                                    reinterpret_cast<void**>(out));
}

HRESULT CtkUserStubLines::get_Count(std::int32_t* out) { return CtkCollectionCount(*this, out); }
HRESULT CtkUserStubLines::get_Item(const Variant& index, ICtkUserStubLine** out)
{
    return CtkCollectionItem(*this, index, out);
}
HRESULT CtkUserStubLines::get__NewEnum(Platform::IUnknown** out) { return CtkCollectionNewEnum(*this, out); }
HRESULT CtkUserStubLines::EnumerateStubLines(IEnumCtkUserStubLine** out)
{
    return CtkCollectionEnumerate<IEnumCtkUserStubLine, ICtkUserStubLine>(*this, out);
}

HRESULT CtkUserStubLines::InterfaceSupportsErrorInfo(REFIID riid)
{
    return CtkSupportsErrorInfo(riid, IID_ICtkUserStubLines, false);
}

} // namespace KELvo
