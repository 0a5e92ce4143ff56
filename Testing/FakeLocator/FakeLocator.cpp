/*
 * Publishes one in-memory locator under two class ids and lets a test edit what it answers. The
 * constructor builds a shared State with a CManager in it, makes it current and registers two
 * class objects, whose create functions find the State again through Current. Client calls on the
 * manager lock a weak pointer to that State, look up records in it and hand them out with a
 * reference, or give E_UNEXPECTED once it is gone. The test's methods edit the same lists through
 * Put and Erase. Subscribers are called, and removed objects released, outside the State's mutex;
 * new code has to keep to that.
 */
#include "Testing/FakeLocator/FakeLocator.h"

#include "Testing/FakeLocator/FakeLocatorRecords.h"

#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"

#include <stdexcept>

namespace Testing {

namespace FakeLocatorParts {

namespace {

std::mutex g_currentLock;
// Weak, so that the FakeLocator and the calls in progress decide how long the State lives, not
// this global.
std::weak_ptr<State> g_current; // guarded by g_currentLock

// Returns a strong pointer, so the State lasts until the creation that asked for it is done, even
// if the FakeLocator is destroyed meanwhile. Null means that no fake is current.
std::shared_ptr<State> Current()
{
    std::lock_guard lock(g_currentLock);
    return g_current.lock();
}

} // namespace

// ---- The locator ---------------------------------------------------------------------

class CManager final
    : public Platform::ComObject<CManager, Platform::DispatchImpl<ILocationManager>,
                                 Platform::Via<Platform::IDispatch, ILocationManager>,
                                 Platform::IConnectionPointContainer> {
public:
    static constexpr bool aggregatable = false;
    // The State owns this object through its manager member, so the way back must be weak: a
    // shared pointer would close a cycle and neither would be freed. point_ merely stores the
    // pointer here; nothing is called through it yet.
    explicit CManager(std::weak_ptr<State> state) : state_(std::move(state)), point_(this) {}

    HRESULT get_UserInfo(const Bstr& id, ILmUserInfo** v) override
    {
        return Lookup(v, [&](State& s) { return s.FindUserById(id); });
    }
    // AddUser sets strAdGuid to strUserId, so a search by id is the same search.
    HRESULT get_UserInfoByAdGuid(const Bstr& id, ILmUserInfo** v) override { return get_UserInfo(id, v); }
    HRESULT get_UserInfoByLogonName(const Bstr& name, ILmUserInfo** v) override
    {
        return Lookup(v, [&](State& s) { return s.FindUserByLogonName(name); });
    }
    HRESULT get_LineInfo(const Bstr& id, ILmLineInfo** v) override
    {
        return Lookup(v, [&](State& s) { return s.FindLineById(id); });
    }
    HRESULT get_LineInfoByNumber(const Bstr& number, ILmLineInfo** v) override
    {
        return Lookup(v, [&](State& s) { return s.FindLineByNumber(number); });
    }
    HRESULT get_TerminalInfoByNumber(const Bstr& number, ILmTerminalInfo** v) override
    {
        return Lookup(v, [&](State& s) { return s.FindTerminalByNumber(number); });
    }
    HRESULT get_TerminalInfoByWorkstation(const Bstr& alias, ILmTerminalInfo** v) override
    {
        return Lookup(v, [&](State& s) { return s.FindTerminalByWorkstation(alias); });
    }
    // Goes in two steps, from the line to its owner's id and from that id to the user. An owner id
    // that matches no user therefore ends in LME_OBJECT_NOT_FOUND, just as an unknown line does.
    HRESULT get_OwnerInfo(const Bstr& lineId, ILmUserInfo** v) override
    {
        if (!v) return Platform::E_INVALIDARG;
        *v = nullptr;
        ComPtr<ILmLineInfo> line;
        if (HRESULT hr = get_LineInfo(lineId, line.Put()); hr != S_OK) return hr;
        return OwnerOf(line.Get(), v);
    }
    HRESULT get_OwnerInfoByNumber(const Bstr& number, ILmUserInfo** v) override
    {
        if (!v) return Platform::E_INVALIDARG;
        *v = nullptr;
        ComPtr<ILmLineInfo> line;
        if (HRESULT hr = get_LineInfoByNumber(number, line.Put()); hr != S_OK) return hr;
        return OwnerOf(line.Get(), v);
    }
    // Users() copies the list under the lock and the collection is built from the copy, so a user
    // added later does not show in a collection already handed out.
    HRESULT get_users(ILmUsers** v) override { return GiveCollection<CUsers, ILmUserInfo>(Users(), v); }
    HRESULT EnumerateUsers(IEnumLmUser** v) override { return GiveEnum<IEnumLmUser, ILmUserInfo>(Users(), v); }
    HRESULT get_Terminals(ILmTerminals** v) override
    {
        return GiveCollection<CTerminals, ILmTerminalInfo>(Terminals(), v);
    }
    HRESULT EnumerateTerminals(IEnumLmTerminal** v) override
    {
        return GiveEnum<IEnumLmTerminal, ILmTerminalInfo>(Terminals(), v);
    }
    // Finds the record first and lets it fill the structure. When the lookup does not give S_OK,
    // its code is returned and out is left as it was.
    HRESULT _GetUserInfo(const Bstr& id, std::int32_t flags, LmUserInfo* out) override
    {
        if (!out) return Platform::E_INVALIDARG;
        ComPtr<ILmUserInfo> user;
        if (HRESULT hr = get_UserInfo(id, user.Put()); hr != S_OK) return hr;
        return user->_GetUserInfo(flags, out);
    }
    HRESULT _GetOwnerInfo(const Bstr& lineId, std::int32_t flags, LmUserInfo* out) override
    {
        if (!out) return Platform::E_INVALIDARG;
        ComPtr<ILmUserInfo> user;
        if (HRESULT hr = get_OwnerInfo(lineId, user.Put()); hr != S_OK) return hr;
        // A record that could not be filled keeps its own code. The answer set with
        // AnswerOwnerInfoWith replaces S_OK alone, so a test can pair a filled record with another
        // code.
        const HRESULT hr = user->_GetUserInfo(flags, out);
        std::shared_ptr<State> state = state_.lock();
        if (hr != S_OK || !state) return hr;
        std::lock_guard lock(state->mutex);
        return state->ownerInfoAnswer;
    }
    HRESULT _GetLineInfo(const Bstr& lineId, std::int32_t flags, LmLineInfo* out) override
    {
        if (!out) return Platform::E_INVALIDARG;
        ComPtr<ILmLineInfo> line;
        if (HRESULT hr = get_LineInfo(lineId, line.Put()); hr != S_OK) return hr;
        return line->_GetLineInfo(flags, out);
    }
    HRESULT _GetTerminalInfo(const Bstr& number, std::int32_t flags, LmTerminalInfo* out) override
    {
        if (!out) return Platform::E_INVALIDARG;
        ComPtr<ILmTerminalInfo> terminal;
        if (HRESULT hr = get_TerminalInfoByNumber(number, terminal.Put()); hr != S_OK) return hr;
        return terminal->_GetTerminalInfo(flags, out);
    }
    HRESULT SetEventFilter(std::uint32_t cookie, std::int32_t mask) override;
    HRESULT LogonUser(const Bstr& userId, const Bstr& terminalNumber) override;
    HRESULT LogoffUser(const Bstr& userId) override;

    HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** e) override
    {
        if (e) *e = nullptr;
        return Platform::E_NOTIMPL;
    }
    // The reference taken on the point counts on the manager, so a client that holds just the
    // point keeps the manager alive too.
    HRESULT FindConnectionPoint(REFIID riid, Platform::IConnectionPoint** point) override
    {
        if (!point) return Platform::E_POINTER;
        *point = nullptr;
        if (riid != IID_ILmNotificationEvent) return Platform::CONNECT_E_NOCONNECTION;
        *point = &point_;
        point_.AddRef();
        return S_OK;
    }

private:
    // The one connection point; it shares the locator's reference count.
    class EventPoint final : public Platform::IConnectionPoint {
    public:
        explicit EventPoint(CManager* owner) : owner_(owner) {}
        HRESULT QueryInterface(REFIID riid, void** ppv) override
        {
            if (!ppv) return Platform::E_POINTER;
            *ppv = nullptr;
            // The point answers for itself alone: asking it for IUnknown gives the point, not the
            // manager. The manager is reached through GetConnectionPointContainer.
            if (riid != Platform::IID_IUnknown && riid != Platform::IID_IConnectionPoint)
                return Platform::E_NOINTERFACE;
            *ppv = static_cast<Platform::IConnectionPoint*>(this);
            AddRef();
            return S_OK;
        }
        // Both counts go to the owner because the point is a member of it and cannot be freed by
        // itself.
        Platform::ULONG AddRef() override { return owner_->AddRef(); }
        Platform::ULONG Release() override { return owner_->Release(); }
        HRESULT GetConnectionInterface(Platform::IID* iid) override
        {
            if (!iid) return Platform::E_POINTER;
            *iid = IID_ILmNotificationEvent;
            return S_OK;
        }
        HRESULT GetConnectionPointContainer(Platform::IConnectionPointContainer** container) override
        {
            if (!container) return Platform::E_POINTER;
            *container = owner_;
            owner_->AddRef();
            return S_OK;
        }
        HRESULT Advise(IUnknown* sink, DWORD* cookie) override { return owner_->Advise(sink, cookie); }
        HRESULT Unadvise(DWORD cookie) override { return owner_->Unadvise(cookie); }
        HRESULT EnumConnections(Platform::IEnumConnections** e) override
        {
            if (e) *e = nullptr;
            return Platform::E_NOTIMPL;
        }

    private:
        CManager* owner_;
    };

    HRESULT Advise(IUnknown* sink, DWORD* cookie);
    HRESULT Unadvise(DWORD cookie);

    // Shared path of the single-record getters: refuse a null out pointer, clear it, hold the
    // State for the length of the call, then run the search. Since *v is cleared before anything
    // can fail, the caller finds null on each error after the first check.
    template <class I, class F>
    HRESULT Lookup(I** v, F&& find)
    {
        if (!v) return Platform::E_INVALIDARG;
        *v = nullptr;
        std::shared_ptr<State> state = state_.lock();
        if (!state) return Platform::E_UNEXPECTED;
        return Give(find(*state), v, static_cast<HRESULT>(LME_OBJECT_NOT_FOUND));
    }
    HRESULT OwnerOf(ILmLineInfo* line, ILmUserInfo** v)
    {
        Bstr owner;
        // Reads through the getter rather than Values, so a failure set with FailReads for
        // u"CurrentOwner" comes out of the owner lookups as well.
        if (HRESULT hr = line->get_CurrentOwner(&owner); Platform::FAILED(hr)) return hr;
        return get_UserInfo(owner, v);
    }
    // The copy holds a reference to each user, so the list stays usable after the lock is gone and
    // after RemoveUser.
    std::vector<ComPtr<CUser>> Users() const
    {
        std::shared_ptr<State> state = state_.lock();
        if (!state) return {};
        std::lock_guard lock(state->mutex);
        return state->users;
    }
    std::vector<ComPtr<CTerminal>> Terminals() const
    {
        std::shared_ptr<State> state = state_.lock();
        if (!state) return {};
        std::lock_guard lock(state->mutex);
        return state->terminals;
    }
    HRESULT ChangeTerminal(const Bstr& userId, const Bstr* terminalNumber);

    const std::weak_ptr<State> state_;
    EventPoint point_;
};

// A subscription starts without a filter; SetEventFilter has to follow with the cookie given here.
// When the call fails after the first check, *cookie is 0, which is never handed out because the
// numbering starts at 1.
HRESULT CManager::Advise(IUnknown* sink, DWORD* cookie)
{
    if (!cookie) return Platform::E_POINTER;
    *cookie = 0;
    if (!sink) return Platform::E_POINTER;
    std::shared_ptr<State> state = state_.lock();
    if (!state) return Platform::E_UNEXPECTED;
    {
        // The lock ends with this block because the next step calls QueryInterface on the client's
        // object, which must not run under the mutex.
        std::lock_guard lock(state->mutex);
        if (state->adviseFailure != S_OK) return state->adviseFailure;
    }
    ComPtr<ILmNotificationEvent> events;
    if (Platform::FAILED(sink->QueryInterface(IID_ILmNotificationEvent, events.PutVoid())))
        return Platform::CONNECT_E_CANNOTCONNECT;
    // Search and insertion share one lock, so two threads cannot settle on the same slot. With
    // cookies 1 and 3 in use the loop stops at 2.
    std::lock_guard lock(state->mutex);
    // Cookies are slots: the lowest free one is taken again.
    DWORD next = 1;
    while (state->subscribers.count(next)) ++next;
    state->subscribers[next] = State::Subscriber{std::move(events), std::nullopt};
    *cookie = next;
    return S_OK;
}

// Moves the subscriber out of the map before erasing its entry. Erasing it directly would drop the
// sink's reference, and perhaps run its destructor, with the mutex held.
HRESULT CManager::Unadvise(DWORD cookie)
{
    std::shared_ptr<State> state = state_.lock();
    if (!state) return Platform::E_UNEXPECTED;
    // Must stay declared above the lock: locals are destroyed in reverse order, so the mutex is
    // free before this reference goes.
    State::Subscriber gone; // released after the lock
    std::lock_guard lock(state->mutex);
    auto it = state->subscribers.find(cookie);
    if (it == state->subscribers.end()) return Platform::CONNECT_E_NOCONNECTION;
    gone = std::move(it->second);
    state->subscribers.erase(it);
    return S_OK;
}

// Works in two phases: under the lock it stores the mask and collects what has to be told again,
// then it delivers from that list with the lock released. Setting the same mask twice tells
// everything twice.
HRESULT CManager::SetEventFilter(std::uint32_t cookie, std::int32_t mask)
{
    std::shared_ptr<State> state = state_.lock();
    if (!state) return Platform::E_UNEXPECTED;
    // One event to deliver, with counted references, so a record removed between the two phases is
    // still valid when its event goes out.
    struct Replay {
        LM_EVENT event;
        ComPtr<ILmUserInfo> user;
        ComPtr<ILmLineInfo> line;
        Bstr terminal;
    };
    std::vector<Replay> replay;
    {
        std::lock_guard lock(state->mutex);
        // Recorded before the cookie is checked, so FilterCalls also shows calls with a cookie
        // that nobody holds.
        state->filterCalls.emplace_back(cookie, mask);
        auto it = state->subscribers.find(cookie);
        if (it == state->subscribers.end()) return Platform::CONNECT_E_NOCONNECTION;
        // The new mask replaces the old one; bits are not added to it.
        it->second.filter = mask;
        // Events are queued as users, lines, terminals and then logons, so a subscriber that asks
        // for all four hears of a user before that user's logon.
        if (mask & LME_USER_ADDED)
            for (const ComPtr<CUser>& u : state->users) replay.push_back({LME_USER_ADDED, u, nullptr, Bstr()});
        if (mask & LME_LINE_ADDED)
            for (const ComPtr<CLine>& l : state->lines) replay.push_back({LME_LINE_ADDED, nullptr, l, Bstr()});
        if (mask & LME_TERMINAL_ADDED)
            for (const ComPtr<CTerminal>& t : state->terminals)
                replay.push_back({LME_TERMINAL_ADDED, nullptr, nullptr, t->Values().strDialableNumber});
        if (mask & LME_USER_LOGON) {
            // A logon is told again just for a user who has both a stub line and a terminal
            // number; without either there is nothing queued.
            auto logon = [&](const ComPtr<CUser>& u) {
                ComPtr<CLine> stub = u->Stub();
                Bstr at = u->TerminalNumber();
                if (stub && !at.Empty()) replay.push_back({LME_USER_LOGON, u, stub, at});
            };
            // Users at configured terminals come first, terminal by terminal in the order of the
            // list; those at their own telephones follow in the order of the users.
            for (const ComPtr<CTerminal>& t : state->terminals)
                for (const ComPtr<CUser>& u : state->UsersAt(t->Values().strDialableNumber)) logon(u);
            for (const ComPtr<CUser>& u : state->users)
                if (u->AtStaticTerminal()) logon(u);
        }
    }
    // No lock is held here, so the subscriber may call the locator from its handler. The cookie is
    // passed along because this replay belongs to one subscription; the events raised by
    // ChangeTerminal and Fire pass none.
    for (const Replay& r : replay) state->Deliver(r.event, r.user.Get(), r.line.Get(), r.terminal, cookie);
    return S_OK;
}

// What the locator does once the commit of a logon or logoff is in: the user's terminal
// changes, and the subscribers hear that it left one and came to another.
HRESULT CManager::ChangeTerminal(const Bstr& userId, const Bstr* terminalNumber)
{
    std::shared_ptr<State> state = state_.lock();
    if (!state) return Platform::E_UNEXPECTED;
    // User and terminal are both resolved before anything changes, so an unknown key leaves the
    // record as it was and raises no event.
    ComPtr<CUser> user = state->FindUserById(userId);
    if (!user) return static_cast<HRESULT>(LME_USER_NOT_FOUND);
    Bstr stored; // null: logged off
    if (terminalNumber) {
        ComPtr<CTerminal> terminal = state->FindTerminalByNumber(*terminalNumber);
        if (!terminal) return static_cast<HRESULT>(LME_TERMINAL_NOT_FOUND);
        // Keeps the terminal's own spelling of its number, not the caller's, so later comparisons
        // and events show one form.
        stored = terminal->Values().strDialableNumber;
    }
    // Where the user is before and after is computed, not read from strTerminal. Take a user of
    // type LM_TERMINAL_BOTH with address 100 who logs on at terminal 200: before is 100, her own
    // telephone, and after is 200. She is reported leaving 100 and arriving at 200, and a logoff
    // reports the reverse.
    const Bstr before = user->TerminalNumber();
    user->Change([&](LmUserInfo& v) { v.strTerminal = stored; });
    const Bstr after = user->TerminalNumber();
    // A user of type LM_TERMINAL_STATIC stays at her own address whatever strTerminal says, so
    // both numbers are equal and no event is raised. Logging on again at the same terminal ends
    // here too.
    if (before.View() == after.View()) return S_OK;
    ComPtr<CLine> stub = user->Stub();
    // The logout must go out before the logon, so that a subscriber does not see the user at two
    // terminals at once.
    if (!before.Empty()) state->Deliver(LME_USER_LOGOUT, user.Get(), stub.Get(), before);
    if (!after.Empty()) state->Deliver(LME_USER_LOGON, user.Get(), stub.Get(), after);
    return S_OK;
}

// The events are delivered inside this call, so subscribers have heard of the move by the time it
// returns.
HRESULT CManager::LogonUser(const Bstr& userId, const Bstr& terminalNumber)
{
    return ChangeTerminal(userId, &terminalNumber);
}

HRESULT CManager::LogoffUser(const Bstr& userId)
{
    return ChangeTerminal(userId, nullptr);
}

// ---- Class objects -------------------------------------------------------------------

namespace {

// Holds the State weakly, so a factory that a client keeps does not prolong the fake's life;
// get_Locus then gives E_UNEXPECTED.
class CFactory final
    : public Platform::ComObject<CFactory, Platform::DispatchImpl<ILocationManagerLocalFactory>,
                                 Platform::Via<Platform::IDispatch, ILocationManagerLocalFactory>> {
public:
    explicit CFactory(std::weak_ptr<State> state) : state_(std::move(state)) {}

    HRESULT get_Locus(ILocationManager** v) override
    {
        if (!v) return Platform::E_INVALIDARG;
        *v = nullptr;
        std::shared_ptr<State> state = state_.lock();
        if (!state) return Platform::E_UNEXPECTED;
        std::lock_guard lock(state->mutex);
        // Any code other than S_OK is returned as it is and leaves *v null, success codes
        // included.
        if (state->locusFailure != S_OK) return state->locusFailure;
        return Give(state->manager, v);
    }

private:
    const std::weak_ptr<State> state_;
};

// Tells whether a creation by class id may go on. A null state, when no fake is current, counts as
// a failure, so callers may use the State after S_OK.
HRESULT CreationFailure(const std::shared_ptr<State>& state)
{
    if (!state) return Platform::E_UNEXPECTED;
    std::lock_guard lock(state->mutex);
    return state->creationFailure;
}

// Creates nothing: each creation asks the one manager for the wanted interface, so all clients
// share the same object and its subscribers.
HRESULT CreateManager(IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv) return Platform::E_POINTER;
    *ppv = nullptr;
    std::shared_ptr<State> state = Current();
    if (HRESULT hr = CreationFailure(state); hr != S_OK) return hr;
    // Refused by hand, since the manager already exists and cannot be built into an outer object.
    if (outer) return Platform::CLASS_E_NOAGGREGATION;
    return state->manager->QueryInterface(riid, ppv);
}

HRESULT CreateFactory(IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv) return Platform::E_POINTER;
    *ppv = nullptr;
    std::shared_ptr<State> state = Current();
    if (HRESULT hr = CreationFailure(state); hr != S_OK) return hr;
    return CFactory::CreateInstance(outer, riid, ppv, std::weak_ptr<State>(state));
}

// Registers for multiple use, so one registration serves any number of creations. A failure
// throws, which makes the FakeLocator's constructor fail in the test instead of leaving a fake
// that nobody can reach.
DWORD Register(const Platform::GUID& clsid, Platform::CreatorFn create)
{
    auto factory = Platform::MakeClassFactory(create, Platform::FactoryKind::Normal);
    DWORD cookie = 0;
    if (Platform::CoRegisterClassObject(clsid, factory.Get(), Platform::CLSCTX_ALL, Platform::REGCLS_MULTIPLEUSE,
                                        &cookie) != S_OK)
        throw std::runtime_error("the fake user locator cannot be registered");
    return cookie;
}

} // namespace

} // namespace FakeLocatorParts

using namespace FakeLocatorParts;

// ---- FakeLocator ---------------------------------------------------------------------

FakeLocator::FakeLocator() : state_(std::make_shared<State>())
{
    // Has to come after state_ is made, since the manager is given a weak pointer to it.
    state_->manager = CManager::Make(std::weak_ptr<State>(state_));
    {
        // The State becomes current before the classes are registered, so a creation that arrives
        // at once already finds it.
        std::lock_guard lock(g_currentLock);
        g_current = state_;
    }
    managerCookie_ = Register(CLSID_LocationManager, &CreateManager);
    factoryCookie_ = Register(CLSID_LocationManagerLocalFactory, &CreateFactory);
}

FakeLocator::~FakeLocator()
{
    // Takes the steps of the constructor back in reverse: no new creations first, then no current
    // State, then no subscribers.
    Platform::CoRevokeClassObject(factoryCookie_);
    Platform::CoRevokeClassObject(managerCookie_);
    {
        std::lock_guard lock(g_currentLock);
        g_current.reset();
    }
    // Declared before the lock, so the sinks are released after the mutex but while state_ still
    // exists. A sink that calls Unadvise as it goes is then told CONNECT_E_NOCONNECTION, because
    // the State's map is already empty.
    std::map<DWORD, State::Subscriber> subscribers;
    std::lock_guard lock(state_->mutex);
    subscribers.swap(state_->subscribers); // a subscriber that outlives the fake is let go
}

ComPtr<ILocationManager> FakeLocator::Locator() const
{
    return ComPtr<ILocationManager>(state_->manager.Get());
}

// Adds a record or replaces the values of the one with the same key. The caller must hold the
// State's mutex, because the list is searched and perhaps extended here.
template <class T, class Record, class F>
static void Put(std::vector<ComPtr<T>>& records, const std::weak_ptr<State>& state, Record values, F&& same)
{
    for (const ComPtr<T>& r : records)
        if (same(r->Values())) {
            // The object and its place in the list stay, so references handed out earlier read the
            // new values. Access rights are kept apart from the values and survive the
            // replacement.
            r->SetValues(std::move(values));
            return;
        }
    records.push_back(T::Make(state, std::move(values)));
}

// Removes the records that match; when none does, nothing happens. No event is raised; a test that
// wants one calls Fire.
template <class T, class F>
static void Erase(std::recursive_mutex& mutex, std::vector<ComPtr<T>>& records, F&& same)
{
    std::vector<ComPtr<T>> gone; // released after the lock
    std::lock_guard lock(mutex);
    // With records A, B, C and B to go, this gives A, C, B and an iterator at B. A partition is
    // used because std::remove_if would overwrite B, releasing it under the lock, and leave
    // nothing dependable behind to move into gone.
    auto it = std::stable_partition(records.begin(), records.end(),
                                    [&](const ComPtr<T>& r) { return !same(r->Values()); });
    gone.assign(std::make_move_iterator(it), std::make_move_iterator(records.end()));
    records.erase(it, records.end());
}

void FakeLocator::AddUser(const LmUserInfo& user)
{
    LmUserInfo values = user;
    // The getters read strUserId for these two, but _GetUserInfo copies the fields themselves, so
    // they have to be set here for both ways to agree.
    values.strAdGuid = values.strUserId;
    values.strSID = values.strUserId;
    if (values.nTerminalType == 0) values.nTerminalType = LM_TERMINAL_STATIC;
    std::lock_guard lock(state_->mutex);
    // The key is compared with the caller's user, not with values, which has been moved from by
    // the time the comparison runs.
    Put(state_->users, state_, std::move(values),
        [&](const LmUserInfo& v) { return SameKey(v.strUserId.View(), user.strUserId.View()); });
}

void FakeLocator::AddUser(std::u16string_view userId, std::u16string_view displayName,
                          std::u16string_view dialableAddress, std::u16string_view voiceMail)
{
    LmUserInfo user;
    user.strUserId = Bstr(userId);
    user.strDisplayName = Bstr(displayName);
    user.strDialableAddress = Bstr(dialableAddress);
    user.strVoiceMail = Text(voiceMail);
    AddUser(user);
}

void FakeLocator::AddUserAtLine(std::u16string_view lineId, std::u16string_view number, std::u16string_view userId,
                                std::u16string_view displayName)
{
    // Starts from an empty record, so a line of this id that the fake already holds loses its
    // description and its former owner.
    LmLineInfo line{};
    line.strLineId = Bstr(lineId);
    line.strDialableNumber = Bstr(number);
    AddLine(line);
    AddUser(userId, displayName, number);
    // Comes after AddLine because SetOwner throws for a line that the fake does not hold.
    SetOwner(lineId, userId);
}

void FakeLocator::RemoveUser(std::u16string_view userId)
{
    Erase(state_->mutex, state_->users, [&](const LmUserInfo& v) { return SameKey(v.strUserId.View(), userId); });
}

// An unknown user throws, so a misspelt id shows up in the test at once. Granting false differs
// from never setting the right: the former answers S_OK with VARIANT_FALSE, the latter S_FALSE.
void FakeLocator::SetAccessRight(std::u16string_view userId, std::u16string_view right, bool granted)
{
    ComPtr<CUser> user = state_->FindUserById(Bstr(userId));
    if (!user) throw std::invalid_argument("the fake user locator has no such user");
    user->SetRight(std::u16string(right), granted);
}

void FakeLocator::AddLine(const LmLineInfo& line)
{
    std::lock_guard lock(state_->mutex);
    Put(state_->lines, state_, line,
        [&](const LmLineInfo& v) { return SameKey(v.strLineId.View(), line.strLineId.View()); });
}

void FakeLocator::RemoveLine(std::u16string_view lineId)
{
    Erase(state_->mutex, state_->lines, [&](const LmLineInfo& v) { return SameKey(v.strLineId.View(), lineId); });
}

// The line must exist, but the user id is not checked. A test can name an owner the fake does not
// hold, and get_OwnerInfo then gives LME_OBJECT_NOT_FOUND.
void FakeLocator::SetOwner(std::u16string_view lineId, std::u16string_view userId)
{
    ComPtr<CLine> line = state_->FindLineById(Bstr(lineId));
    if (!line) throw std::invalid_argument("the fake user locator has no such line");
    line->Change([&](LmLineInfo& v) { v.strCurrentOwner = Text(userId); });
}

void FakeLocator::AddTerminal(const LmTerminalInfo& terminal)
{
    LmTerminalInfo values = terminal;
    // The caller's Kind is overwritten, in agreement with CTerminal, which answers this kind
    // regardless of its values.
    values.Kind = LMTK_INTERNAL_TERMINAL;
    std::lock_guard lock(state_->mutex);
    Put(state_->terminals, state_, std::move(values), [&](const LmTerminalInfo& v) {
        return SameKey(v.strDialableNumber.View(), terminal.strDialableNumber.View());
    });
}

void FakeLocator::RemoveTerminal(std::u16string_view number)
{
    Erase(state_->mutex, state_->terminals,
          [&](const LmTerminalInfo& v) { return SameKey(v.strDialableNumber.View(), number); });
}

void FakeLocator::Fire(LM_EVENT event, std::u16string_view userId, std::u16string_view lineId,
                       std::u16string_view terminalNumber)
{
    ComPtr<CUser> user = userId.empty() ? nullptr : state_->FindUserById(Bstr(userId));
    ComPtr<CLine> line = lineId.empty() ? nullptr : state_->FindLineById(Bstr(lineId));
    // Ids that match nothing throw before anything is delivered. The terminal number is not looked
    // up, so an event may name a terminal that the fake does not hold.
    if ((!userId.empty() && !user) || (!lineId.empty() && !line))
        throw std::invalid_argument("the fake user locator has no such user or line");
    state_->Deliver(event, user.Get(), line.Get(), Text(terminalNumber));
}

std::map<DWORD, std::optional<std::int32_t>> FakeLocator::Subscribers() const
{
    std::map<DWORD, std::optional<std::int32_t>> out;
    std::lock_guard lock(state_->mutex);
    for (const auto& [cookie, s] : state_->subscribers) out[cookie] = s.filter;
    return out;
}

// Returned as a copy, so the test can examine it while other threads go on calling SetEventFilter.
std::vector<std::pair<DWORD, std::int32_t>> FakeLocator::FilterCalls() const
{
    std::lock_guard lock(state_->mutex);
    return state_->filterCalls;
}

void FakeLocator::FailCreation(HRESULT hr)
{
    std::lock_guard lock(state_->mutex);
    state_->creationFailure = hr;
}

void FakeLocator::FailLocus(HRESULT hr)
{
    std::lock_guard lock(state_->mutex);
    state_->locusFailure = hr;
}

void FakeLocator::FailAdvise(HRESULT hr)
{
    std::lock_guard lock(state_->mutex);
    state_->adviseFailure = hr;
}

void FakeLocator::AnswerOwnerInfoWith(HRESULT code)
{
    std::lock_guard lock(state_->mutex);
    state_->ownerInfoAnswer = code;
}

// The member is the name that a getter passes to Read. The functions that fill a whole structure
// copy the values directly and are not affected.
void FakeLocator::FailReads(std::u16string_view member, HRESULT hr)
{
    std::lock_guard lock(state_->mutex);
    if (hr == S_OK)
        state_->readFailures.erase(std::u16string(member));
    else
        state_->readFailures[std::u16string(member)] = hr;
}

} // namespace Testing

