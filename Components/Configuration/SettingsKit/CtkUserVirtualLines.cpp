#include "Components/Configuration/SettingsKit/CtkUserVirtualLines.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsKit/CtkCollectionMembers.h"
#include "Components/Configuration/SettingsKit/CtkConnection.h"
#include "Components/Configuration/SettingsKit/CtkLineKinds.h"
#include "Components/Configuration/SettingsKitSupport/AddressText.h"
#include "Components/Configuration/SettingsKitSupport/ConfigPropertyAccess.h"

namespace KELvo {

using Platform::Variant;

const CCtkClass g_ctkUserVirtualLineClass(u"UserVirtualLine", u"", &CreateCtkInstance<CtkUserVirtualLine>);
const CCtkClass g_ctkUserVirtualLinesClass(u"UserVirtualLines", u"", &CreateCtkInstance<CtkUserVirtualLines>);

namespace {

constexpr auto Check = CheckComResult;

bool SameText(const Bstr& a, const Bstr& b)
{
    return IsEqualNoCase(a.IsNull() ? u"" : a.Str().c_str(), b.IsNull() ? u"" : b.Str().c_str());
}

// What a user line's virtual PBX line offers to the search: its service type, or the ID of
// its service. Null for a line without a service (its service cannot be read), which
// matches nothing: one such line must not hide the user's other lines.
template <class LineItf>
Bstr ServiceText(LineItf* line, CtkServiceMatch match)
{
    Bstr text;
    if (match == CtkServiceMatch::Type) {
        if (Platform::FAILED(line->get_ServiceType(&text))) return Bstr();
        return text;
    }
    ComPtr<ICtkService> service;
    if (Platform::FAILED(line->get_Service(service.Put())) || !service) return Bstr();
    Check(service->get_ID(&text));
    return text;
}

// The service text of the element's line; the element is a user virtual or stub line.
Bstr ElementServiceText(ICtkObject* element, CtkServiceMatch match)
{
    ComPtr<ICtkUserVirtualLine> virtualLine;
    if (Platform::SUCCEEDED(element->QueryInterface(IID_ICtkUserVirtualLine, virtualLine.PutVoid()))) {
        ComPtr<ICtkSwitchboardVirtualLine> line;
        Check(virtualLine->get_SwitchboardLine(line.Put()));
        return ServiceText(line.Get(), match);
    }
    ComPtr<ICtkUserStubLine> stubLine;
    Check(element->QueryInterface(IID_ICtkUserStubLine, stubLine.PutVoid()));
    ComPtr<ICtkSwitchboardStubLine> line;
    Check(stubLine->get_SwitchboardLine(line.Put()));
    return ServiceText(line.Get(), match);
}

} // namespace

void CCtkUserLineCore::InitNew() { Check(PutConfigPropertyString(m_spConfigObject.Get(), u"Description", Bstr())); }

void CCtkUserLineCore::Invalidate(bool deleted)
{
    ComPtr<ICtkObject> released;
    {
        std::lock_guard guard(m_cacheLock);
        released = std::move(m_line);
    }
    CCtkObjectBase::Invalidate(deleted);
}

HRESULT CCtkUserLineCore::Line(REFIID iid, void** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        CheckExists();
        ComPtr<ICtkObject> line;
        {
            std::lock_guard guard(m_cacheLock);
            line = m_line;
        }
        if (!line) {
            {
                CtkLock lock(m_link);
                line = lock.Connection().GetCtkObjectFromProperty(m_spConfigObject.Get(), m_lineProperty, &m_lineClass);
            }
            std::lock_guard guard(m_cacheLock);
            if (!m_line) m_line = line;
        }
        Check(line->QueryInterface(iid, out));
    });
}

HRESULT CCtkUserLineCore::PutLine(ICtkObject* line)
{
    if (!line) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        PutReference(m_lineProperty, line);
        std::lock_guard guard(m_cacheLock);
        m_line = line;
    });
}

HRESULT CCtkUserLineCore::DescriptionText(Bstr* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = Bstr();
    return GetConfigPropertyString(m_spConfigObject.Get(), u"Description", out);
}

HRESULT CCtkUserLineCore::PutDescriptionText(const Bstr& value)
{
    if (!m_spConfigObject) return Platform::ComBoundary([] { ThrowComError(E_CTK_OBJECT_NOT_FOUND); });
    return PutConfigPropertyString(m_spConfigObject.Get(), u"Description", value);
}

CtkUserVirtualLine::CtkUserVirtualLine() : CtkUserLineShell(u"VirtualLine", g_ctkVirtualLineClass) {}

std::int32_t CtkUserListPosition(CCtkCollectionBase& list, const Variant& key)
{
    if (key.Type() == Platform::VT_DISPATCH || key.Type() == Platform::VT_UNKNOWN) {
        Variant object;
        Check(Platform::ChangeType(object, key, Platform::VT_DISPATCH));
        if (!object.Dispatch()) ThrowComError(Platform::E_INVALIDARG);
        ComPtr<ICtkObject> element;
        Check(object.Dispatch()->QueryInterface(IID_ICtkObject, element.PutVoid()));
        return list.IndexOfObject(element.Get());
    }
    Variant number;
    Check(Platform::ChangeType(number, key, Platform::VT_I4));
    const std::int32_t at = number.I4();
    if (at < 0 || at >= list.Count()) ThrowComError(Platform::DISP_E_BADINDEX);
    return at;
}

HRESULT CtkFindUserLineByService(CCtkCollectionBase& list, CtkServiceMatch match, const Bstr& text, REFIID elemIid,
                                 void** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        CtkLock lock(list.Link());
        list.EnsureLoaded();
        const std::int32_t count = list.Count();
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<ICtkObject> element;
            CtkCollectionElementAt(list, i, IID_ICtkObject, element.PutVoid());
            const Bstr found = ElementServiceText(element.Get(), match);
            if (!found.IsNull() && SameText(found, text)) return element->QueryInterface(elemIid, out);
        }
        return Platform::S_FALSE;
    });
}

ComPtr<ICtkUserVirtualLine> CtkUserVirtualLines::AppendLine(CtkConnection& connection)
{
    const Bstr name = MakeUniqueName(u"Line");
    ComPtr<ICtkObject> made = connection.NewCtkObject(g_ctkUserVirtualLineClass);
    InsertEntry(-1, MakeNamedEntry(name.Str(), made));
    ComPtr<ICtkUserVirtualLine> line;
    Check(made->QueryInterface(IID_ICtkUserVirtualLine, line.PutVoid()));
    return line;
}

HRESULT CtkUserVirtualLines::AddNew(const Bstr& serviceName, ICtkUserVirtualLine** out)
{
    return CreateLine(Bstr(), serviceName, out);
}

HRESULT CtkUserVirtualLines::CreateLine(const Bstr& dialableAddress, const Bstr& serviceType,
                                        ICtkUserVirtualLine** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        ComPtr<ICtkUserVirtualLine> userLine = AppendLine(lock.Connection());
        ComPtr<ICtkSwitchboard> switchboard;
        Check(lock.Connection().get_Switchboard(switchboard.Put()));
        ComPtr<ICtkSwitchboardLines> lines;
        Check(switchboard->get_Lines(lines.Put()));
        ComPtr<ICtkSwitchboardVirtualLine> line;
        Check(lines->CreateVirtualLine(serviceType, line.Put()));
        if (!dialableAddress.IsNull() && !dialableAddress.Str().empty())
            Check(line->put_DialableAddress(dialableAddress));
        Check(userLine->put_SwitchboardLine(line.Get()));
        *out = userLine.Detach();
    });
}

HRESULT CtkUserVirtualLines::AddLine(ICtkSwitchboardVirtualLine* line, ICtkUserVirtualLine** out)
{
    if (!line || !out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        ComPtr<ICtkUserVirtualLine> userLine = AppendLine(lock.Connection());
        Check(userLine->put_SwitchboardLine(line));
        *out = userLine.Detach();
    });
}

HRESULT CtkUserVirtualLines::Remove(const Variant& index)
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        const std::int32_t at = CtkUserListPosition(*this, index);
        if (at < 0) return Platform::S_FALSE;
        // The virtual PBX line stays: whoever made it for the user removes it.
        RemoveAt(at, true);
        return Platform::S_OK;
    });
}

HRESULT CtkUserVirtualLines::FindLineByServiceType(const Bstr& serviceType, ICtkUserVirtualLine** out)
{
    return CtkFindUserLineByService(*this, CtkServiceMatch::Type, serviceType, IID_ICtkUserVirtualLine,
                                    reinterpret_cast<void**>(out));
}

HRESULT CtkUserVirtualLines::FindLineByServiceName(const Bstr& serviceName, ICtkUserVirtualLine** out)
{
    return CtkFindUserLineByService(*this, CtkServiceMatch::Name, serviceName, IID_ICtkUserVirtualLine,
                                    reinterpret_cast<void**>(out));
}

HRESULT CtkUserVirtualLines::get_Count(std::int32_t* out) { return CtkCollectionCount(*this, out); }
HRESULT CtkUserVirtualLines::get_Item(const Variant& index, ICtkUserVirtualLine** out)
{
    return CtkCollectionItem(*this, index, out);
}
HRESULT CtkUserVirtualLines::get__NewEnum(Platform::IUnknown** out) { return CtkCollectionNewEnum(*this, out); }
HRESULT CtkUserVirtualLines::EnumerateVirtualLines(IEnumCtkUserVirtualLine** out)
{
    return CtkCollectionEnumerate<IEnumCtkUserVirtualLine, ICtkUserVirtualLine>(*this, out);
}

HRESULT CtkUserVirtualLines::InterfaceSupportsErrorInfo(REFIID riid)
{
    return CtkSupportsErrorInfo(riid, IID_ICtkUserVirtualLines, false);
}

} // namespace KELvo
