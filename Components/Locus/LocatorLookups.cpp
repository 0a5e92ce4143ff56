/*
 * Answers the locator's queries by finding records in the index under the shared lock and handing
 * them out as counted interface pointers. The simple look-ups are generated by one macro; the
 * owner queries chain two of them, from a line to its owner's id and from that id to the user. The
 * record forms find the record first and let it fill the caller's structure itself. Lists are
 * gathered under the lock and turned into a collection or enumerator after it is released.
 */
#include "Components/Locus/LocatorLookups.h"

#include <mutex>

namespace KELvo::Locus {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::E_INVALIDARG;
using Platform::S_OK;

namespace {

// Hands a found record out with its reference, or reports it missing.
template <class Interface, class Record>
HRESULT Give(ComPtr<Record> record, Interface** out)
{
    // A missing record is an error code here, whereas Give in LocatorRecords.cpp answers S_FALSE.
    // The out pointer is not written, so the caller has to null it beforehand.
    if (!record) return static_cast<HRESULT>(LME_OBJECT_NOT_FOUND);
    *out = static_cast<Interface*>(record.Get());
    (*out)->AddRef();
    return S_OK;
}

} // namespace

// Find is the index method that does the search; its result type tells Give which record class to
// cast from. The return value is computed before the guard is destroyed, so AddRef still happens
// under the lock.
#define KELVO_LOCATOR_LOOKUP(Name, Interface, Find)                                                   \
    HRESULT LocatorLookups::Name(const Bstr& key, Interface** out)                                  \
    {                                                                                               \
        if (!out) return E_INVALIDARG;                                                              \
        *out = nullptr;                                                                             \
        std::lock_guard lock(LocatorLock());                                                        \
        return Give(index_.Find(key), out);                                                         \
    }

KELVO_LOCATOR_LOOKUP(UserInfo, ILmUserInfo, FindUserById)
KELVO_LOCATOR_LOOKUP(LineInfo, ILmLineInfo, FindLineById)
KELVO_LOCATOR_LOOKUP(UserInfoByLogonName, ILmUserInfo, FindUserByLogonName)
KELVO_LOCATOR_LOOKUP(LineInfoByNumber, ILmLineInfo, FindLineByNumber)
KELVO_LOCATOR_LOOKUP(TerminalInfoByWorkstation, ILmTerminalInfo, FindTerminalByWorkstation)
KELVO_LOCATOR_LOOKUP(TerminalInfoByNumber, ILmTerminalInfo, FindTerminalByNumber)
#undef KELVO_LOCATOR_LOOKUP

HRESULT LocatorLookups::OwnerOf(HRESULT (LocatorLookups::*find)(const Bstr&, ILmLineInfo**), const Bstr& key,
                                ILmUserInfo** out)
{
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    // The whole chain under one hold of the lock, so the owner belongs to the line found.
    std::lock_guard lock(LocatorLock());
    ComPtr<ILmLineInfo> line;
    // The look-up called through find takes the lock again, as does UserInfo below; this works
    // because LocatorLock is a recursive mutex.
    if (HRESULT hr = (this->*find)(key, line.Put()); Platform::FAILED(hr)) return hr;
    Bstr owner;
    if (HRESULT hr = line->get_CurrentOwner(&owner); Platform::FAILED(hr)) return hr;
    // An owner id that finds no user gives LME_OBJECT_NOT_FOUND, the same code as a line that was
    // not found, so the result does not tell which step came up empty.
    return UserInfo(owner, out);
}

HRESULT LocatorLookups::OwnerInfo(const Bstr& lineId, ILmUserInfo** out)
{
    return OwnerOf(&LocatorLookups::LineInfo, lineId, out);
}

HRESULT LocatorLookups::OwnerInfoByNumber(const Bstr& number, ILmUserInfo** out)
{
    return OwnerOf(&LocatorLookups::LineInfoByNumber, number, out);
}

HRESULT LocatorLookups::GetUserInfo(const Bstr& userId, std::int32_t flags, LmUserInfo* out)
{
    if (!out) return E_INVALIDARG;
    ComPtr<ILmUserInfo> user;
    // When the look-up fails, the caller's structure is left untouched. When it succeeds, the
    // ComPtr keeps the record alive after the lock is released, and _GetUserInfo takes the lock
    // again for its copy.
    if (HRESULT hr = UserInfo(userId, user.Put()); Platform::FAILED(hr)) return hr;
    return user->_GetUserInfo(flags, out);
}

HRESULT LocatorLookups::GetLineInfo(const Bstr& lineId, std::int32_t flags, LmLineInfo* out)
{
    if (!out) return E_INVALIDARG;
    ComPtr<ILmLineInfo> line;
    if (HRESULT hr = LineInfo(lineId, line.Put()); Platform::FAILED(hr)) return hr;
    return line->_GetLineInfo(flags, out);
}

HRESULT LocatorLookups::GetOwnerInfo(const Bstr& lineId, std::int32_t flags, LmUserInfo* out)
{
    if (!out) return E_INVALIDARG;
    ComPtr<ILmLineInfo> line;
    if (HRESULT hr = LineInfo(lineId, line.Put()); Platform::FAILED(hr)) return hr;
    Bstr owner;
    if (HRESULT hr = line->get_CurrentOwner(&owner); Platform::FAILED(hr)) return hr;
    // Goes on by the owner's id, so flags select fields of the user and not of the line.
    return GetUserInfo(owner, flags, out);
}

HRESULT LocatorLookups::GetTerminalInfo(const Bstr& number, std::int32_t flags, LmTerminalInfo* out)
{
    if (!out) return E_INVALIDARG;
    ComPtr<ILmTerminalInfo> terminal;
    if (HRESULT hr = TerminalInfoByNumber(number, terminal.Put()); Platform::FAILED(hr)) return hr;
    return terminal->_GetTerminalInfo(flags, out);
}

HRESULT LocatorLookups::Users(ILmUsers** out)
{
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    LocatorListBuilder<ILmUserInfo> users;
    {
        // The inner block ends the hold on the lock before MakeCollection runs, so creating the
        // COM object does not keep other threads from the index.
        std::lock_guard lock(LocatorLock());
        index_.CollectUsers(users);
    }
    return users.MakeCollection(out);
}

HRESULT LocatorLookups::EnumerateUsers(IEnumLmUser** out)
{
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    LocatorListBuilder<ILmUserInfo> users;
    {
        std::lock_guard lock(LocatorLock());
        index_.CollectUsers(users);
    }
    return users.MakeEnumerator(out);
}

HRESULT LocatorLookups::Terminals(ILmTerminals** out)
{
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    LocatorListBuilder<ILmTerminalInfo> terminals;
    {
        std::lock_guard lock(LocatorLock());
        index_.CollectTerminals(terminals);
    }
    return terminals.MakeCollection(out);
}

HRESULT LocatorLookups::EnumerateTerminals(IEnumLmTerminal** out)
{
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    LocatorListBuilder<ILmTerminalInfo> terminals;
    {
        std::lock_guard lock(LocatorLock());
        index_.CollectTerminals(terminals);
    }
    return terminals.MakeEnumerator(out);
}

} // namespace KELvo::Locus
