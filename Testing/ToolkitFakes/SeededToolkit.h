// A configuration store seeded through the configuration toolkit for the benchmarks that need
// thousands of users: the store installed under the state root and named by the machine's
// setting, the base configuration, the suite's identities, the services a user's profile
// needs, and the users imported from the fake user directory (with the fakes of the user
// properties database and the user manager), each logged on at a terminal of its own.
#pragma once
#include "Components/Configuration/SettingsKit/SettingsKitRoot.h"
#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Testing/ToolkitFakes/FakeAccountBook.h"
#include "Testing/ToolkitFakes/FakePropertyManager.h"
#include "Testing/ToolkitFakes/FakeUserManager.h"

#include <string>

namespace Testing {

// Everything a seeded run needs while it lasts: the fakes registered under their class ids,
// the store's provider and the toolkit's read-write connection the seeding went through.
struct SeededToolkit {
    ScopedFakeAccountBook accounts;
    ScopedFakePropertyManager properties;
    ScopedFakeUserManager userManager;
    Platform::ComPtr<KELvo::IConfiguration> provider;
    Platform::ComPtr<KELvo::ICtkConnection> toolkit;
};

// The store's schema and root at connectString, and the machine's setting naming it, as the
// installer leaves a machine.
void InstallToolkitStore(const std::string& connectString, const char16_t* session);

// Seeds an installed store: users "user-<i>" (directory name "Person <i>", logon
// "LAB\person<i>"), user i logged on at terminal "7<10000 + i>" (workstation "ws<i>"), and
// internalLines internal lines "Desk<i>", committed every perCommit objects. The store's and
// the toolkit's classes must be registered. Throws std::runtime_error with the failure.
void SeedToolkit(SeededToolkit& seeded, const char* baseConfiguration, int users, int internalLines, int perCommit = 100);

// The failure of a call as a std::runtime_error naming what failed, with the error's text.
void CheckSeed(Platform::HRESULT hr, const std::string& what);

} // namespace Testing
