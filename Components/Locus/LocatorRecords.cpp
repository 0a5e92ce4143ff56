/*
 * Implements the COM records that clients hold: users, lines, terminals, and the static terminal
 * that a user record creates for itself. A record stores its own fields but only ids or numbers of
 * other records, which it resolves through a weak reference to the index at the time of the call.
 * One recursive mutex guards them all, because getters call other getters while holding it.
 * Refreshing copies new values into the existing object, so pointers that clients already hold
 * show the new state. A method checks its out pointer first; where nothing is found, single-object
 * getters answer S_FALSE, a success code.
 */
#include "Components/Locus/LocatorRecords.h"

#include "Platform/Com/ErrorInfo.h"

#include <new>

namespace KELvo::Locus {

using Platform::Bstr;
using Platform::ComBoundary;
using Platform::ComPtr;
using Platform::E_INVALIDARG;
using Platform::S_FALSE;
using Platform::S_OK;

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// A method body run under the locator's lock, with allocation failures turned into
// E_OUTOFMEMORY and any thrown error into its HRESULT with error information.
template <class F>
HRESULT Locked(F&& body) noexcept
{
    // The guard sits inside the boundary, so an exception unwinds it and frees the lock before
    // ComBoundary makes an HRESULT of the error.
    return ComBoundary([&] {
        Guard lock(LocatorLock());
        return body();
    });
}

template <class Itf, class Record>
HRESULT Give(const ComPtr<Record>& record, Itf** out)
{
    // S_FALSE passes a FAILED test, so a caller that needs the object has to compare with S_OK or
    // look at the pointer. The out value stays as the caller set it, which is null in the methods
    // below.
    if (!record) return S_FALSE;
    *out = static_cast<Itf*>(record.Get());
    (*out)->AddRef();
    return S_OK;
}

} // namespace

std::recursive_mutex& LocatorLock() noexcept
{
    // Never destroyed: a record a client keeps in a static object is released after the
    // module's statics are gone and still takes the lock. It lives in the module's own
    // storage rather than on the heap: a module that is unloaded (no object of it left)
    // takes it along instead of leaving it behind unreachable.
    alignas(std::recursive_mutex) static unsigned char storage[sizeof(std::recursive_mutex)];
    // The language runs this initialiser once, even when several threads arrive first together.
    // Since the static is a plain pointer, no destructor of the mutex is registered for exit.
    static auto* lock = new (storage) std::recursive_mutex;
    return *lock;
}

bool IsVirtualLineKind(LM_LINEKIND kind) noexcept
{
    // Decides by exclusion: LMLK_PARK_LINE gives true because it is not among the four named here.
    // A kind added to the enumeration therefore counts as virtual until it is listed.
    return kind != LMLK_UNKNOWN && kind != LMLK_INTERNAL_LINE && kind != LMLK_PROXY_LINE && kind != LMLK_STUB_LINE;
}

// The index is passed as a weak pointer so that a record held by a client does not keep the whole
// index alive.
ComPtr<CLmUser> MakeUser(LmUserFields fields, std::weak_ptr<ILocatorAddressLookup> index)
{
    return CLmUser::Make(std::move(fields), std::move(index));
}

ComPtr<CLmLine> MakeLine(LmLineFields fields) { return CLmLine::Make(std::move(fields)); }

ComPtr<CLmTerminal> MakeTerminal(LmTerminalFields fields, std::weak_ptr<ILocatorUserLookup> index)
{
    return CLmTerminal::Make(std::move(fields), std::move(index));
}

// ---- User ---------------------------------------------------------------------------------

CLmUser::CLmUser(LmUserFields fields, std::weak_ptr<ILocatorAddressLookup> index)
    : m_identity(fields.identity), m_info(std::move(fields.info)), m_accessRights(std::move(fields.accessRights)),
      m_index(std::move(index))
{
    // The user id is the one name of the user: the other two fields only repeat it.
    m_info.strAdGuid = m_info.strUserId;
    // Set here whatever the caller filled in, so the three ids agree in every record. UpdateFrom
    // keeps this true, as it copies from a record that went through this constructor.
    m_info.strSID = m_info.strUserId;
    // The terminal gets a plain back-pointer while the user holds a counted reference to the
    // terminal. A counted reference in both directions would be a cycle, and neither object would
    // ever be freed.
    m_staticTerminal = CLmStaticTerminal::Make(this);
}

CLmUser::~CLmUser()
{
    Guard lock(LocatorLock());
    // A client may keep the static terminal longer than the user. With the pointer cleared, its
    // methods take their branch for a missing user instead of reaching into a destroyed object.
    m_staticTerminal->m_user = nullptr;
}

Platform::ULONG CLmUser::Release()
{
    // The last release and the static terminal losing its user happen under the lock, so
    // the terminal never hands out a user whose count has already reached zero.
    Guard lock(LocatorLock());
    // On the last release the destructor runs inside this call and takes the lock a second time,
    // which the recursive mutex allows. The guard lives on the stack and the mutex outside the
    // object, so unlocking afterwards touches no freed memory.
    return ComObject::Release();
}

LmUserFields CLmUser::Fields() const
{
    Guard lock(LocatorLock());
    // Copied under one hold of the lock, so the info and the access rights come from the same
    // refresh.
    return LmUserFields{m_identity, m_info, m_accessRights};
}

// Takes over the values but keeps the identity, the index link and the static terminal, so
// interface pointers given out earlier remain valid. One lock covers both records, so no locking
// order between them has to be kept.
void CLmUser::UpdateFrom(const CLmUser& fresh)
{
    Guard lock(LocatorLock());
    if (&fresh == this) return;
    m_info = fresh.m_info;
    m_accessRights = fresh.m_accessRights;
}

bool CLmUser::WorksAtStaticTerminal() const
{
    Guard lock(LocatorLock());
    // LM_TERMINAL_STATIC is true even with a terminal address stored. LM_TERMINAL_BOTH depends on
    // that address: empty gives true, "204" gives false. LM_TERMINAL_DYNAMIC is false either way.
    return m_info.nTerminalType == LM_TERMINAL_STATIC ||
           (m_info.nTerminalType == LM_TERMINAL_BOTH && m_info.strTerminal.Empty());
}

// Read without the lock: the constructor sets this pointer and UpdateFrom does not replace it.
Platform::ComPtr<ILmTerminalInfo> CLmUser::StaticTerminal() const { return m_staticTerminal; }

// The member pointer names the text to copy, so the text getters below share one null check and
// one locked copy.
HRESULT CLmUser::GetField(Bstr LmUserInfo::*field, Bstr* pVal)
{
    if (!pVal) return E_INVALIDARG;
    return Locked([&] {
        *pVal = m_info.*field;
        return S_OK;
    });
}

HRESULT CLmUser::get_UserId(Bstr* pVal) { return GetField(&LmUserInfo::strUserId, pVal); }
HRESULT CLmUser::get_AdGuid(Bstr* pVal) { return get_UserId(pVal); }
HRESULT CLmUser::get_DialableAddress(Bstr* pVal) { return GetField(&LmUserInfo::strDialableAddress, pVal); }
HRESULT CLmUser::get_PersonalAttendantAdmin(Bstr* pVal)
{
    return GetField(&LmUserInfo::strPersonalAttendantAdmin, pVal);
}
HRESULT CLmUser::get_VoiceMail(Bstr* pVal) { return GetField(&LmUserInfo::strVoiceMail, pVal); }
HRESULT CLmUser::get_FlashAssistant(Bstr* pVal) { return GetField(&LmUserInfo::strFlashAssistant, pVal); }
HRESULT CLmUser::get_DialAssistant(Bstr* pVal) { return GetField(&LmUserInfo::strDialAssistant, pVal); }
HRESULT CLmUser::get_CallWaitingAssistant(Bstr* pVal) { return GetField(&LmUserInfo::strCallWaitingAssistant, pVal); }
HRESULT CLmUser::get_Mailbox(Bstr* pVal) { return GetField(&LmUserInfo::strMailbox, pVal); }
HRESULT CLmUser::get_DisplayName(Bstr* pVal) { return GetField(&LmUserInfo::strDisplayName, pVal); }
HRESULT CLmUser::get_LogonName(Bstr* pVal) { return GetField(&LmUserInfo::strLogonName, pVal); }
HRESULT CLmUser::get_SID(Bstr* pVal) { return GetField(&LmUserInfo::strSID, pVal); }

HRESULT CLmUser::get_TerminalType(LM_USER_TERMINAL_TYPES* pVal)
{
    if (!pVal) return E_INVALIDARG;
    return Locked([&] {
        *pVal = m_info.nTerminalType;
        return S_OK;
    });
}

// Tells three cases apart: a right listed as granted gives S_OK and VARIANT_TRUE, one listed as
// refused gives S_OK and VARIANT_FALSE, and an unlisted one gives S_FALSE and VARIANT_FALSE. As
// the value is set to false before the search, an error also reads as not granted.
HRESULT CLmUser::get_AccessRight(const Bstr& bstrAccessRight, Platform::VARIANT_BOOL* pVal)
{
    if (!pVal) return E_INVALIDARG;
    *pVal = Platform::VARIANT_FALSE;
    return Locked([&] {
        // Exact names: a right written in another case is a different right.
        auto found = m_accessRights.find(std::u16string(bstrAccessRight.View()));
        if (found == m_accessRights.end()) return S_FALSE;
        *pVal = found->second ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
        return S_OK;
    });
}

// Reads m_info without locking, so the caller must hold the lock, as both callers do through
// Locked. If the index is gone, nothing is added and the list stays empty.
void CLmUser::CollectVirtualLines(LocatorListBuilder<ILmLineInfo>& lines)
{
    if (auto index = m_index.lock()) index->CollectOwnedLines(m_info.strUserId, lines);
}

HRESULT CLmUser::get_VirtualLines(ILmLines** pVal)
{
    if (!pVal) return E_INVALIDARG;
    *pVal = nullptr;
    return Locked([&] {
        LocatorListBuilder<ILmLineInfo> lines;
        CollectVirtualLines(lines);
        return lines.MakeCollection(pVal);
    });
}

HRESULT CLmUser::EnumerateVirtualLines(IEnumLmLine** ppEnum)
{
    if (!ppEnum) return E_INVALIDARG;
    *ppEnum = nullptr;
    return Locked([&] {
        LocatorListBuilder<ILmLineInfo> lines;
        CollectVirtualLines(lines);
        return lines.MakeEnumerator(ppEnum);
    });
}

HRESULT CLmUser::_GetUserInfo(std::int32_t lFlags, LmUserInfo* pInfo)
{
    if (!pInfo) return E_INVALIDARG;
    struct Field {
        std::uint32_t flag;
        Bstr LmUserInfo::*member;
    };
    // Pairs a request flag with the text it copies. A text field missing from this table would
    // never be filled, whatever flags the caller passes.
    static constexpr Field kFields[] = {
        {LM_UI_UserId, &LmUserInfo::strUserId},
        {LM_UI_AdGuid, &LmUserInfo::strAdGuid},
        {LM_UI_LogonName, &LmUserInfo::strLogonName},
        {LM_UI_DialableAddress, &LmUserInfo::strDialableAddress},
        {LM_UI_PersonalAttendantAdmin, &LmUserInfo::strPersonalAttendantAdmin},
        {LM_UI_VoiceMail, &LmUserInfo::strVoiceMail},
        {LM_UI_FlashAssistant, &LmUserInfo::strFlashAssistant},
        {LM_UI_DialAssistant, &LmUserInfo::strDialAssistant},
        {LM_UI_CallWaitingAssistant, &LmUserInfo::strCallWaitingAssistant},
        {LM_UI_Mailbox, &LmUserInfo::strMailbox},
        {LM_UI_DisplayName, &LmUserInfo::strDisplayName},
        {LM_UI_SID, &LmUserInfo::strSID},
        {LM_UI_Stub, &LmUserInfo::strStub},
        {LM_UI_Proxy, &LmUserInfo::strProxy},
        {LM_UI_Terminal, &LmUserInfo::strTerminal},
    };
    const auto flags = static_cast<std::uint32_t>(lFlags);
    return Locked([&] {
        // Built aside and then moved in, so a failure leaves the caller's record as it was.
        LmUserInfo out = *pInfo;
        // Fields not asked for keep the caller's values: with LM_UI_UserId | LM_UI_Mailbox, two
        // texts change and the others stay as they came in.
        for (const Field& f : kFields)
            if (flags & f.flag) out.*f.member = m_info.*f.member;
        // Handled apart from the table because it is an enumeration value and the table's member
        // pointers are to Bstr.
        if (flags & LM_UI_TerminalType) out.nTerminalType = m_info.nTerminalType;
        *pInfo = std::move(out);
        return S_OK;
    });
}

HRESULT CLmUser::FindLine(Bstr LmUserInfo::*number, ILmLineInfo** pVal)
{
    if (!pVal) return E_INVALIDARG;
    *pVal = nullptr;
    return Locked([&] {
        ComPtr<CLmLine> line;
        auto index = m_index.lock();
        // The number is looked up anew on each call, so the answer follows changes in the index.
        // An empty number means the user has no such line; it is not searched for, and Give then
        // answers S_FALSE.
        if (index && !(m_info.*number).Empty()) index->FindLineByNumber(m_info.*number, &line);
        return Give(line, pVal);
    });
}

HRESULT CLmUser::get_ProxyLine(ILmLineInfo** pVal) { return FindLine(&LmUserInfo::strProxy, pVal); }
HRESULT CLmUser::get_StubLine(ILmLineInfo** pVal) { return FindLine(&LmUserInfo::strStub, pVal); }

HRESULT CLmUser::get_Terminal(ILmTerminalInfo** pVal)
{
    if (!pVal) return E_INVALIDARG;
    *pVal = nullptr;
    return Locked([&] {
        // The static terminal takes precedence over a stored address: a user of type
        // LM_TERMINAL_STATIC with strTerminal "204" still gets the static one. A user of type
        // LM_TERMINAL_DYNAMIC without an address gets S_FALSE.
        if (WorksAtStaticTerminal()) return Give(m_staticTerminal, pVal);
        ComPtr<CLmTerminal> terminal;
        auto index = m_index.lock();
        if (index && !m_info.strTerminal.Empty()) index->FindTerminalByNumber(m_info.strTerminal, &terminal);
        return Give(terminal, pVal);
    });
}

HRESULT CLmUser::get_CurrentPhoneset(ILmLineInfo** pVal)
{
    if (!pVal) return E_INVALIDARG;
    *pVal = nullptr;
    return Locked([&] {
        // The proxy line is the phone set only while the user has a terminal to use it at.
        ComPtr<ILmTerminalInfo> terminal;
        // Compared with S_OK because S_FALSE, meaning no terminal, would pass a success test. The
        // static terminal counts as a terminal too. The result of get_ProxyLine can be dropped,
        // since the pointer itself shows whether a line was found.
        if (get_Terminal(terminal.Put()) == S_OK) (void)get_ProxyLine(pVal);
        return *pVal ? S_OK : S_FALSE;
    });
}

HRESULT CLmUser::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    // COM clients ask this before they trust the thread's error information, which the methods run
    // through Locked may set.
    return riid == IID_ILmUserInfo || riid == Platform::IID_IDispatch ? S_OK : S_FALSE;
}

// ---- Line ---------------------------------------------------------------------------------

CLmLine::CLmLine(LmLineFields fields) : m_identity(fields.identity), m_info(std::move(fields.info)) {}

LmLineFields CLmLine::Fields() const
{
    Guard lock(LocatorLock());
    return LmLineFields{m_identity, m_info};
}

void CLmLine::UpdateFrom(const CLmLine& fresh)
{
    Guard lock(LocatorLock());
    // Identity stays as it is; copying a record onto itself is skipped.
    if (&fresh != this) m_info = fresh.m_info;
}

HRESULT CLmLine::GetField(Bstr LmLineInfo::*field, Bstr* pVal)
{
    if (!pVal) return E_INVALIDARG;
    return Locked([&] {
        *pVal = m_info.*field;
        return S_OK;
    });
}

HRESULT CLmLine::get_Kind(LM_LINEKIND* pVal)
{
    if (!pVal) return E_INVALIDARG;
    return Locked([&] {
        *pVal = m_info.Kind;
        return S_OK;
    });
}
HRESULT CLmLine::get_DialableNumber(Bstr* pVal) { return GetField(&LmLineInfo::strDialableNumber, pVal); }
HRESULT CLmLine::get_Description(Bstr* pVal) { return GetField(&LmLineInfo::strDescription, pVal); }
HRESULT CLmLine::get_LineId(Bstr* pVal) { return GetField(&LmLineInfo::strLineId, pVal); }
// Gives the owner's user id, not the user; it is a null string when the loader found no owner it
// could read.
HRESULT CLmLine::get_CurrentOwner(Bstr* pVal) { return GetField(&LmLineInfo::strCurrentOwner, pVal); }

HRESULT CLmLine::_GetLineInfo(std::int32_t lFlags, LmLineInfo* pInfo)
{
    if (!pInfo) return E_INVALIDARG;
    const auto flags = static_cast<std::uint32_t>(lFlags);
    return Locked([&] {
        LmLineInfo out = *pInfo;
        // The kind is written without a flag, so lFlags of 0 still fills it and leaves the four
        // texts as the caller had them.
        out.Kind = m_info.Kind;
        if (flags & LM_LI_DialableNumber) out.strDialableNumber = m_info.strDialableNumber;
        if (flags & LM_LI_Description) out.strDescription = m_info.strDescription;
        if (flags & LM_LI_LineId) out.strLineId = m_info.strLineId;
        if (flags & LM_LI_CurrentOwner) out.strCurrentOwner = m_info.strCurrentOwner;
        *pInfo = std::move(out);
        return S_OK;
    });
}

HRESULT CLmLine::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_ILmLineInfo || riid == Platform::IID_IDispatch ? S_OK : S_FALSE;
}

// ---- Terminal -----------------------------------------------------------------------------

CLmTerminal::CLmTerminal(LmTerminalFields fields, std::weak_ptr<ILocatorUserLookup> index)
    : m_identity(fields.identity), m_info(std::move(fields.info)), m_userIds(std::move(fields.userIds)),
      m_index(std::move(index))
{
    // Overrides whatever kind the fields carried. This lets get_Kind answer with a constant,
    // without taking the lock.
    m_info.Kind = LMTK_INTERNAL_TERMINAL;
}

LmTerminalFields CLmTerminal::Fields() const
{
    Guard lock(LocatorLock());
    return LmTerminalFields{m_identity, m_info, m_userIds};
}

void CLmTerminal::UpdateFrom(const CLmTerminal& fresh)
{
    Guard lock(LocatorLock());
    // The user ids are not copied: they change through SetUserIds alone, so refreshing the list of
    // logged-on users takes that call as well.
    if (&fresh != this) m_info = fresh.m_info;
}

void CLmTerminal::SetUserIds(std::vector<Bstr> userIds)
{
    Guard lock(LocatorLock());
    // The order of the ids matters, because get_Owner picks the last one that is still known.
    m_userIds = std::move(userIds);
}

HRESULT CLmTerminal::GetField(Bstr LmTerminalInfo::*field, Bstr* pVal)
{
    if (!pVal) return E_INVALIDARG;
    return Locked([&] {
        *pVal = m_info.*field;
        return S_OK;
    });
}

HRESULT CLmTerminal::get_Kind(LM_TERMINALKIND* pVal)
{
    if (!pVal) return E_INVALIDARG;
    *pVal = LMTK_INTERNAL_TERMINAL;
    return S_OK;
}
HRESULT CLmTerminal::get_DialableNumber(Bstr* pVal) { return GetField(&LmTerminalInfo::strDialableNumber, pVal); }
HRESULT CLmTerminal::get_Description(Bstr* pVal) { return GetField(&LmTerminalInfo::strDescription, pVal); }
HRESULT CLmTerminal::get_WorkstationAliases(Bstr* pVal)
{
    return GetField(&LmTerminalInfo::strWorkstationAliases, pVal);
}

// Turns the stored ids into user records in their stored order, skipping an id the index does not
// know. The size given to Expect is thus an upper limit: three ids with one unknown yield two
// users. The caller must hold the lock.
void CLmTerminal::CollectUsers(LocatorListBuilder<ILmUserInfo>& users)
{
    auto index = m_index.lock();
    if (!index) return;
    users.Expect(m_userIds.size());
    for (const Bstr& id : m_userIds) {
        ComPtr<CLmUser> user;
        if (index->FindUserById(id, &user)) users.Add(user.Get());
    }
}

HRESULT CLmTerminal::get_LoggedOnUsers(ILmUsers** pVal)
{
    if (!pVal) return E_INVALIDARG;
    *pVal = nullptr;
    return Locked([&] {
        LocatorListBuilder<ILmUserInfo> users;
        CollectUsers(users);
        return users.MakeCollection(pVal);
    });
}

HRESULT CLmTerminal::EnumerateLoggedOnUsers(IEnumLmUser** ppEnum)
{
    if (!ppEnum) return E_INVALIDARG;
    *ppEnum = nullptr;
    return Locked([&] {
        LocatorListBuilder<ILmUserInfo> users;
        CollectUsers(users);
        return users.MakeEnumerator(ppEnum);
    });
}

HRESULT CLmTerminal::get_Owner(Bstr* pVal)
{
    if (!pVal) return E_INVALIDARG;
    *pVal = Bstr();
    return Locked([&] {
        // The user who came last in the configuration's list and is still known.
        ComPtr<ILmUsers> users;
        if (HRESULT hr = get_LoggedOnUsers(users.Put()); Platform::FAILED(hr)) return hr;
        std::int32_t count = 0;
        if (HRESULT hr = users->get_Count(&count); Platform::FAILED(hr)) return hr;
        // No known user is left: the result is S_FALSE and the owner remains the null string set
        // above.
        if (count == 0) return S_FALSE;
        ComPtr<ILmUserInfo> last;
        // With ids A, B and C, of which C is no longer in the index, the count is 2 and item 1 is
        // B.
        if (HRESULT hr = users->get_Item(count - 1, last.Put()); Platform::FAILED(hr)) return hr;
        return last->get_UserId(pVal);
    });
}

HRESULT CLmTerminal::_GetTerminalInfo(std::int32_t lFlags, LmTerminalInfo* pInfo)
{
    if (!pInfo) return E_INVALIDARG;
    const auto flags = static_cast<std::uint32_t>(lFlags);
    return Locked([&] {
        LmTerminalInfo out = *pInfo;
        // Written whatever the flags are, as for a line's kind; the three texts depend on their
        // flags.
        out.Kind = LMTK_INTERNAL_TERMINAL;
        if (flags & LM_TI_DialableNumber) out.strDialableNumber = m_info.strDialableNumber;
        if (flags & LM_TI_Description) out.strDescription = m_info.strDescription;
        if (flags & LM_TI_WorkstationAliases) out.strWorkstationAliases = m_info.strWorkstationAliases;
        *pInfo = std::move(out);
        return S_OK;
    });
}

HRESULT CLmTerminal::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_ILmTerminalInfo || riid == Platform::IID_IDispatch ? S_OK : S_FALSE;
}

// ---- Static terminal ----------------------------------------------------------------------

HRESULT CLmStaticTerminal::get_Kind(LM_TERMINALKIND* pVal)
{
    if (!pVal) return E_INVALIDARG;
    *pVal = LMTK_EXTERNAL_TERMINAL;
    return S_OK;
}

HRESULT CLmStaticTerminal::Forward(HRESULT (CLmUser::*getter)(Bstr*), Bstr* pVal)
{
    if (!pVal) return E_INVALIDARG;
    *pVal = Bstr();
    // The test of m_user and the call share one hold of the lock. The user's last release needs
    // the same lock, so the user cannot disappear between the two.
    return Locked([&] { return m_user ? (m_user->*getter)(pVal) : S_FALSE; });
}

// The telephone has no data of its own: its number, description and owner are the user's address,
// display name and id, read at the time of the call, so a refreshed user shows here at once.
HRESULT CLmStaticTerminal::get_DialableNumber(Bstr* pVal) { return Forward(&CLmUser::get_DialableAddress, pVal); }
HRESULT CLmStaticTerminal::get_Description(Bstr* pVal) { return Forward(&CLmUser::get_DisplayName, pVal); }
HRESULT CLmStaticTerminal::get_Owner(Bstr* pVal) { return Forward(&CLmUser::get_UserId, pVal); }

HRESULT CLmStaticTerminal::get_WorkstationAliases(Bstr* pVal)
{
    if (!pVal) return E_INVALIDARG;
    *pVal = Bstr();
    // This terminal has no workstation, so the null string is a regular answer with S_OK and does
    // not depend on the user.
    return S_OK;
}

void CLmStaticTerminal::CollectUser(LocatorListBuilder<ILmUserInfo>& users)
{
    // The user is listed only while working here. One of type LM_TERMINAL_BOTH drops out once a
    // terminal address is stored, although get_Owner goes on naming that user. The caller must
    // hold the lock.
    if (m_user && m_user->WorksAtStaticTerminal()) users.Add(m_user);
}

HRESULT CLmStaticTerminal::get_LoggedOnUsers(ILmUsers** pVal)
{
    if (!pVal) return E_INVALIDARG;
    *pVal = nullptr;
    return Locked([&] {
        LocatorListBuilder<ILmUserInfo> users;
        CollectUser(users);
        // Built while the lock is still held, so the user just gathered cannot be destroyed before
        // the collection exists.
        return users.MakeCollection(pVal);
    });
}

HRESULT CLmStaticTerminal::EnumerateLoggedOnUsers(IEnumLmUser** ppEnum)
{
    if (!ppEnum) return E_INVALIDARG;
    *ppEnum = nullptr;
    return Locked([&] {
        LocatorListBuilder<ILmUserInfo> users;
        CollectUser(users);
        return users.MakeEnumerator(ppEnum);
    });
}

HRESULT CLmStaticTerminal::_GetTerminalInfo(std::int32_t /*lFlags*/, LmTerminalInfo* pInfo)
{
    if (!pInfo) return E_INVALIDARG;
    return Locked([&] {
        // Every field the telephone has is written, whatever the flags ask for.
        LmTerminalInfo out = *pInfo;
        out.Kind = LMTK_EXTERNAL_TERMINAL;
        out.strWorkstationAliases = Bstr();
        // Stays S_FALSE when the user is gone. The kind and the null aliases are then still
        // written, while the number and description keep the caller's values.
        HRESULT hr = S_FALSE;
        if (m_user) {
            // A failure here or in the next getter returns before the copy is moved out, so the
            // caller's structure is unchanged.
            if (hr = m_user->get_DialableAddress(&out.strDialableNumber); Platform::FAILED(hr)) return hr;
            if (hr = m_user->get_DisplayName(&out.strDescription); Platform::FAILED(hr)) return hr;
        }
        *pInfo = std::move(out);
        return hr;
    });
}

HRESULT CLmStaticTerminal::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_ILmTerminalInfo || riid == Platform::IID_IDispatch ? S_OK : S_FALSE;
}

} // namespace KELvo::Locus
