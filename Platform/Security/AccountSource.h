// Extra places the account lookups (Account.h) search: a component that keeps accounts of
// its own (a local account store, a directory) registers a source while it runs, and
// LookupAccountName / LookupAccountSid find its accounts after the well-known ones and
// before the Unix users and groups. The security library itself reads no database.
#pragma once
#include "Platform/Security/Account.h"

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace Platform::Security {

class IAccountSource {
public:
    virtual ~IAccountSource() = default;
    // `domain` is empty for a bare name. Names compare as the source's accounts do. Must
    // not throw (a failing source answers nothing) and must not call the lookups again.
    virtual std::optional<Account> FindName(std::string_view domain, std::string_view name) = 0;
    virtual std::optional<Account> FindSid(const Sid& sid) = 0;
};

// Registration: sources are asked in the order they were registered. Removing a source
// waits for no lookup: the registry keeps a reference while a lookup uses it.
void RegisterAccountSource(std::shared_ptr<IAccountSource> source);
void UnregisterAccountSource(const IAccountSource* source);
// The sources registered now, for the lookups, which ask them without holding any lock.
std::vector<std::shared_ptr<IAccountSource>> RegisteredAccountSources();

// Registers for the life of the object.
class ScopedAccountSource {
public:
    explicit ScopedAccountSource(std::shared_ptr<IAccountSource> source) : source_(std::move(source))
    {
        RegisterAccountSource(source_);
    }
    ~ScopedAccountSource() { UnregisterAccountSource(source_.get()); }
    ScopedAccountSource(const ScopedAccountSource&) = delete;
    ScopedAccountSource& operator=(const ScopedAccountSource&) = delete;

private:
    std::shared_ptr<IAccountSource> source_;
};

} // namespace Platform::Security
