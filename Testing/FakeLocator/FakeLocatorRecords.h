// The fake locator's records (users with their own telephones, lines, terminals) and the
// lists and enumerators it hands them out in. Records are live: the fake changes them in
// place; lists are taken when they are made.
#pragma once
#include "Testing/FakeLocator/FakeLocatorState.h"

#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Enum.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/SnapshotEnum.h"

#include <memory>
#include <mutex>

namespace Testing::FakeLocatorParts {

using State = FakeLocator::State;

// ---- Lists ---------------------------------------------------------------------------

template <class I>
void HoldItem(I* const& item)
{
    // The lists hold plain pointers, and copying one of those counts nothing, so the reference has
    // to be added by hand.
    item->AddRef();
}

// Shared and const: collections and enumerators may use one list together because nobody can
// change it after it is made.
template <class I>
using Items = std::shared_ptr<const std::vector<I*>>;

// A list of held records, released when the last collection or enumerator over it goes.
template <class I, class T>
Items<I> MakeItems(const std::vector<ComPtr<T>>& records)
{
    // The list owns one reference for each pointer in it, taken here and given back by the deleter
    // below. Code that copies a pointer out of the list must take a reference of its own.
    auto* list = new std::vector<I*>();
    for (const ComPtr<T>& r : records) {
        I* item = static_cast<I*>(r.Get());
        item->AddRef();
        list->push_back(item);
    }
    return Items<I>(list, [](const std::vector<I*>* l) {
        for (I* item : *l) item->Release();
        delete l;
    });
}

template <class IEnum, class I>
using CEnum = Platform::Detail::SnapshotEnum<IEnum, I*, &HoldItem<I>>;

template <class ICollection, class I>
class CCollection final
    : public Platform::ComObject<CCollection<ICollection, I>, Platform::DispatchImpl<ICollection>,
                                 Platform::Via<Platform::IDispatch, ICollection>> {
public:
    static constexpr bool aggregatable = false;
    explicit CCollection(Items<I> items) : items_(std::move(items)) {}

    HRESULT get_Count(std::int32_t* count) override
    {
        if (!count) return Platform::E_POINTER;
        *count = static_cast<std::int32_t>(items_->size());
        return S_OK;
    }
    HRESULT get_Item(std::int32_t index, I** item) override
    {
        if (!item) return Platform::E_POINTER;
        // Indexes start at 0: with three items 0 to 2 are valid and 3 gives E_INVALIDARG. The
        // negative case is tested first, because the cast would turn -1 into a huge number. On a
        // bad index *item is not written.
        if (index < 0 || static_cast<std::size_t>(index) >= items_->size()) return Platform::E_INVALIDARG;
        *item = (*items_)[static_cast<std::size_t>(index)];
        (*item)->AddRef();
        return S_OK;
    }
    HRESULT get__NewEnum(IUnknown** unknown) override
    {
        if (!unknown) return Platform::E_POINTER;
        std::vector<Platform::Variant> elements;
        // Built from the same list that get_Item reads, so both show the same records in the same
        // order.
        for (I* item : *items_) elements.emplace_back(static_cast<Platform::IDispatch*>(item));
        *unknown = ComPtr<IUnknown>(Platform::MakeEnumVariant(std::move(elements))).Detach();
        return S_OK;
    }

private:
    const Items<I> items_;
};

using CUsers = CCollection<ILmUsers, ILmUserInfo>;
using CLines = CCollection<ILmLines, ILmLineInfo>;
using CTerminals = CCollection<ILmTerminals, ILmTerminalInfo>;

template <class Collection, class I, class T, class Out>
HRESULT GiveCollection(const std::vector<ComPtr<T>>& records, Out** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = Collection::Make(MakeItems<I>(records)).Detach();
    return S_OK;
}

template <class IEnum, class I, class T>
HRESULT GiveEnum(const std::vector<ComPtr<T>>& records, IEnum** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = CEnum<IEnum, I>::Make(MakeItems<I>(records), 0).Detach();
    return S_OK;
}

// Hands out a record with a reference added. The out pointer must already be checked, as it is
// written at once. For a null record it becomes null and the result is missing: S_FALSE suits an
// optional relation such as a proxy line, while the manager passes LME_OBJECT_NOT_FOUND for a
// failed search.
template <class I, class T>
HRESULT Give(const ComPtr<T>& record, I** out, HRESULT missing = S_FALSE)
{
    *out = record ? static_cast<I*>(record.Get()) : nullptr;
    if (!*out) return missing;
    (*out)->AddRef();
    return S_OK;
}

// ---- Records -------------------------------------------------------------------------

// What the three record classes share: a record of values under a lock of its own, read
// through getters that refuse a null out pointer and fail on demand.
template <class Record>
class RecordData {
public:
    RecordData(std::weak_ptr<State> state, Record values) : state_(std::move(state)), values_(std::move(values)) {}

    // Copies the whole record under the lock, so fields taken from one copy belong together. Two
    // calls may see different states; code that compares fields should take one copy.
    Record Values() const
    {
        std::lock_guard lock(mutex_);
        return values_;
    }
    void SetValues(Record values)
    {
        std::lock_guard lock(mutex_);
        values_ = std::move(values);
    }
    // Runs f on the values with the lock held, so a change of several fields is seen as one. f
    // must not call this record's other methods, since the mutex is not recursive and the thread
    // would block itself.
    template <class F>
    void Change(F&& f)
    {
        std::lock_guard lock(mutex_);
        f(values_);
    }

protected:
    // Checks the pointer first, then the failure on demand, and leaves *out untouched in both
    // cases.
    template <class V>
    HRESULT Read(std::u16string_view member, V* out, V Record::*field) const
    {
        if (!out) return Platform::E_INVALIDARG;
        // Asks the State before taking mutex_. Put and SetEventFilter lock a record while they
        // hold the State's mutex, so calling into the State with the record locked would invite
        // the opposite order and a deadlock.
        if (HRESULT hr = Failure(member); hr != S_OK) return hr;
        std::lock_guard lock(mutex_);
        *out = values_.*field;
        return S_OK;
    }
    // Without a State there is nothing left that could demand a failure, so a record that outlives
    // the fake goes on answering from its values.
    HRESULT Failure(std::u16string_view member) const
    {
        std::shared_ptr<State> state = state_.lock();
        return state ? state->ReadFailure(member) : S_OK;
    }

    const std::weak_ptr<State> state_;

private:
    mutable std::mutex mutex_;
    Record values_;
};

class CLine final : public Platform::ComObject<CLine, Platform::DispatchImpl<ILmLineInfo>,
                                               Platform::Via<Platform::IDispatch, ILmLineInfo>>,
                    public RecordData<LmLineInfo> {
public:
    static constexpr bool aggregatable = false;
    CLine(std::weak_ptr<State> state, LmLineInfo values) : RecordData(std::move(state), std::move(values)) {}

    HRESULT get_Kind(LM_LINEKIND* v) override { return Read(u"Kind", v, &LmLineInfo::Kind); }
    HRESULT get_DialableNumber(Bstr* v) override
    {
        return Read(u"DialableNumber", v, &LmLineInfo::strDialableNumber);
    }
    HRESULT get_Description(Bstr* v) override { return Read(u"Description", v, &LmLineInfo::strDescription); }
    HRESULT get_LineId(Bstr* v) override { return Read(u"LineId", v, &LmLineInfo::strLineId); }
    HRESULT get_CurrentOwner(Bstr* v) override { return Read(u"CurrentOwner", v, &LmLineInfo::strCurrentOwner); }
    // Kind is always written, the other fields just when their flag is set; fields not asked for
    // keep what the caller had in them.
    HRESULT _GetLineInfo(std::int32_t flags, LmLineInfo* out) override
    {
        if (!out) return Platform::E_INVALIDARG;
        const LmLineInfo v = Values();
        out->Kind = v.Kind;
        if (flags & LM_LI_DialableNumber) out->strDialableNumber = v.strDialableNumber;
        if (flags & LM_LI_Description) out->strDescription = v.strDescription;
        if (flags & LM_LI_LineId) out->strLineId = v.strLineId;
        if (flags & LM_LI_CurrentOwner) out->strCurrentOwner = v.strCurrentOwner;
        return S_OK;
    }
};

// A user's own telephone: everything it answers comes from its user, and nothing once the
// user is gone.
class CStaticTerminal final
    : public Platform::ComObject<CStaticTerminal, Platform::DispatchImpl<ILmTerminalInfo>,
                                 Platform::Via<Platform::IDispatch, ILmTerminalInfo>> {
public:
    static constexpr bool aggregatable = false;
    // The user calls this from its own constructor, so the pointer may be stored here but not used
    // yet.
    explicit CStaticTerminal(CUser* user) : user_(user) {}
    // Waits for a read in progress, because the readers hold the same mutex. Afterwards they find
    // null and answer S_FALSE or an empty list.
    void Detach()
    {
        std::lock_guard lock(mutex_);
        user_ = nullptr;
    }

    HRESULT get_Kind(LM_TERMINALKIND* v) override
    {
        if (!v) return Platform::E_INVALIDARG;
        *v = LMTK_EXTERNAL_TERMINAL;
        return S_OK;
    }
    HRESULT get_DialableNumber(Bstr* v) override;
    HRESULT get_Description(Bstr* v) override;
    HRESULT get_Owner(Bstr* v) override;
    HRESULT get_LoggedOnUsers(ILmUsers** v) override;
    HRESULT EnumerateLoggedOnUsers(IEnumLmUser** v) override;
    HRESULT get_WorkstationAliases(Bstr* v) override
    {
        if (!v) return Platform::E_INVALIDARG;
        *v = Bstr();
        return S_OK;
    }
    HRESULT _GetTerminalInfo(std::int32_t flags, LmTerminalInfo* out) override;

private:
    std::vector<ComPtr<CUser>> Users();
    HRESULT FromUser(Bstr* v, HRESULT (ILmUserInfo::*getter)(Bstr*));

    std::mutex mutex_; // held while the user is read, so the user cannot go meanwhile
    CUser* user_;      // not counted: the user holds this object
};

class CUser final : public Platform::ComObject<CUser, Platform::DispatchImpl<ILmUserInfo>,
                                               Platform::Via<Platform::IDispatch, ILmUserInfo>>,
                    public RecordData<LmUserInfo> {
public:
    static constexpr bool aggregatable = false;
    CUser(std::weak_ptr<State> state, LmUserInfo values)
        : RecordData(std::move(state), std::move(values)), static_(CStaticTerminal::Make(this))
    {
    }
    // A client may still hold the telephone when its user goes, so the pointer back must be
    // cleared while the user's members still exist.
    ~CUser() override { static_->Detach(); }

    void SetRight(std::u16string right, bool granted)
    {
        std::lock_guard lock(rightsMutex_);
        rights_[std::move(right)] = granted;
    }
    // Whether the user works at its own telephone rather than at a configured terminal.
    bool AtStaticTerminal() const
    {
        // One copy serves both tests. A user of type LM_TERMINAL_BOTH is at her own telephone
        // while strTerminal is empty and leaves it once LogonUser fills that in.
        const LmUserInfo v = Values();
        return v.nTerminalType == LM_TERMINAL_STATIC || (v.nTerminalType == LM_TERMINAL_BOTH && v.strTerminal.Empty());
    }
    // The number of the terminal the user is at; null when none.
    Bstr TerminalNumber() const;
    // The line whose number is in strStub, looked up at each call, so it follows changes to the
    // user and to the lines. Null when there is none or the fake is gone.
    ComPtr<CLine> Stub() const
    {
        std::shared_ptr<State> state = state_.lock();
        return state ? state->FindLineByNumber(Values().strStub) : nullptr;
    }

    HRESULT get_UserId(Bstr* v) override { return Read(u"UserId", v, &LmUserInfo::strUserId); }
    HRESULT get_AdGuid(Bstr* v) override { return Read(u"AdGuid", v, &LmUserInfo::strUserId); }
    HRESULT get_SID(Bstr* v) override { return Read(u"SID", v, &LmUserInfo::strUserId); }
    HRESULT get_DialableAddress(Bstr* v) override
    {
        return Read(u"DialableAddress", v, &LmUserInfo::strDialableAddress);
    }
    HRESULT get_PersonalAttendantAdmin(Bstr* v) override
    {
        return Read(u"PersonalAttendantAdmin", v, &LmUserInfo::strPersonalAttendantAdmin);
    }
    HRESULT get_VoiceMail(Bstr* v) override { return Read(u"VoiceMail", v, &LmUserInfo::strVoiceMail); }
    HRESULT get_FlashAssistant(Bstr* v) override { return Read(u"FlashAssistant", v, &LmUserInfo::strFlashAssistant); }
    HRESULT get_DialAssistant(Bstr* v) override { return Read(u"DialAssistant", v, &LmUserInfo::strDialAssistant); }
    HRESULT get_CallWaitingAssistant(Bstr* v) override
    {
        return Read(u"CallWaitingAssistant", v, &LmUserInfo::strCallWaitingAssistant);
    }
    HRESULT get_Mailbox(Bstr* v) override { return Read(u"Mailbox", v, &LmUserInfo::strMailbox); }
    HRESULT get_DisplayName(Bstr* v) override { return Read(u"DisplayName", v, &LmUserInfo::strDisplayName); }
    HRESULT get_LogonName(Bstr* v) override { return Read(u"LogonName", v, &LmUserInfo::strLogonName); }
    HRESULT get_TerminalType(LM_USER_TERMINAL_TYPES* v) override
    {
        return Read(u"TerminalType", v, &LmUserInfo::nTerminalType);
    }
    HRESULT get_AccessRight(const Bstr& right, Platform::VARIANT_BOOL* v) override
    {
        if (!v) return Platform::E_INVALIDARG;
        *v = Platform::VARIANT_FALSE;
        std::lock_guard lock(rightsMutex_);
        auto it = rights_.find(std::u16string(right.View()));
        // An unknown right and a null name both give S_FALSE, with *v already set to
        // VARIANT_FALSE.
        if (right.IsNull() || it == rights_.end()) return S_FALSE;
        *v = it->second ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
        return S_OK;
    }
    HRESULT get_VirtualLines(ILmLines** v) override { return GiveCollection<CLines, ILmLineInfo>(VirtualLines(), v); }
    HRESULT EnumerateVirtualLines(IEnumLmLine** v) override
    {
        return GiveEnum<IEnumLmLine, ILmLineInfo>(VirtualLines(), v);
    }
    HRESULT get_ProxyLine(ILmLineInfo** v) override { return LineByNumber(&LmUserInfo::strProxy, v); }
    HRESULT get_StubLine(ILmLineInfo** v) override { return LineByNumber(&LmUserInfo::strStub, v); }
    HRESULT get_Terminal(ILmTerminalInfo** v) override;
    // The proxy line counts as the current phone just while the user is at some terminal. The
    // results of the two calls are not passed on: whether *v was filled decides between S_OK and
    // S_FALSE.
    HRESULT get_CurrentPhoneset(ILmLineInfo** v) override
    {
        if (!v) return Platform::E_INVALIDARG;
        *v = nullptr;
        ComPtr<ILmTerminalInfo> terminal;
        if (get_Terminal(terminal.Put()) == S_OK) get_ProxyLine(v);
        return *v ? S_OK : S_FALSE;
    }
    HRESULT _GetUserInfo(std::int32_t flags, LmUserInfo* out) override
    {
        if (!out) return Platform::E_INVALIDARG;
        const LmUserInfo v = Values();
        // Pairs each flag with the text field it asks for, so a new text field needs one more row.
        // The terminal type is handled after the loop because it is not a Bstr and does not fit
        // the table.
        const std::pair<std::int32_t, Bstr LmUserInfo::*> fields[] = {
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
        for (const auto& [flag, field] : fields)
            if (flags & flag) out->*field = v.*field;
        if (flags & LM_UI_TerminalType) out->nTerminalType = v.nTerminalType;
        return S_OK;
    }

private:
    // The lines are found by their strCurrentOwner side of the relation, through the user's id;
    // the user record stores no list, so SetOwner has nothing to update here.
    std::vector<ComPtr<CLine>> VirtualLines() const
    {
        std::shared_ptr<State> state = state_.lock();
        return state ? state->LinesOwnedBy(Values().strUserId) : std::vector<ComPtr<CLine>>();
    }
    // Resolves a number kept in the user's record to a line. An empty number is not searched for,
    // and like a number without a line it gives S_FALSE with *v null.
    HRESULT LineByNumber(Bstr LmUserInfo::*field, ILmLineInfo** v) const
    {
        if (!v) return Platform::E_INVALIDARG;
        *v = nullptr;
        std::shared_ptr<State> state = state_.lock();
        const Bstr number = Values().*field;
        return state && !number.Empty() ? Give(state->FindLineByNumber(number), v) : S_FALSE;
    }

    const ComPtr<CStaticTerminal> static_;
    std::mutex rightsMutex_;
    std::map<std::u16string, bool> rights_; // names compared exactly
};


class CTerminal final : public Platform::ComObject<CTerminal, Platform::DispatchImpl<ILmTerminalInfo>,
                                                   Platform::Via<Platform::IDispatch, ILmTerminalInfo>>,
                        public RecordData<LmTerminalInfo> {
public:
    static constexpr bool aggregatable = false;
    CTerminal(std::weak_ptr<State> state, LmTerminalInfo values) : RecordData(std::move(state), std::move(values))
    {
    }

    HRESULT get_Kind(LM_TERMINALKIND* v) override
    {
        if (!v) return Platform::E_INVALIDARG;
        *v = LMTK_INTERNAL_TERMINAL;
        return S_OK;
    }
    HRESULT get_DialableNumber(Bstr* v) override
    {
        return Read(u"DialableNumber", v, &LmTerminalInfo::strDialableNumber);
    }
    HRESULT get_Description(Bstr* v) override { return Read(u"Description", v, &LmTerminalInfo::strDescription); }
    HRESULT get_WorkstationAliases(Bstr* v) override
    {
        return Read(u"WorkstationAliases", v, &LmTerminalInfo::strWorkstationAliases);
    }
    // The last user at the terminal.
    HRESULT get_Owner(Bstr* v) override
    {
        if (!v) return Platform::E_INVALIDARG;
        *v = Bstr();
        // With A and then B in the list, B is the owner. The id is read through B's getter, so a
        // failure set for u"UserId" shows here too.
        std::vector<ComPtr<CUser>> users = Users();
        return users.empty() ? S_FALSE : users.back()->get_UserId(v);
    }
    HRESULT get_LoggedOnUsers(ILmUsers** v) override { return GiveCollection<CUsers, ILmUserInfo>(Users(), v); }
    HRESULT EnumerateLoggedOnUsers(IEnumLmUser** v) override
    {
        return GiveEnum<IEnumLmUser, ILmUserInfo>(Users(), v);
    }
    HRESULT _GetTerminalInfo(std::int32_t flags, LmTerminalInfo* out) override
    {
        if (!out) return Platform::E_INVALIDARG;
        const LmTerminalInfo v = Values();
        out->Kind = LMTK_INTERNAL_TERMINAL;
        if (flags & LM_TI_DialableNumber) out->strDialableNumber = v.strDialableNumber;
        if (flags & LM_TI_Description) out->strDescription = v.strDescription;
        if (flags & LM_TI_WorkstationAliases) out->strWorkstationAliases = v.strWorkstationAliases;
        return S_OK;
    }

private:
    // Terminals keep no list of users: the State is asked at each call who is at this number, so a
    // logon shows without any change to this record.
    std::vector<ComPtr<CUser>> Users() const
    {
        std::shared_ptr<State> state = state_.lock();
        return state ? state->UsersAt(Values().strDialableNumber) : std::vector<ComPtr<CUser>>();
    }
};


} // namespace Testing::FakeLocatorParts
