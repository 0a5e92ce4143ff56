/*
 * Keeps a process-wide table from package names to factories and makes credentials from it on
 * request. The lock guards only the table; the factories run outside it.
 */
#include "Platform/Security/SecurityPackage.h"

#include "Platform/Security/Error.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

namespace Platform::Security {

namespace {

// Names differing only in case count as the same key, so "negotiate" finds "Negotiate".
struct NoCase {
    bool operator()(const std::string& a, const std::string& b) const
    {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
        });
    }
};

// Never destroyed: threads still signing clients on at exit may reach them.
std::mutex& TableLock()
{
    static auto* m = new std::mutex;
    return *m;
}

std::map<std::string, SecurityPackageFactory, NoCase>& Table()
{
    static auto* t = new std::map<std::string, SecurityPackageFactory, NoCase>;
    return *t;
}

} // namespace

void RegisterSecurityPackage(const std::string& name, SecurityPackageFactory factory)
{
    std::lock_guard g(TableLock());
    if (factory) Table()[name] = std::move(factory);
    else Table().erase(name);
}

std::shared_ptr<ISecurityCredentials> AcquireInboundCredentials(const std::string& name)
{
    // The factory is copied out and called after the lock is released: a slow one then holds up
    // nobody, and one that registers a package does not deadlock on the non-recursive mutex.
    SecurityPackageFactory factory;
    {
        std::lock_guard g(TableLock());
        auto it = Table().find(name);
        if (it != Table().end()) factory = it->second;
    }
    if (!factory) throw SecurityError(SEC_E_SECPKG_NOT_FOUND, "No security package is named " + name);
    auto credentials = factory();
    if (!credentials) throw SecurityError(SEC_E_NO_CREDENTIALS, "The package " + name + " gave no credentials");
    return credentials;
}

} // namespace Platform::Security
