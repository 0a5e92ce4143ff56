#include "Components/Locus/LocatorCommit.h"

#include "Components/Locus/LocatorLoader.h"
#include "Platform/Com/ErrorInfo.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <vector>

namespace KELvo::Locus {

using Platform::Bstr;
using Platform::ComError;
using Platform::ComPtr;
using Platform::GUID;
using Platform::S_OK;

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// The store hands identities over this many at a time.
constexpr std::int32_t kIdentityBatch = 256;

// What a configuration object is to the locator, by its class name (compared exactly).
enum class ObjectKind { Other, User, Terminal, Line, AccessRights };

ObjectKind KindOfClass(std::u16string_view name)
{
    static constexpr std::pair<std::u16string_view, ObjectKind> kClasses[] = {
        {u"User", ObjectKind::User},
        {u"Terminal", ObjectKind::Terminal},
        {u"UserAccessRights", ObjectKind::AccessRights},
        {u"SwitchboardVirtualLine", ObjectKind::Line},
        {u"SwitchboardExternalLine", ObjectKind::Line},
        {u"SwitchboardInternalLine", ObjectKind::Line},
        {u"SwitchboardStubLine", ObjectKind::Line},
        {u"SwitchboardProxyLine", ObjectKind::Line},
    };
    for (const auto& [className, kind] : kClasses)
        if (className == name) return kind;
    return ObjectKind::Other;
}

// A failed store call ends the application with its code and its error information.
void Check(Platform::HRESULT hr)
{
    if (Platform::SUCCEEDED(hr)) return;
    ComPtr<Platform::IErrorInfo> info;
    Platform::GetErrorInfo(0, info.Put());
    throw ComError(hr, std::move(info));
}

// Every identity of the collection, read in batches; identities that are not GUIDs are left
// out. A collection that cannot be read fails the application.
//
// The batch call is local-only: a commit made in another process (a tool, a console) comes
// through the machine's event proxy with collections served by the committer's process, whose
// proxies answer it E_NOTIMPL. Those are read one identity at a time by position.
std::vector<GUID> ReadIdentities(IConfigIdentities* identities)
{
    std::vector<GUID> all;
    if (!identities) return all;
    std::int32_t count = 0;
    Check(identities->get_Count(&count));
    all.reserve(static_cast<std::size_t>(std::max(count, 0)));
    GUID batch[kIdentityBatch];
    for (std::int32_t read = 0; read < count;) {
        const std::int32_t ask = std::min(kIdentityBatch, count - read);
        std::int32_t fetched = 0;
        const Platform::HRESULT hr = identities->GetItems(read, ask, batch, &fetched);
        if (hr == Platform::E_NOTIMPL && read == 0) {
            for (std::int32_t i = 0; i < count; ++i) {
                Bstr text;
                Check(identities->get_Item(Platform::Variant(i), &text));
                GUID id = Platform::GUID_NULL;
                if (Platform::SUCCEEDED(Platform::GuidFromString(text.View(), &id)) && id != Platform::GUID_NULL)
                    all.push_back(id);
            }
            return all;
        }
        Check(hr);
        if (fetched <= 0) break; // the collection shrank under us: take what was there
        fetched = std::min(fetched, ask);
        for (std::int32_t i = 0; i < fetched; ++i)
            if (batch[i] != Platform::GUID_NULL) all.push_back(batch[i]);
        read += fetched;
    }
    return all;
}

// Identities of commits whose application failed, as read from their lists. Kept as read,
// not as the lists: a list of another process's commit goes with that process, often a tool
// that ends right after its commit.
using IdentityLists = std::vector<std::vector<GUID>>;

// A temporary set of the change algorithm: records by identity, null for one not loaded yet.
template <class Record>
using RecordMap = std::map<GUID, ComPtr<Record>, IdentityLess>;

struct RecordSet {
    RecordMap<CLmUser> users;
    RecordMap<CLmLine> lines;
    RecordMap<CLmTerminal> terminals;

    void Add(ObjectKind kind, const GUID& identity)
    {
        switch (kind) {
        case ObjectKind::User: users.try_emplace(identity); break;
        case ObjectKind::Terminal: terminals.try_emplace(identity); break;
        case ObjectKind::Line: lines.try_emplace(identity); break;
        default: break;
        }
    }
};

// Two terminal numbers name the same terminal when their texts are equal; null and empty
// both mean none.
bool SameNumber(const Bstr& a, const Bstr& b) { return a.View() == b.View(); }

// The dialable number of the terminal the user is at; null when it is at none.
Bstr TerminalNumberOf(CLmUser& user)
{
    ComPtr<ILmTerminalInfo> terminal;
    if (user.get_Terminal(terminal.Put()) != S_OK || !terminal) return Bstr();
    Bstr number;
    if (Platform::FAILED(terminal->get_DialableNumber(&number))) return Bstr();
    return number;
}

} // namespace

struct LocatorCommitFollower::State {
    std::shared_ptr<LocatorIndex> index;
    ComPtr<IConfiguration> configuration;
    ILocatorEvents& events;
    // The commit between BeforeCommit and AfterCommit.
    ComPtr<IConfigIdentities> created, changed, deleted;
    // The lists of commits whose application failed: read again, as changed, with the next
    // commit that succeeds.
    IdentityLists retry;

    State(std::shared_ptr<LocatorIndex> i, ComPtr<IConfiguration> c, ILocatorEvents& e)
        : index(std::move(i)), configuration(std::move(c)), events(e)
    {
    }
};

namespace {

// One commit's application: the steps in order, over the temporary sets.
class CommitApplication {
public:
    CommitApplication(LocatorIndex& index, std::weak_ptr<LocatorIndex> weak, IConfiguration* configuration,
                      ILocatorEvents& events)
        : index_(index), weak_(std::move(weak)), reader_(configuration), events_(events)
    {
    }

    void Run(const std::vector<GUID>& created, const std::vector<GUID>& changed, const std::vector<GUID>& deleted,
             const IdentityLists& retry)
    {
        ClassifyCreated(created);
        Classify(changed, true, [&](ObjectKind kind, const GUID& id) {
            if (Holds(kind, id)) changed_.Add(kind, id);
        });
        // Identities of a failed application come back as changed, whether the index holds
        // them or not: created ones it never took in move to the created set below, and
        // deleted ones the store can no longer open are known by what the index holds.
        for (const std::vector<GUID>& identities : retry)
            Classify(identities, true,
                     [&](ObjectKind kind, const GUID& id) { changed_.Add(kind, id); }, true);
        LoadChanged();
        Classify(deleted, false,
                 [&](ObjectKind kind, const GUID& id) {
                     if (Holds(kind, id)) deleted_.Add(kind, id);
                 },
                 true);
        RememberTerminals();
        MoveUnknownChanged();
        AddCreated();
        UpdateChanged();
        ReportLogons();
        EraseDeleted();
    }

private:
    bool Holds(ObjectKind kind, const GUID& id) const
    {
        switch (kind) {
        case ObjectKind::User: return index_.HasUser(id);
        case ObjectKind::Terminal: return index_.HasTerminal(id);
        case ObjectKind::Line: return index_.HasLine(id);
        default: return false;
        }
    }

    ObjectKind HeldKind(const GUID& id) const
    {
        if (index_.HasUser(id)) return ObjectKind::User;
        if (index_.HasTerminal(id)) return ObjectKind::Terminal;
        if (index_.HasLine(id)) return ObjectKind::Line;
        return ObjectKind::Other;
    }

    // The kind of each identity by its object's class; access rights stand for the objects
    // that hold them when following parents. An object that cannot be opened or named is
    // skipped, unless knownByIndex allows taking the kind the index has it under.
    template <class Visit>
    void Classify(const std::vector<GUID>& identities, bool followParents, Visit&& visit, bool knownByIndex = false)
    {
        for (const GUID& id : identities) {
            ComPtr<IConfigObject> object;
            Bstr className;
            if (Platform::FAILED(reader_.Store()->get_Object(Bstr(Platform::GuidToString16(id)), object.Put())) ||
                !object || Platform::FAILED(object->get_Class(&className)) || className.Empty()) {
                if (knownByIndex) {
                    if (const ObjectKind kind = HeldKind(id); kind != ObjectKind::Other) visit(kind, id);
                }
                continue;
            }
            const ObjectKind kind = KindOfClass(className.View());
            if (kind == ObjectKind::AccessRights) {
                if (!followParents) continue;
                ComPtr<IConfigIdentities> parents;
                if (Platform::FAILED(object->get_Parents(parents.Put()))) continue;
                Classify(ReadIdentities(parents.Get()), false, visit);
            } else if (kind != ObjectKind::Other) {
                visit(kind, id);
            }
        }
    }

    void ClassifyCreated(const std::vector<GUID>& created)
    {
        Classify(created, true, [&](ObjectKind kind, const GUID& id) {
            switch (kind) {
            case ObjectKind::User:
                if (auto loaded = reader_.LoadUser(id, weak_); loaded.outcome == LocatorLoad::Loaded)
                    created_.users[id] = loaded.record;
                break;
            case ObjectKind::Terminal:
                if (auto loaded = reader_.LoadTerminal(id, weak_); loaded.outcome == LocatorLoad::Loaded)
                    created_.terminals[id] = loaded.record;
                break;
            case ObjectKind::Line:
                if (auto loaded = reader_.LoadLine(id); loaded.outcome == LocatorLoad::Loaded)
                    created_.lines[id] = loaded.record;
                break;
            default: break;
            }
        });
    }

    // Fills each placeholder: one that loads takes the fresh record, one that has gone from
    // the configuration is applied as deleted, and one that fails otherwise keeps the
    // index's record.
    template <class Record, class Load>
    void LoadPlaceholders(RecordMap<Record>& changed, RecordMap<Record>& deleted, Load&& load)
    {
        for (auto it = changed.begin(); it != changed.end();) {
            auto loaded = load(it->first);
            if (loaded.outcome == LocatorLoad::Loaded) {
                it->second = std::move(loaded.record);
                ++it;
                continue;
            }
            if (loaded.outcome == LocatorLoad::Gone) deleted.try_emplace(it->first);
            it = changed.erase(it);
        }
    }

    void LoadChanged()
    {
        LoadPlaceholders(changed_.users, deleted_.users, [&](const GUID& id) { return reader_.LoadUser(id, weak_); });
        LoadPlaceholders(changed_.lines, deleted_.lines, [&](const GUID& id) { return reader_.LoadLine(id); });
        LoadPlaceholders(changed_.terminals, deleted_.terminals,
                         [&](const GUID& id) { return reader_.LoadTerminal(id, weak_); });
        // Gone from the configuration but never in the index: nothing to delete.
        std::erase_if(deleted_.users, [&](const auto& entry) { return !index_.HasUser(entry.first); });
        std::erase_if(deleted_.lines, [&](const auto& entry) { return !index_.HasLine(entry.first); });
        std::erase_if(deleted_.terminals, [&](const auto& entry) { return !index_.HasTerminal(entry.first); });
    }

    void RememberTerminals()
    {
        index_.ForEachUser(
            [&](const GUID& id, CLmUser& user) { terminalBefore_.emplace(id, TerminalNumberOf(user)); });
    }

    template <class Record>
    static void MoveUnknown(RecordMap<Record>& changed, RecordMap<Record>& created,
                            bool (LocatorIndex::*has)(const GUID&) const, const LocatorIndex& index)
    {
        for (auto it = changed.begin(); it != changed.end();) {
            if ((index.*has)(it->first)) {
                ++it;
                continue;
            }
            created[it->first] = std::move(it->second);
            it = changed.erase(it);
        }
    }

    void MoveUnknownChanged()
    {
        MoveUnknown(changed_.terminals, created_.terminals, &LocatorIndex::HasTerminal, index_);
        MoveUnknown(changed_.users, created_.users, &LocatorIndex::HasUser, index_);
        // A user keeps the number of its terminal: the users a changed terminal had and has
        // are read again with it, or a renumbered terminal would lose them.
        for (auto& [id, terminal] : changed_.terminals) {
            std::vector<Bstr> userIds = terminal->Fields().userIds;
            if (const ComPtr<CLmTerminal> stored = index_.GetTerminal(id)) {
                std::vector<Bstr> before = stored->Fields().userIds;
                userIds.insert(userIds.end(), before.begin(), before.end());
            }
            for (const Bstr& userId : userIds) ReloadUser(userId);
        }
        // A personal attendant's owner answers for the line (its virtual lines), so it is
        // read again with it.
        for (auto& [id, line] : changed_.lines) {
            const LmLineFields fields = line->Fields();
            if (fields.info.Kind == LMLK_PERSONAL_ATTENDANT_LINE) ReloadUser(fields.info.strCurrentOwner);
        }
        MoveUnknown(changed_.lines, created_.lines, &LocatorIndex::HasLine, index_);
    }

    // The indexed user of this id into the changed set, unless it is there already; one that
    // does not load stays as it is.
    void ReloadUser(const Bstr& userId)
    {
        GUID id;
        if (!index_.FindUserIdentityById(userId, &id) || changed_.users.count(id)) return;
        if (auto loaded = reader_.LoadUser(id, weak_); loaded.outcome == LocatorLoad::Loaded)
            changed_.users[id] = std::move(loaded.record);
    }

    void AddCreated()
    {
        for (auto& [id, terminal] : created_.terminals) {
            index_.InsertTerminal(id, terminal);
            usersRead_.insert(id); // read just now
            Bstr number;
            if (Platform::SUCCEEDED(terminal->get_DialableNumber(&number)))
                events_.FireEvent(LME_TERMINAL_ADDED, nullptr, nullptr, number);
        }
        for (auto& [id, user] : created_.users) {
            if (index_.HasUser(id)) {
                index_.UpdateUser(id, *user);
                continue;
            }
            index_.InsertUser(id, user);
            events_.FireEvent(LME_USER_ADDED, index_.GetUser(id).Get(), nullptr, Bstr());
        }
        for (auto& [id, line] : created_.lines) {
            index_.InsertLine(id, line);
            events_.FireEvent(LME_LINE_ADDED, nullptr, index_.GetLine(id).Get(), Bstr());
        }
    }

    void UpdateChanged()
    {
        for (auto& [id, terminal] : changed_.terminals) {
            index_.UpdateTerminal(id, *terminal);
            // The list of users is not part of an update in place, but a changed terminal
            // answers with the users it has now.
            if (auto stored = index_.GetTerminal(id)) stored->SetUserIds(terminal->Fields().userIds);
            usersRead_.insert(id);
        }
        for (auto& [id, user] : changed_.users) index_.UpdateUser(id, *user);
        for (auto& [id, line] : changed_.lines) index_.UpdateLine(id, *line);
    }

    // Reads again who is at the terminal of this number (once per commit).
    void ReadTerminalUsers(const Bstr& number)
    {
        GUID id;
        if (number.Empty() || !index_.FindTerminalIdentityByNumber(number, &id) || !usersRead_.insert(id).second)
            return;
        auto loaded = reader_.LoadTerminal(id, weak_);
        if (loaded.outcome != LocatorLoad::Loaded) return; // the old list stays
        if (auto stored = index_.GetTerminal(id)) stored->SetUserIds(loaded.record->Fields().userIds);
    }

    void ReportLogons()
    {
        struct Move {
            ComPtr<CLmUser> user;
            Bstr from, to;
        };
        std::vector<Move> moves;
        index_.ForEachUser([&](const GUID& id, CLmUser& user) {
            // A user the index did not hold before this commit was at no terminal.
            const auto before = terminalBefore_.find(id);
            Bstr from = before == terminalBefore_.end() ? Bstr() : before->second;
            Bstr to = TerminalNumberOf(user);
            if (!SameNumber(from, to)) moves.push_back({ComPtr<CLmUser>(&user), std::move(from), std::move(to)});
        });
        // The terminals answer with their new users before anyone hears of the move.
        for (const Move& move : moves) {
            ReadTerminalUsers(move.from);
            ReadTerminalUsers(move.to);
        }
        for (const Move& move : moves) {
            ComPtr<ILmLineInfo> stub;
            (void)move.user->get_StubLine(stub.Put());
            if (!move.from.Empty()) events_.FireEvent(LME_USER_LOGOUT, move.user.Get(), stub.Get(), move.from);
            if (!move.to.Empty()) events_.FireEvent(LME_USER_LOGON, move.user.Get(), stub.Get(), move.to);
        }
    }

    void EraseDeleted()
    {
        for (const auto& entry : deleted_.terminals) {
            const ComPtr<CLmTerminal> terminal = index_.GetTerminal(entry.first);
            if (!terminal) continue;
            Bstr number;
            if (Platform::SUCCEEDED(terminal->get_DialableNumber(&number)))
                events_.FireEvent(LME_TERMINAL_DELETED, nullptr, nullptr, number);
            index_.EraseTerminal(entry.first);
        }
        for (const auto& entry : deleted_.users) {
            if (const ComPtr<CLmUser> user = index_.GetUser(entry.first))
                events_.FireEvent(LME_USER_DELETED, user.Get(), nullptr, Bstr());
            index_.EraseUser(entry.first);
        }
        for (const auto& entry : deleted_.lines) {
            if (const ComPtr<CLmLine> line = index_.GetLine(entry.first))
                events_.FireEvent(LME_LINE_DELETED, nullptr, line.Get(), Bstr());
            index_.EraseLine(entry.first);
        }
    }

    LocatorIndex& index_;
    const std::weak_ptr<LocatorIndex> weak_;
    LocatorReader reader_;
    ILocatorEvents& events_;
    RecordSet created_, changed_, deleted_;
    std::map<GUID, Bstr, IdentityLess> terminalBefore_;
    std::set<GUID, IdentityLess> usersRead_; // terminals whose list of users is current
};

} // namespace

LocatorCommitFollower::LocatorCommitFollower(std::shared_ptr<LocatorIndex> index, ComPtr<IConfiguration> configuration,
                                             ILocatorEvents& events)
    : state_(std::make_unique<State>(std::move(index), std::move(configuration), events))
{
}

LocatorCommitFollower::~LocatorCommitFollower() = default;

void LocatorCommitFollower::BeforeCommit(IConfigIdentities* created, IConfigIdentities* changed,
                                         IConfigIdentities* deleted)
{
    Guard lock(LocatorLock());
    state_->created = created;
    state_->changed = changed;
    state_->deleted = deleted;
}

HRESULT LocatorCommitFollower::AfterCommit(bool success)
{
    Guard lock(LocatorLock());
    State& s = *state_;
    // Taken out before anything is applied: a subscriber told of this commit may commit
    // again on this thread, and that commit has lists of its own.
    ComPtr<IConfigIdentities> created = std::move(s.created), changed = std::move(s.changed),
                              deleted = std::move(s.deleted);
    if (!success) return S_OK;
    IdentityLists retry = std::exchange(s.retry, {});
    IdentityLists read; // created, changed and deleted, as far as they could be read
    const HRESULT hr = Platform::ComBoundary([&] {
        for (IConfigIdentities* identities : {created.Get(), changed.Get(), deleted.Get()})
            read.push_back(ReadIdentities(identities));
        CommitApplication(*s.index, s.index, s.configuration.Get(), s.events).Run(read[0], read[1], read[2], retry);
    });
    if (Platform::FAILED(hr)) {
        // What applied already stays; everything these lists named is read again next time.
        // A list that could not be read at all is not kept: its committer's process has gone,
        // and it would fail every later application.
        for (std::vector<GUID>& identities : retry) s.retry.push_back(std::move(identities));
        for (std::vector<GUID>& identities : read)
            if (!identities.empty()) s.retry.push_back(std::move(identities));
    }
    return hr;
}

} // namespace KELvo::Locus
