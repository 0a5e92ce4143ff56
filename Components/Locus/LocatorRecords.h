// The records the locator hands out: a user (ILmUserInfo), a line (ILmLineInfo), a
// terminal of the configuration (ILmTerminalInfo) and the user's own telephone, its static
// terminal (ILmTerminalInfo as well). A client receives the very object the index holds, so
// what it reads stays current: an update copies fresh values into the stored object under
// the locator's lock.
//
// Records resolve numbers and ids through the index (a user's proxy and stub lines, its
// terminal and virtual lines; a terminal's users). They hold it through a weak reference:
// a record a client keeps after the locator has gone answers those members as for a
// missing object (S_FALSE with null, empty lists) instead of reaching into freed memory.
//
// Only the index makes records: from field values it has read from the configuration
// (MakeUser, MakeLine, MakeTerminal), then refreshed in place with UpdateFrom.
#pragma once
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Locus/KELvoLocus.h"
#include "Components/Locus/LocatorCollections.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace KELvo::Locus {

class CLmUser;
class CLmLine;
class CLmTerminal;
class CLmStaticTerminal;

// The locator's one re-entrant lock, shared by the records, the index, the locator and its
// event sinks: every read of a record or of the index holds it.
std::recursive_mutex& LocatorLock() noexcept;

// What a terminal asks of the index.
class ILocatorUserLookup {
public:
    // The user with this id (ids compare without regard to case): true with an added
    // reference; false with null when none is found or the id is null.
    virtual bool FindUserById(const Platform::Bstr& userId, Platform::ComPtr<CLmUser>* user) = 0;

protected:
    ~ILocatorUserLookup() = default;
};

// What a user asks of the index.
class ILocatorAddressLookup {
public:
    // The terminal, respectively line, of this dialable number: true with an added
    // reference; false with null when none is found (never for an empty number).
    virtual bool FindTerminalByNumber(const Platform::Bstr& number, Platform::ComPtr<CLmTerminal>* terminal) = 0;
    virtual bool FindLineByNumber(const Platform::Bstr& number, Platform::ComPtr<CLmLine>* line) = 0;
    // Nothing for a null owner id; otherwise Expect(16), then, in identity order, every line
    // that is a virtual line (IsVirtualLineKind) and whose owner equals ownerId without
    // regard to case.
    virtual void CollectOwnedLines(const Platform::Bstr& ownerId, LocatorListBuilder<ILmLineInfo>& lines) = 0;

protected:
    ~ILocatorAddressLookup() = default;
};

// Every kind but unknown, internal, proxy and stub lines: those a user owns as services.
bool IsVirtualLineKind(LM_LINEKIND kind) noexcept;

// The values a user is loaded with. The user id (UserInfo.strUserId) is also what
// strAdGuid and strSID answer, whatever the record passed holds there.
struct LmUserFields {
    Platform::GUID identity{};
    LmUserInfo info;
    // Right name -> granted; names compare exactly (no case folding).
    std::map<std::u16string, bool> accessRights;
};

struct LmLineFields {
    Platform::GUID identity{};
    LmLineInfo info; // Kind, number, description, line id, owner's user id (null: none)
};

// Kind is always LMTK_INTERNAL_TERMINAL, whatever info holds.
struct LmTerminalFields {
    Platform::GUID identity{};
    LmTerminalInfo info;
    // The user ids of the terminal's users, in the configuration's order.
    std::vector<Platform::Bstr> userIds;
};

// New records, each with its weak reference to the index (empty: as if the index is gone).
Platform::ComPtr<CLmUser> MakeUser(LmUserFields fields, std::weak_ptr<ILocatorAddressLookup> index);
Platform::ComPtr<CLmLine> MakeLine(LmLineFields fields);
Platform::ComPtr<CLmTerminal> MakeTerminal(LmTerminalFields fields, std::weak_ptr<ILocatorUserLookup> index);

class CLmUser final
    : public Platform::ComObject<CLmUser, Platform::DispatchImpl<ILmUserInfo>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<ILmUserInfo>>,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;
    CLmUser(LmUserFields fields, std::weak_ptr<ILocatorAddressLookup> index);
    ~CLmUser() override;
    Platform::ULONG Release() override;

    const Platform::GUID& Identity() const noexcept { return m_identity; }
    // A copy of the user's values, taken under the lock.
    LmUserFields Fields() const;
    // Takes the 16 record fields and the access rights of fresh (identity, index and static
    // terminal stay).
    void UpdateFrom(const CLmUser& fresh);
    // Whether the user answers with its own telephone (static, or both with no terminal).
    bool WorksAtStaticTerminal() const;
    // The user's own telephone, whatever the user works at.
    Platform::ComPtr<ILmTerminalInfo> StaticTerminal() const;

    // ILmUserInfo
    HRESULT get_UserId(Platform::Bstr* pVal) override;
    HRESULT get_AdGuid(Platform::Bstr* pVal) override;
    HRESULT get_DialableAddress(Platform::Bstr* pVal) override;
    HRESULT get_PersonalAttendantAdmin(Platform::Bstr* pVal) override;
    HRESULT get_VoiceMail(Platform::Bstr* pVal) override;
    HRESULT get_FlashAssistant(Platform::Bstr* pVal) override;
    HRESULT get_DialAssistant(Platform::Bstr* pVal) override;
    HRESULT get_CallWaitingAssistant(Platform::Bstr* pVal) override;
    HRESULT get_Mailbox(Platform::Bstr* pVal) override;
    HRESULT get_VirtualLines(ILmLines** pVal) override;
    HRESULT get_DisplayName(Platform::Bstr* pVal) override;
    HRESULT get_AccessRight(const Platform::Bstr& bstrAccessRight, Platform::VARIANT_BOOL* pVal) override;
    HRESULT get_LogonName(Platform::Bstr* pVal) override;
    HRESULT EnumerateVirtualLines(IEnumLmLine** ppEnum) override;
    HRESULT _GetUserInfo(std::int32_t lFlags, LmUserInfo* pInfo) override;
    HRESULT get_SID(Platform::Bstr* pVal) override;
    HRESULT get_ProxyLine(ILmLineInfo** pVal) override;
    HRESULT get_StubLine(ILmLineInfo** pVal) override;
    HRESULT get_Terminal(ILmTerminalInfo** pVal) override;
    HRESULT get_CurrentPhoneset(ILmLineInfo** pVal) override;
    HRESULT get_TerminalType(LM_USER_TERMINAL_TYPES* pVal) override;

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    HRESULT GetField(Platform::Bstr LmUserInfo::*field, Platform::Bstr* pVal);
    HRESULT FindLine(Platform::Bstr LmUserInfo::*number, ILmLineInfo** pVal);
    void CollectVirtualLines(LocatorListBuilder<ILmLineInfo>& lines);

    CModuleLock m_moduleLock;
    const Platform::GUID m_identity;
    LmUserInfo m_info;
    std::map<std::u16string, bool> m_accessRights;
    const std::weak_ptr<ILocatorAddressLookup> m_index;
    Platform::ComPtr<CLmStaticTerminal> m_staticTerminal;
};

class CLmLine final
    : public Platform::ComObject<CLmLine, Platform::DispatchImpl<ILmLineInfo>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<ILmLineInfo>>,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;
    explicit CLmLine(LmLineFields fields);

    const Platform::GUID& Identity() const noexcept { return m_identity; }
    LmLineFields Fields() const;
    // Takes the five record fields of fresh.
    void UpdateFrom(const CLmLine& fresh);

    // ILmLineInfo
    HRESULT get_Kind(LM_LINEKIND* pVal) override;
    HRESULT get_DialableNumber(Platform::Bstr* pVal) override;
    HRESULT get_Description(Platform::Bstr* pVal) override;
    HRESULT get_LineId(Platform::Bstr* pVal) override;
    HRESULT get_CurrentOwner(Platform::Bstr* pVal) override;
    HRESULT _GetLineInfo(std::int32_t lFlags, LmLineInfo* pInfo) override;

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    HRESULT GetField(Platform::Bstr LmLineInfo::*field, Platform::Bstr* pVal);

    CModuleLock m_moduleLock;
    const Platform::GUID m_identity;
    LmLineInfo m_info;
};

class CLmTerminal final
    : public Platform::ComObject<CLmTerminal, Platform::DispatchImpl<ILmTerminalInfo>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<ILmTerminalInfo>>,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;
    CLmTerminal(LmTerminalFields fields, std::weak_ptr<ILocatorUserLookup> index);

    const Platform::GUID& Identity() const noexcept { return m_identity; }
    LmTerminalFields Fields() const;
    // Takes the four record fields of fresh; the list of users stays.
    void UpdateFrom(const CLmTerminal& fresh);
    // Replaces the list of users (read again when a commit moves users).
    void SetUserIds(std::vector<Platform::Bstr> userIds);

    // ILmTerminalInfo
    HRESULT get_Kind(LM_TERMINALKIND* pVal) override;
    HRESULT get_DialableNumber(Platform::Bstr* pVal) override;
    HRESULT get_Description(Platform::Bstr* pVal) override;
    HRESULT get_Owner(Platform::Bstr* pVal) override;
    HRESULT get_LoggedOnUsers(ILmUsers** pVal) override;
    HRESULT EnumerateLoggedOnUsers(IEnumLmUser** ppEnum) override;
    HRESULT get_WorkstationAliases(Platform::Bstr* pVal) override;
    HRESULT _GetTerminalInfo(std::int32_t lFlags, LmTerminalInfo* pInfo) override;

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    HRESULT GetField(Platform::Bstr LmTerminalInfo::*field, Platform::Bstr* pVal);
    void CollectUsers(LocatorListBuilder<ILmUserInfo>& users);

    CModuleLock m_moduleLock;
    const Platform::GUID m_identity;
    LmTerminalInfo m_info;
    std::vector<Platform::Bstr> m_userIds;
    const std::weak_ptr<ILocatorUserLookup> m_index;
};

// The user's own telephone: everything it answers comes from its user, which it does not
// keep alive (the user owns it); once the user is gone it answers as for a missing user.
class CLmStaticTerminal final
    : public Platform::ComObject<CLmStaticTerminal, Platform::DispatchImpl<ILmTerminalInfo>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<ILmTerminalInfo>>,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;
    explicit CLmStaticTerminal(CLmUser* user) : m_user(user) {}

    // ILmTerminalInfo
    HRESULT get_Kind(LM_TERMINALKIND* pVal) override;
    HRESULT get_DialableNumber(Platform::Bstr* pVal) override;
    HRESULT get_Description(Platform::Bstr* pVal) override;
    HRESULT get_Owner(Platform::Bstr* pVal) override;
    HRESULT get_LoggedOnUsers(ILmUsers** pVal) override;
    HRESULT EnumerateLoggedOnUsers(IEnumLmUser** ppEnum) override;
    HRESULT get_WorkstationAliases(Platform::Bstr* pVal) override;
    HRESULT _GetTerminalInfo(std::int32_t lFlags, LmTerminalInfo* pInfo) override;

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    friend class CLmUser;
    HRESULT Forward(HRESULT (CLmUser::*getter)(Platform::Bstr*), Platform::Bstr* pVal);
    void CollectUser(LocatorListBuilder<ILmUserInfo>& users);

    CModuleLock m_moduleLock;
    CLmUser* m_user; // not counted; cleared under the lock when the user goes
};

} // namespace KELvo::Locus
