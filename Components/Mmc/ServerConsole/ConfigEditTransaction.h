// Every change the snap-in makes to the server's configuration: lock the configuration for
// updates (up to a minute), bring the connection's view up to date, change, commit. Left
// without a commit (an error on the way included) it rolls back, so nothing half-written
// stays. Pages also read inside one, to read a fresh view, and let it roll back.
#pragma once
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Platform/Com/ComPtr.h"

namespace KELvo::ServerConsole {

class CConfigEditTransaction {
public:
    static constexpr std::int32_t kLockTimeoutMs = 60000;

    // Raises a ComError for a failing call, with the toolkit's error information.
    explicit CConfigEditTransaction(ICtkObject* object);
    ~CConfigEditTransaction();
    CConfigEditTransaction(const CConfigEditTransaction&) = delete;
    CConfigEditTransaction& operator=(const CConfigEditTransaction&) = delete;

    ICtkConnection* Connection() const { return connection_.Get(); }
    // A refused commit is raised and the transaction still rolls back when it is left.
    void Commit();

private:
    Platform::ComPtr<ICtkConnection> connection_;
    bool rollback_ = false;
};

} // namespace KELvo::ServerConsole
