// The locator's user-management dispatcher as a log: every CreateUser and DeleteUser it is
// asked, in order, as "create <id>" and "delete <id>". While a ScopedFakeUserManager lives,
// creating UserManager by its class id gives an object over its log.
#pragma once
#include "Platform/Com/Guid.h"
#include "Platform/Base/Hresult.h"

#include <mutex>
#include <string>
#include <vector>

namespace Testing {

inline constexpr Platform::GUID kFakeUserManagerClassId = Platform::MakeGuid("{CF47FE41-8E36-42B5-889A-1F426610FB56}");

class FakeUserManagerLog {
public:
    void Add(std::string line);
    std::vector<std::string> Calls() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

class ScopedFakeUserManager {
public:
    ScopedFakeUserManager();
    ~ScopedFakeUserManager();
    ScopedFakeUserManager(const ScopedFakeUserManager&) = delete;
    ScopedFakeUserManager& operator=(const ScopedFakeUserManager&) = delete;

    const FakeUserManagerLog& Log() const { return log_; }

private:
    FakeUserManagerLog log_;
    Platform::DWORD cookie_ = 0;
};

} // namespace Testing
