#include "Components/Locus/LocatorIndex.h"

namespace KELvo::Locus {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::GUID;

namespace {

template <class Record>
ComPtr<Record> Counted(Record* record)
{
    return ComPtr<Record>(record);
}

template <class Map>
auto StoredAt(const Map& map, const GUID& identity) -> typename Map::mapped_type
{
    const auto it = map.find(identity);
    return it == map.end() ? typename Map::mapped_type() : it->second;
}

} // namespace

LocatorIndex::~LocatorIndex() = default;

void LocatorIndex::StoreKeys(CLmUser& user)
{
    const auto fields = user.Fields();
    usersById_.Store(fields.info.strUserId, &user);
    usersByLogonName_.Store(fields.info.strLogonName, &user);
}

void LocatorIndex::RemoveKeys(const CLmUser& user)
{
    const auto fields = user.Fields();
    usersById_.Remove(fields.info.strUserId);
    usersByLogonName_.Remove(fields.info.strLogonName);
}

void LocatorIndex::StoreKeys(CLmLine& line)
{
    const auto fields = line.Fields();
    linesById_.Store(fields.info.strLineId, &line);
    // A line without a number is not reachable by number.
    if (!fields.info.strDialableNumber.Empty()) linesByNumber_.Store(fields.info.strDialableNumber, &line);
}

void LocatorIndex::RemoveKeys(const CLmLine& line)
{
    const auto fields = line.Fields();
    linesById_.Remove(fields.info.strLineId);
    if (!fields.info.strDialableNumber.Empty()) linesByNumber_.Remove(fields.info.strDialableNumber);
}

void LocatorIndex::StoreKeys(CLmTerminal& terminal)
{
    const auto fields = terminal.Fields();
    terminalsByNumber_.Store(fields.info.strDialableNumber, &terminal);
    for (auto& alias : WorkstationAliasKeys(fields.info.strWorkstationAliases.View()))
        terminalsByWorkstation_.StoreFolded(std::move(alias), &terminal);
}

void LocatorIndex::RemoveKeys(const CLmTerminal& terminal)
{
    const auto fields = terminal.Fields();
    terminalsByNumber_.Remove(fields.info.strDialableNumber);
    for (const auto& alias : WorkstationAliasKeys(fields.info.strWorkstationAliases.View()))
        terminalsByWorkstation_.RemoveFolded(alias);
}

#define KELVO_LOCATOR_TABLE_OPS(Kind, Record, table)                                                   \
    void LocatorIndex::Insert##Kind(const GUID& identity, ComPtr<Record> record)                        \
    {                                                                                                   \
        Erase##Kind(identity);                                                                          \
        if (record) StoreKeys(*record);                                                                 \
        table[identity] = std::move(record);                                                            \
    }                                                                                                   \
    void LocatorIndex::Erase##Kind(const GUID& identity)                                                \
    {                                                                                                   \
        const auto it = table.find(identity);                                                           \
        if (it == table.end()) return;                                                                  \
        if (it->second) RemoveKeys(*it->second);                                                        \
        table.erase(it);                                                                                \
    }                                                                                                   \
    void LocatorIndex::Update##Kind(const GUID& identity, const Record& fresh)                          \
    {                                                                                                   \
        const auto it = table.find(identity);                                                           \
        if (it == table.end() || !it->second) return;                                                   \
        RemoveKeys(*it->second);                                                                        \
        it->second->UpdateFrom(fresh);                                                                  \
        StoreKeys(*it->second);                                                                         \
    }                                                                                                   \
    ComPtr<Record> LocatorIndex::Get##Kind(const GUID& identity) const { return StoredAt(table, identity); }

KELVO_LOCATOR_TABLE_OPS(User, CLmUser, users_)
KELVO_LOCATOR_TABLE_OPS(Line, CLmLine, lines_)
KELVO_LOCATOR_TABLE_OPS(Terminal, CLmTerminal, terminals_)
#undef KELVO_LOCATOR_TABLE_OPS

bool LocatorIndex::FindUserIdentityById(const Bstr& userId, GUID* identity) const
{
    const CLmUser* user = usersById_.Find(userId);
    if (!user) return false;
    *identity = user->Identity();
    return true;
}

bool LocatorIndex::FindTerminalIdentityByNumber(const Bstr& number, GUID* identity) const
{
    const CLmTerminal* terminal = terminalsByNumber_.Find(number);
    if (!terminal) return false;
    // The identity under which this very record is stored.
    for (const auto& [id, stored] : terminals_) {
        if (stored.Get() == terminal) {
            *identity = id;
            return true;
        }
    }
    return false;
}

ComPtr<CLmUser> LocatorIndex::FindUserByLogonName(const Bstr& logonName) const
{
    return Counted(usersByLogonName_.Find(logonName));
}
ComPtr<CLmUser> LocatorIndex::FindUserById(const Bstr& userId) const { return Counted(usersById_.Find(userId)); }
ComPtr<CLmLine> LocatorIndex::FindLineById(const Bstr& lineId) const { return Counted(linesById_.Find(lineId)); }
ComPtr<CLmLine> LocatorIndex::FindLineByNumber(const Bstr& number) const
{
    return Counted(linesByNumber_.Find(number));
}
ComPtr<CLmTerminal> LocatorIndex::FindTerminalByNumber(const Bstr& number) const
{
    return Counted(terminalsByNumber_.Find(number));
}
ComPtr<CLmTerminal> LocatorIndex::FindTerminalByWorkstation(const Bstr& alias) const
{
    return Counted(terminalsByWorkstation_.Find(alias));
}

void LocatorIndex::CollectUsers(LocatorListBuilder<ILmUserInfo>& users) const
{
    users.Expect(users_.size());
    for (const auto& entry : users_) users.Add(entry.second.Get());
}

void LocatorIndex::CollectTerminals(LocatorListBuilder<ILmTerminalInfo>& terminals) const
{
    terminals.Expect(terminals_.size());
    for (const auto& entry : terminals_) terminals.Add(entry.second.Get());
}

bool LocatorIndex::FindUserById(const Bstr& userId, ComPtr<CLmUser>* user)
{
    *user = FindUserById(userId);
    return static_cast<bool>(*user);
}

bool LocatorIndex::FindTerminalByNumber(const Bstr& number, ComPtr<CLmTerminal>* terminal)
{
    *terminal = FindTerminalByNumber(number);
    return static_cast<bool>(*terminal);
}

bool LocatorIndex::FindLineByNumber(const Bstr& number, ComPtr<CLmLine>* line)
{
    *line = FindLineByNumber(number);
    return static_cast<bool>(*line);
}

void LocatorIndex::CollectOwnedLines(const Bstr& ownerId, LocatorListBuilder<ILmLineInfo>& lines)
{
    if (ownerId.IsNull()) return;
    lines.Expect(16);
    const std::u16string owner = FoldLocatorKey(ownerId.View());
    for (const auto& [identity, line] : lines_) {
        if (!line) continue;
        const auto fields = line->Fields();
        if (!IsVirtualLineKind(fields.info.Kind) || fields.info.strCurrentOwner.IsNull()) continue;
        if (FoldLocatorKey(fields.info.strCurrentOwner.View()) == owner) lines.Add(line.Get());
    }
}

} // namespace KELvo::Locus
