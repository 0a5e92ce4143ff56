// The import's directory on this computer: the local user directory's object picker and
// accounts, the suite's identities, and the configuration's users.
#pragma once
#include "Components/Configurator/FirstRunConsole/UserImport.h"

#include <memory>

namespace KELvo::FirstRun {

class CServerImportDirectory : public IImportDirectory {
public:
    CServerImportDirectory();
    ~CServerImportDirectory() override;
    std::vector<std::u16string> PickUsers() override;
    // An account the Identities settings name (KelvoUsers, KelvoAdmins, LineBridge, ...).
    bool IsSystemAccount(const std::u16string& sid) override;
    std::set<std::u16string> ImportedSids() override;
    AccountInfo Account(const std::u16string& sid) override;

private:
    struct Objects;
    std::unique_ptr<Objects> m_objects;
};

} // namespace KELvo::FirstRun
