// The process's recording rights: every line, user and the global descriptor, loaded from
// RQ_Security once and kept in memory; every change is written back through the store's
// database object. The rights evaluation reads it under its lock.
#pragma once
#include "Components/Ostrel/OstrelStore/RightsEditor.h"
#include "Components/Ostrel/OstrelStore/StoreDatabase.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace KELvo::Ostrel {

// RecordableObjectType: what rights are given on.
inline constexpr std::int32_t kObjectLine = 1;
inline constexpr std::int32_t kObjectUser = 2;
inline constexpr std::int32_t kObjectGlobal = 3;

// The local time as an OLE date, in whole seconds.
double LocalNowDate();

// Object ids compared without regard to letter case.
struct CaseLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

class CRecordingSecurityStore {
public:
    struct Entry {
        RecordingAcl acl;
        double time = 0;
    };
    struct Map {
        std::map<std::string, Entry, CaseLess> entries;
        double latest = 0;
    };

    // The process's store while anyone holds it.
    static std::shared_ptr<CRecordingSecurityStore> Acquire();

    explicit CRecordingSecurityStore(std::function<double()> now = LocalNowDate);

    // Loads the store unless it is loaded: the global row (else the default global rights,
    // not written), then the lines and the users. A missing connection string or a
    // connection that cannot be opened is raised and the next call tries again.
    void EnsureLoaded();

    // Loads the store, or loads it again when RQ_Security holds a modification time later than
    // any it read or wrote: rights another process changed are seen at the next check. (A row
    // another process deleted leaves no later time; it is seen at the next change there.)
    void RefreshIfChanged();

    // The manager's operations; kinds other than those named raise E_INVALIDARG.
    void Grant(std::string_view sid, std::int32_t publicMask, const std::string& id, std::int32_t kind);
    void Deny(std::string_view sid, std::int32_t publicMask, const std::string& id, std::int32_t kind);
    void Revoke(std::string_view sid, const std::string& id, std::int32_t kind);
    // The explicit entries of one type as {public mask, string SID}, in order.
    std::vector<std::pair<std::int32_t, std::string>> Entries(const std::string& id, std::int32_t kind,
                                                              Platform::Security::AceType type);
    std::vector<std::string> ObjectIds(std::int32_t kind); // lines and users only
    std::optional<std::u16string> GetObjectSD(const std::string& id, std::int32_t kind);
    void SetObjectSD(const std::string& id, std::int32_t kind, std::u16string_view text);
    void DeleteObjectSD(const std::string& id, std::int32_t kind);

    // For the rights evaluation, each under the store lock.
    double LineTime();
    double UserTime();
    // The revision of the lines' (or users') rights: new at every change of them or of the
    // global entries and at every load, never repeated in the process, even by a store made
    // anew; a change in the same second as the one before gets a new one all the same.
    std::uint64_t LineRevision();
    std::uint64_t UserRevision();
    Map Lines();
    Map Users();
    std::optional<RecordingAcl> Global();

private:
    const RecordingAcl* Current(const std::string& id, std::int32_t kind);
    const RecordingAcl* Base(std::int32_t kind) const;
    RecordingAcl FromText(std::u16string_view text, const RecordingAcl* base) const;
    void Store(const std::string& id, std::int32_t kind, RecordingAcl acl);
    void Edit(std::string_view sid, std::uint32_t letters, const std::string& id, std::int32_t kind, RightsEdit mode);
    void LoadMap(const char* sql, Map& map);
    void Load(); // under the lock
    std::int32_t Run(std::string sql, std::vector<Platform::Db::Value> parameters,
                     std::vector<Platform::Db::Value>* rows = nullptr);

    const std::function<double()> now_;
    std::mutex lock_;
    std::shared_ptr<CStoreDatabase> database_; // from the first load
    bool loaded_ = false;
    Map lines_;
    Map users_;
    std::optional<RecordingAcl> global_;
    double globalTime_ = 0;
    std::uint64_t lineRevision_ = 0, userRevision_ = 0;
    double seen_ = 0; // the latest time read from or written to RQ_Security
};

} // namespace KELvo::Ostrel
