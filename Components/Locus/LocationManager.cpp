#include "Components/Locus/LocationManager.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Locus/LocatorCommit.h"
#include "Components/Locus/LocatorEvents.h"
#include "Components/Locus/LocatorLoader.h"
#include "Components/Locus/LocatorLookups.h"
#include "Platform/Com/Guid.h"

#include <mutex>

namespace KELvo::Locus {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::DWORD;
using Platform::E_INVALIDARG;
using Platform::HRESULT;
using Platform::REFIID;
using Platform::S_OK;
using Platform::VARIANT_BOOL;

namespace {

class CLocationManager;

// What the store holds as the locator's commit subscriber. It does not keep the locator:
// the store's list of subscribers would otherwise keep it alive for good. The locator
// detaches it, under LocatorLock(), before it unadvises, so a notification that is under
// way when the locator goes finishes first and any later one finds nobody.
class CLocatorCommitSink final : public Platform::ComObject<CLocatorCommitSink, IConfigEventNotification> {
public:
    static constexpr bool aggregatable = false;
    explicit CLocatorCommitSink(IConfigEventNotification* target) : m_target(target) {}

    void Detach()
    {
        std::lock_guard lock(LocatorLock());
        m_target = nullptr;
    }

    HRESULT BeforeCommit(IConfigIdentities* pCreated, IConfigIdentities* pChanged, IConfigIdentities* pDeleted,
                         IConfigConnection* pConnection, VARIANT_BOOL* pbApproved) override
    {
        std::lock_guard lock(LocatorLock());
        if (!m_target) {
            if (pbApproved) *pbApproved = Platform::VARIANT_TRUE;
            return S_OK;
        }
        return m_target->BeforeCommit(pCreated, pChanged, pDeleted, pConnection, pbApproved);
    }

    HRESULT AfterCommit(VARIANT_BOOL bSuccess) override
    {
        std::lock_guard lock(LocatorLock());
        return m_target ? m_target->AfterCommit(bSuccess) : S_OK;
    }

private:
    IConfigEventNotification* m_target; // not counted; cleared by the locator as it goes
};

class CLocationManager final
    : public Platform::ComObject<CLocationManager, Platform::DispatchImpl<ILocationManager>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<ILocationManager>>,
                                 Platform::ISupportErrorInfo, Platform::IConnectionPointContainer,
                                 IConfigEventNotification> {
public:
    static constexpr bool aggregatable = false;

    CLocationManager(IConfiguration* configuration, Platform::IUnknown* creator, std::shared_ptr<LocatorIndex> index)
        : m_configuration(configuration),
          m_creator(creator),
          m_index(std::move(index)),
          m_events(this, *m_index),
          m_lookups(*m_index),
          m_follower(m_index, m_configuration, m_events)
    {
    }

    ~CLocationManager() override
    {
        if (m_sink) m_sink->Detach();
        // Outside the lock: the store may be delivering a commit on another thread.
        if (m_point && m_cookie) m_point->Unadvise(m_cookie);
        m_events.Clear();
    }

    // Advises the commit sink on the configuration's connection point; throws ComError.
    void Subscribe()
    {
        ComPtr<Platform::IConnectionPointContainer> container;
        CheckComResult(m_configuration->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()));
        ComPtr<Platform::IConnectionPoint> point;
        CheckComResult(container->FindConnectionPoint(IID_IConfigEventNotification, point.Put()));
        ComPtr<CLocatorCommitSink> sink = CLocatorCommitSink::Make(static_cast<IConfigEventNotification*>(this));
        DWORD cookie = 0;
        CheckComResult(point->Advise(static_cast<IConfigEventNotification*>(sink.Get()), &cookie));
        m_sink = std::move(sink);
        m_point = std::move(point);
        m_cookie = cookie;
    }

    // ILocationManager: the lookups.
    HRESULT get_UserInfo(const Bstr& UserId, ILmUserInfo** pVal) override { return m_lookups.UserInfo(UserId, pVal); }
    HRESULT get_LineInfo(const Bstr& LineId, ILmLineInfo** pVal) override { return m_lookups.LineInfo(LineId, pVal); }
    HRESULT get_OwnerInfo(const Bstr& LineId, ILmUserInfo** pVal) override
    {
        return m_lookups.OwnerInfo(LineId, pVal);
    }
    HRESULT get_UserInfoByLogonName(const Bstr& LogonName, ILmUserInfo** pVal) override
    {
        return m_lookups.UserInfoByLogonName(LogonName, pVal);
    }
    HRESULT get_UserInfoByAdGuid(const Bstr& UserId, ILmUserInfo** pVal) override
    {
        return m_lookups.UserInfoByAdGuid(UserId, pVal);
    }
    HRESULT get_users(ILmUsers** pVal) override { return m_lookups.Users(pVal); }
    HRESULT EnumerateUsers(IEnumLmUser** ppEnum) override { return m_lookups.EnumerateUsers(ppEnum); }
    HRESULT get_LineInfoByNumber(const Bstr& bstrDialableNumber, ILmLineInfo** pVal) override
    {
        return m_lookups.LineInfoByNumber(bstrDialableNumber, pVal);
    }
    HRESULT get_OwnerInfoByNumber(const Bstr& bstrDialableNumber, ILmUserInfo** pVal) override
    {
        return m_lookups.OwnerInfoByNumber(bstrDialableNumber, pVal);
    }
    HRESULT get_TerminalInfoByWorkstation(const Bstr& bstrWorkstationAlias, ILmTerminalInfo** pVal) override
    {
        return m_lookups.TerminalInfoByWorkstation(bstrWorkstationAlias, pVal);
    }
    HRESULT get_TerminalInfoByNumber(const Bstr& bstrAddress, ILmTerminalInfo** pVal) override
    {
        return m_lookups.TerminalInfoByNumber(bstrAddress, pVal);
    }
    HRESULT _GetUserInfo(const Bstr& UserId, std::int32_t lFlags, LmUserInfo* pInfo) override
    {
        return m_lookups.GetUserInfo(UserId, lFlags, pInfo);
    }
    HRESULT _GetLineInfo(const Bstr& LineId, std::int32_t lFlags, LmLineInfo* pInfo) override
    {
        return m_lookups.GetLineInfo(LineId, lFlags, pInfo);
    }
    HRESULT _GetOwnerInfo(const Bstr& LineId, std::int32_t lFlags, LmUserInfo* pInfo) override
    {
        return m_lookups.GetOwnerInfo(LineId, lFlags, pInfo);
    }
    HRESULT _GetTerminalInfo(const Bstr& terminalNumber, std::int32_t lFlags, LmTerminalInfo* pInfo) override
    {
        return m_lookups.GetTerminalInfo(terminalNumber, lFlags, pInfo);
    }
    HRESULT get_Terminals(ILmTerminals** pVal) override { return m_lookups.Terminals(pVal); }
    HRESULT EnumerateTerminals(IEnumLmTerminal** ppEnum) override { return m_lookups.EnumerateTerminals(ppEnum); }

    // ILocationManager: events and the two writers.
    HRESULT SetEventFilter(std::uint32_t dwCookie, std::int32_t nFilterMask) override
    {
        return m_events.SetEventFilter(dwCookie, nFilterMask);
    }
    HRESULT LogonUser(const Bstr& UserId, const Bstr& terminalPhoneNumber) override
    {
        return Platform::ComBoundary([&] { MoveUser(UserId, &terminalPhoneNumber); });
    }
    HRESULT LogoffUser(const Bstr& UserId) override
    {
        return Platform::ComBoundary([&] { MoveUser(UserId, nullptr); });
    }

    // IConnectionPointContainer
    HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** ppEnum) override
    {
        return m_events.EnumConnectionPoints(ppEnum);
    }
    HRESULT FindConnectionPoint(REFIID riid, Platform::IConnectionPoint** ppCP) override
    {
        return m_events.FindConnectionPoint(riid, ppCP);
    }

    // IConfigEventNotification: reached through the commit sink. The locator never vetoes.
    HRESULT BeforeCommit(IConfigIdentities* pCreated, IConfigIdentities* pChanged, IConfigIdentities* pDeleted,
                         IConfigConnection*, VARIANT_BOOL* pbApproved) override
    {
        if (pbApproved) *pbApproved = Platform::VARIANT_TRUE;
        return Platform::ComBoundary([&] {
            std::lock_guard lock(LocatorLock());
            m_follower.BeforeCommit(pCreated, pChanged, pDeleted);
        });
    }
    HRESULT AfterCommit(VARIANT_BOOL bSuccess) override
    {
        std::lock_guard lock(LocatorLock());
        return m_follower.AfterCommit(bSuccess != Platform::VARIANT_FALSE);
    }

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override
    {
        return riid == IID_ILocationManager || riid == Platform::IID_IDispatch ? S_OK : Platform::S_FALSE;
    }

private:
    // Writes the user's terminal (null: none) through the toolkit and commits. The index
    // learns of it from the commit like of any other; the lock is let go before the commit
    // so that its notification can take it on whatever thread delivers it.
    void MoveUser(const Bstr& userId, const Bstr* terminalNumber)
    {
        std::unique_lock lock(LocatorLock());
        LocatorReader reader(m_configuration.Get(), true);
        ComPtr<ICtkUsers> users;
        CheckComResult(reader.Toolkit()->get_Users(users.Put()));
        ComPtr<ICtkUser> user = FindToolkitUser(users.Get(), userId);
        if (!user) ThrowComError(static_cast<HRESULT>(LME_USER_NOT_FOUND));
        ComPtr<ICtkTerminal> terminal;
        if (terminalNumber) {
            Platform::GUID identity{};
            if (!m_index->FindTerminalIdentityByNumber(*terminalNumber, &identity))
                ThrowComError(static_cast<HRESULT>(LME_TERMINAL_NOT_FOUND));
            ComPtr<ICtkTerminals> terminals;
            CheckComResult(reader.Toolkit()->get_Terminals(terminals.Put()));
            const Bstr key(Platform::GuidToString16(identity));
            if (Platform::FAILED(terminals->get_Item(Platform::Variant(key), terminal.Put())) || !terminal)
                ThrowComError(static_cast<HRESULT>(LME_TERMINAL_NOT_FOUND));
        }
        CheckComResult(user->put_Terminal(terminal.Get()));
        lock.unlock();
        CheckComResult(reader.Store()->CommitTransaction());
    }

    // The toolkit's user of a locator user id (its SID text). The toolkit's users match their
    // directory identifier, element name and identity, not the SID, so when the directory
    // identifier is not the SID text the user is taken by the identity the index holds for
    // that id. Null when neither finds it.
    ComPtr<ICtkUser> FindToolkitUser(ICtkUsers* users, const Bstr& userId)
    {
        ComPtr<ICtkUser> user;
        if (Platform::SUCCEEDED(users->get_Item(Platform::Variant(userId), user.Put())) && user) return user;
        Platform::GUID identity{};
        if (!m_index->FindUserIdentityById(userId, &identity)) return nullptr;
        const Bstr key(Platform::GuidToString16(identity));
        if (Platform::SUCCEEDED(users->get_Item(Platform::Variant(key), user.Put())) && user) return user;
        return nullptr;
    }

    CModuleLock m_moduleLock;
    const ComPtr<IConfiguration> m_configuration;
    const ComPtr<Platform::IUnknown> m_creator; // the local factory, kept for as long as the locator lives
    const std::shared_ptr<LocatorIndex> m_index;
    LocatorEvents m_events;
    LocatorLookups m_lookups;
    LocatorCommitFollower m_follower;
    ComPtr<CLocatorCommitSink> m_sink;
    ComPtr<Platform::IConnectionPoint> m_point;
    DWORD m_cookie = 0;
};

} // namespace

HRESULT CreateLocationManager(IConfiguration* configuration, Platform::IUnknown* creator, ILocationManager** out)
{
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!configuration) return E_INVALIDARG;
    return Platform::ComBoundary([&] {
        auto index = LocatorIndex::Create();
        ComPtr<CLocationManager> manager = CLocationManager::Make(configuration, creator, index);
        // Subscribed before the store is read: a commit that lands after the read and before
        // the subscription would never reach the index (on a running server, the user added
        // just as a service makes its locator). One that lands during the read waits for the
        // lock and is applied over what was read.
        manager->Subscribe();
        {
            std::lock_guard lock(LocatorLock());
            BuildLocatorIndex(index, configuration);
        }
        *out = ComPtr<ILocationManager>(static_cast<ILocationManager*>(manager.Get())).Detach();
    });
}

} // namespace KELvo::Locus
