// What kind of computer set-up installs on, gathered once per process:
//
//   computer name        the host name's first label in capitals, at most 15 characters
//   OS type              server (the system has no workstation and server editions)
//   domain role          the user directory's "DomainRole" setting when there is one (the
//                        only way to name a controller); else member when the computer's
//                        DNS domain answers a root DSE read with the process's Kerberos
//                        identity; else none
//   local domain         the computer name, and S-1-22-1, the domain of the Unix users
//   minimum password     "minlen" of <state root>/etc/security/pwquality.conf and then of
//   length               the *.conf files of pwquality.conf.d (the last one read wins);
//                        else "minlen=" of pam_unix in etc/pam.d/common-password; else 6
//
// The first use loads it; later uses see the same values for the process's life, whatever
// changes meanwhile. A load that fails is tried again on the next use.
#pragma once
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace KELvo::SetupKit {

struct SystemFacts {
    std::u16string computerName;
    std::int32_t osType = 0;
    std::int32_t domainRole = 0;
    std::u16string localDomainName;
    std::u16string localDomainSid;
    std::int32_t minPasswordLength = 0;
};

class SystemInfoCache {
public:
    static SystemInfoCache& Instance();

    // The loaded facts; a failing load raises ComError and leaves the cache unloaded.
    const SystemFacts& Load();

private:
    std::mutex m_lock;
    bool m_loaded = false;
    SystemFacts m_facts;
};

// The facts as they are now, uncached; raises ComError when they cannot be gathered.
SystemFacts GatherSystemFacts();

// The minimum password length from the files named above, below the given root.
std::int32_t ReadMinPasswordLength(const std::filesystem::path& root);

} // namespace KELvo::SetupKit
