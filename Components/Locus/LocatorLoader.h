// Reading the configuration's users, lines and terminals into locator records. Everything
// goes through the configuration toolkit over a read-only store session named "Locus"; the
// index never keeps a connection, so each build, commit and logon opens its own.
#pragma once
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Components/Locus/LocatorIndex.h"

#include <memory>

namespace KELvo::Locus {

// What loading one record by identity came to.
enum class LocatorLoad {
    Loaded, // the record is filled
    Gone,   // the toolkit no longer lists the object, or the object carries the deletion mark
    Failed, // a getter or the look-up failed otherwise: the caller keeps what it had
};

template <class Record>
struct LocatorLoaded {
    LocatorLoad outcome = LocatorLoad::Failed;
    Platform::ComPtr<Record> record; // set only when Loaded
};

// A store session "Locus" and a toolkit connection over it, with the toolkit's users,
// terminals and lines, through which single records are loaded by identity.
class LocatorReader {
public:
    // Opens the store session (read-only, or read-write for a logon) and the toolkit
    // connection (always read-only). Throws ComError with the failing call's HRESULT.
    LocatorReader(IConfiguration* configuration, bool readWrite = false);
    ~LocatorReader();
    LocatorReader(const LocatorReader&) = delete;
    LocatorReader& operator=(const LocatorReader&) = delete;

    IConfigConnection* Store() const noexcept { return store_.Get(); }
    ICtkConnection* Toolkit() const noexcept { return toolkit_.Get(); }

    // Records loaded afresh, each given the weak reference to the index where it needs one.
    LocatorLoaded<CLmUser> LoadUser(const Platform::GUID& identity, std::weak_ptr<ILocatorAddressLookup> index);
    LocatorLoaded<CLmLine> LoadLine(const Platform::GUID& identity);
    LocatorLoaded<CLmTerminal> LoadTerminal(const Platform::GUID& identity,
                                            std::weak_ptr<ILocatorUserLookup> index);

private:
    Platform::ComPtr<IConfigConnection> store_;
    Platform::ComPtr<ICtkConnection> toolkit_;
    Platform::ComPtr<ICtkUsers> users_;
    Platform::ComPtr<ICtkTerminals> terminals_;
    Platform::ComPtr<ICtkSwitchboardLines> lines_;
};

// Fills an empty index with every terminal, user and line of the configuration (the toolkit's
// enumerations read ten at a time). Throws ComError with the HRESULT of the first failing
// call; the index is then to be thrown away.
void BuildLocatorIndex(const std::shared_ptr<LocatorIndex>& index, IConfiguration* configuration);

// One record from its toolkit object. Throws ComError when a getter fails (a line's owner and
// a terminal user's SID excepted: those are left out) or when the identity does not parse.
Platform::ComPtr<CLmUser> LoadUserRecord(ICtkUser* user, std::weak_ptr<ILocatorAddressLookup> index);
Platform::ComPtr<CLmLine> LoadLineRecord(ICtkSwitchboardGenericLine* line);
Platform::ComPtr<CLmTerminal> LoadTerminalRecord(ICtkTerminal* terminal, std::weak_ptr<ILocatorUserLookup> index);

} // namespace KELvo::Locus
