// The locator's index: every user, line and terminal record by its identity, and the string
// keys they are found by. It is used under LocatorLock() only; records reach it through a
// weak reference, so it is owned through a shared pointer (Create).
#pragma once
#include "Components/Locus/LocatorIndexKeys.h"
#include "Components/Locus/LocatorRecords.h"

#include <map>
#include <memory>

namespace KELvo::Locus {

class LocatorIndex final : public ILocatorUserLookup,
                           public ILocatorAddressLookup,
                           public std::enable_shared_from_this<LocatorIndex> {
public:
    static std::shared_ptr<LocatorIndex> Create() { return std::shared_ptr<LocatorIndex>(new LocatorIndex); }
    ~LocatorIndex();

    // Whatever is stored under the identity goes first; a null record leaves the identity
    // present with no record (a placeholder).
    void InsertUser(const Platform::GUID& identity, Platform::ComPtr<CLmUser> record);
    void InsertLine(const Platform::GUID& identity, Platform::ComPtr<CLmLine> record);
    void InsertTerminal(const Platform::GUID& identity, Platform::ComPtr<CLmTerminal> record);
    void EraseUser(const Platform::GUID& identity);
    void EraseLine(const Platform::GUID& identity);
    void EraseTerminal(const Platform::GUID& identity);
    // The stored object takes fresh's values and keys; nothing happens when none is stored.
    void UpdateUser(const Platform::GUID& identity, const CLmUser& fresh);
    void UpdateLine(const Platform::GUID& identity, const CLmLine& fresh);
    void UpdateTerminal(const Platform::GUID& identity, const CLmTerminal& fresh);

    bool HasUser(const Platform::GUID& identity) const { return users_.count(identity) != 0; }
    bool HasLine(const Platform::GUID& identity) const { return lines_.count(identity) != 0; }
    bool HasTerminal(const Platform::GUID& identity) const { return terminals_.count(identity) != 0; }
    Platform::ComPtr<CLmUser> GetUser(const Platform::GUID& identity) const;
    Platform::ComPtr<CLmLine> GetLine(const Platform::GUID& identity) const;
    Platform::ComPtr<CLmTerminal> GetTerminal(const Platform::GUID& identity) const;

    bool FindUserIdentityById(const Platform::Bstr& userId, Platform::GUID* identity) const;
    bool FindTerminalIdentityByNumber(const Platform::Bstr& number, Platform::GUID* identity) const;

    // The string keys; each gives null for a null key or none found.
    Platform::ComPtr<CLmUser> FindUserByLogonName(const Platform::Bstr& logonName) const;
    Platform::ComPtr<CLmUser> FindUserById(const Platform::Bstr& userId) const;
    Platform::ComPtr<CLmLine> FindLineById(const Platform::Bstr& lineId) const;
    Platform::ComPtr<CLmLine> FindLineByNumber(const Platform::Bstr& number) const;
    Platform::ComPtr<CLmTerminal> FindTerminalByNumber(const Platform::Bstr& number) const;
    Platform::ComPtr<CLmTerminal> FindTerminalByWorkstation(const Platform::Bstr& alias) const;

    // Every record in identity order (placeholders skipped).
    void CollectUsers(LocatorListBuilder<ILmUserInfo>& users) const;
    void CollectTerminals(LocatorListBuilder<ILmTerminalInfo>& terminals) const;
    // visit(identity, record) for every stored record in identity order (placeholders
    // skipped). The visitor must not change the index.
    template <class Visit>
    void ForEachUser(Visit&& visit) const { ForEach(users_, visit); }
    template <class Visit>
    void ForEachLine(Visit&& visit) const { ForEach(lines_, visit); }
    template <class Visit>
    void ForEachTerminal(Visit&& visit) const { ForEach(terminals_, visit); }

    // ILocatorUserLookup, ILocatorAddressLookup
    bool FindUserById(const Platform::Bstr& userId, Platform::ComPtr<CLmUser>* user) override;
    bool FindTerminalByNumber(const Platform::Bstr& number, Platform::ComPtr<CLmTerminal>* terminal) override;
    bool FindLineByNumber(const Platform::Bstr& number, Platform::ComPtr<CLmLine>* line) override;
    void CollectOwnedLines(const Platform::Bstr& ownerId, LocatorListBuilder<ILmLineInfo>& lines) override;

private:
    LocatorIndex() = default;
    void StoreKeys(CLmUser& user);
    void RemoveKeys(const CLmUser& user);
    void StoreKeys(CLmLine& line);
    void RemoveKeys(const CLmLine& line);
    void StoreKeys(CLmTerminal& terminal);
    void RemoveKeys(const CLmTerminal& terminal);

    template <class Record>
    using IdentityMap = std::map<Platform::GUID, Platform::ComPtr<Record>, IdentityLess>;
    template <class Map, class Visit>
    static void ForEach(const Map& map, Visit& visit)
    {
        for (const auto& [identity, record] : map)
            if (record) visit(identity, *record);
    }
    IdentityMap<CLmUser> users_;
    IdentityMap<CLmLine> lines_;
    IdentityMap<CLmTerminal> terminals_;
    LocatorKeyMap<CLmUser> usersById_;
    LocatorKeyMap<CLmUser> usersByLogonName_;
    LocatorKeyMap<CLmLine> linesById_;
    LocatorKeyMap<CLmLine> linesByNumber_;
    LocatorKeyMap<CLmTerminal> terminalsByNumber_;
    LocatorKeyMap<CLmTerminal> terminalsByWorkstation_;
};

} // namespace KELvo::Locus
