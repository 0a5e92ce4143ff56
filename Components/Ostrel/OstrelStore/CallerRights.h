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

// One connection's view of the rights store (the work tables of the selection come with it).
class CCallerRightsSnapshot {
public:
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
};

} // namespace KELvo::Ostrel
