// Who may place calls through a branch of the numbering tree: the security texts of one or
// several translators, stored into all of them through one edit transaction.
#pragma once
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Components/Mmc/ServerConsole/ConfigEditTransaction.h"
#include "Components/Mmc/ServerConsole/Security/SecurityTexts.h"
#include "Platform/Com/ComPtr.h"

#include <memory>
#include <vector>

namespace KELvo::ServerConsole {

class CTranslatorSecurityTargets final : public ISecurityTargets {
public:
    explicit CTranslatorSecurityTargets(std::vector<Platform::ComPtr<ICtkSwitchboardAddressTranslator2>> translators);
    // The translators' texts, read inside a transaction that is rolled back.
    std::vector<std::u16string> Texts();

    std::size_t Count() override { return translators_.size(); }
    void Begin() override;
    void Write(std::size_t index, const std::u16string& text) override;
    void Commit() override;
    void Rollback() override { edit_.reset(); }

private:
    std::vector<Platform::ComPtr<ICtkSwitchboardAddressTranslator2>> translators_;
    std::unique_ptr<CConfigEditTransaction> edit_;
};

} // namespace KELvo::ServerConsole
