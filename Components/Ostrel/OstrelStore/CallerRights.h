// The rights of the caller of a call in progress: each descriptor split once into what it
// allows and what it denies, and the checks the record sets ask for every party of a record
// (its line and its user) and the selection asks of the global descriptor.
#pragma once
#include "Components/Ostrel/OstrelStore/SecurityStore.h"
#include "Platform/Security/Token.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace KELvo::Ostrel {

// The allow entries in order, and the deny entries in order followed by an entry allowing
// Everyone everything: checked separately, the first says whether anything grants a right,
// the second whether anything takes it away.
struct SplitRights {
    Platform::Security::Acl allow;
    Platform::Security::Acl deny;
};
SplitRights SplitDescriptor(const RecordingAcl& acl);

// Whether the token holds every letter of the public right under the entries; no entries
// (no descriptor) pass.
bool CheckRight(const Platform::Security::Acl* entries, std::int32_t publicRight,
                const Platform::Security::Token& token);

// The caller's token: the peer token of the call, else the thread's impersonation token,
// else the process's.
Platform::Security::Token CallerToken();

struct ObjectRight {
    bool allowed = false;
    bool notDenied = true;
};

// The names of a snapshot's two work tables.
struct WorkTables {
    std::string lines;
    std::string users;
};

// One connection's view of the rights store, and its two work tables: for each line and user
// with a descriptor whether the caller may view it and whether viewing is denied, for the
// selection's SQL to join.
class CCallerRightsSnapshot {
public:
    // Brings the snapshot and its tables up to the store: a table is built again when the
    // store's time for it is later than the one it reflects, when it was never built, or when
    // the link's connection was opened again (its temporary tables went with the old one).
    // A failed statement is raised; the table is then built again at the next refresh.
    WorkTables Refresh(CRecordingSecurityStore& store, CStoreDatabase& database,
                       const Platform::Security::Token& token);
    // Drops both tables; errors are ignored (the tables go with their connection anyway).
    void DropTables(CStoreDatabase& database);

    // Takes the store's lines, users and global descriptor, split.
    void TakeStore(CRecordingSecurityStore& store);

    // The global descriptor as a whole; true without one.
    bool CheckGlobalRight(std::int32_t publicRight, const Platform::Security::Token& token);
    // A line's or user's own decision first (a deny ends it at once), then the global one.
    ObjectRight CheckObjectRight(std::int32_t publicRight, std::int32_t kind, const std::string& id,
                                 const Platform::Security::Token& token);

private:
    std::mutex lock_;
    std::map<std::string, SplitRights, CaseLess> lines_;
    std::map<std::string, SplitRights, CaseLess> users_;
    std::optional<RecordingAcl> global_;
    std::optional<SplitRights> globalSplit_;
    std::string lineTable_;
    std::string userTable_;
    std::optional<std::uint64_t> lineRevision_; // none: never built on this connection
    std::optional<std::uint64_t> userRevision_;
    std::uint64_t generation_ = 0;
};

} // namespace KELvo::Ostrel
