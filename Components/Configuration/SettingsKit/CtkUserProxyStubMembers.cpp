// The user's members over its side of the proxy and stub pair.
#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsKit/CtkConnection.h"
#include "Components/Configuration/SettingsKit/CtkUser.h"
#include "Components/Configuration/SettingsKit/CtkUserProxyStubLines.h"
#include "Components/Configuration/SettingsKitSupport/ConfigPropertyAccess.h"

namespace KELvo {

using Platform::Variant;

namespace {

constexpr auto Check = CheckComResult;

// The first line of one of the user's pair lists, cached with its list: the list of the
// property (a missing one is the store's failure), its Item 0 (DISP_E_BADINDEX when empty).
template <class ListItf, class LineItf>
void FirstPairLine(CtkConnection& connection, IConfigObject* user, std::u16string_view property,
                   const CCtkClass& listClass, ComPtr<ListItf>& listCache, ComPtr<LineItf>& lineCache)
{
    if (lineCache) return;
    ComPtr<ListItf> list;
    Check(connection.GetCtkObjectFromProperty(user, property, &listClass)
              ->QueryInterface(Platform::IidOf<ListItf>(), list.PutVoid()));
    ComPtr<LineItf> first;
    Check(list->get_Item(Variant(std::int32_t{0}), first.Put()));
    listCache = std::move(list);
    lineCache = std::move(first);
}

// A new pair list under the user, owned by the user's ObjectName.
template <class ListItf>
ComPtr<ListItf> CreatePairList(CtkConnection& connection, IConfigObject* user, std::u16string_view property,
                               const CCtkClass& listClass, const Bstr& owner)
{
    CCtkObjectBase* core = nullptr;
    ComPtr<ListItf> list;
    Check(connection.CreateCtkObject(user, property, listClass, &core)
              ->QueryInterface(Platform::IidOf<ListItf>(), list.PutVoid()));
    Check(PutConfigPropertyString(core->Config(), u"Owner", owner));
    return list;
}

} // namespace

HRESULT CtkUser::get_ProxyLine(ICtkUserProxyLine** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        FirstPairLine(lock.Connection(), m_spConfigObject.Get(), u"UserProxyLines", g_ctkUserProxyLinesClass,
                      m_proxyLines, m_proxyLine);
        *out = ComPtr<ICtkUserProxyLine>(m_proxyLine).Detach();
    });
}

HRESULT CtkUser::get_StubLine(ICtkUserStubLine** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        FirstPairLine(lock.Connection(), m_spConfigObject.Get(), u"UserStubLines", g_ctkUserStubLinesClass, m_stubLines,
                      m_stubLine);
        *out = ComPtr<ICtkUserStubLine>(m_stubLine).Detach();
    });
}

HRESULT CtkUser::CreateProxyStubLines()
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        // A user that has either line already has its phone set.
        ComPtr<ICtkUserProxyLine> proxyLine;
        ComPtr<ICtkUserStubLine> stubLine;
        get_ProxyLine(proxyLine.Put());
        get_StubLine(stubLine.Put());
        if (proxyLine || stubLine) return Platform::S_FALSE;

        CtkConnection& connection = lock.Connection();
        IConfigObject* config = m_spConfigObject.Get();
        m_proxyLines = CreatePairList<ICtkUserProxyLines>(connection, config, u"UserProxyLines",
                                                          g_ctkUserProxyLinesClass, m_objectName);
        m_stubLines = CreatePairList<ICtkUserStubLines>(connection, config, u"UserStubLines", g_ctkUserStubLinesClass,
                                                        m_objectName);

        ComPtr<ICtkSwitchboard> switchboard;
        Check(connection.get_Switchboard(switchboard.Put()));
        ComPtr<ICtkSwitchboardLines> lines;
        Check(switchboard->get_Lines(lines.Put()));
        ComPtr<ICtkProxyStubLines> pair;
        Check(lines->CreateProxyStubLines(pair.Put()));
        ComPtr<ICtkSwitchboardProxyLine> proxy;
        Check(pair->get_ProxyLine(proxy.Put()));
        ComPtr<ICtkSwitchboardStubLine> stub;
        Check(pair->get_StubLine(stub.Put()));

        Check(m_proxyLines->AddNew(proxy.Get(), proxyLine.Put()));
        Check(proxy->put_User(this));
        Check(m_stubLines->AddLine(stub.Get(), stubLine.Put()));
        Check(stub->put_User(this));
        return Platform::S_OK;
    });
}

} // namespace KELvo
