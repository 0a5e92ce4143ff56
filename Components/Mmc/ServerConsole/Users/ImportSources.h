// What the import loop runs over in the console: the accounts the directory's picker gave
// and the server's users group, and the configuration through the toolkit, the new users
// made inside one edit transaction.
#pragma once
#include "Components/AccountBook/Client/KELvoAccountBook.h"
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Components/Mmc/ServerConsole/Users/ImportLoop.h"
#include "Platform/Com/ComPtr.h"

#include <functional>
#include <memory>

namespace KELvo::ServerConsole {

std::unique_ptr<IImportDirectory> MakeDirectoryImport(Platform::ComPtr<IUdObjects> chosen, Platform::ComPtr<IUdGroup> group);
std::unique_ptr<IImportStore> MakeToolkitImportStore(Platform::ComPtr<ICtkConnection> connection);

// Every user of the configuration, of any type, in the toolkit's order.
void ForEachUser(ICtkConnection* connection, const std::function<void(Platform::ComPtr<ICtkUser>)>& visit);
// The identifiers (Guid) of every user of the configuration, of any type.
std::set<std::u16string> CollectUserGuids(ICtkConnection* connection);

} // namespace KELvo::ServerConsole
