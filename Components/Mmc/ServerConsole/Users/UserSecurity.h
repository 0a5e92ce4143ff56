// Who may call a user is the security text of the user's personal-attendant line; a user
// without one has no security page. The page stores into the lines through one edit
// transaction.
#pragma once
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Components/Mmc/ServerConsole/ConfigEditTransaction.h"
#include "Components/Mmc/ServerConsole/Security/SecurityTexts.h"
#include "Platform/Com/ComPtr.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace KELvo::ServerConsole {

// The user's personal-attendant line, or none. Raises a ComError for a failing read.
Platform::ComPtr<ICtkSwitchboardGenericLine> PersonalAttendantLine(ICtkUser* user);

// The accounts the operator chooses in the directory's picker, as string ACLs name them
// (the account's identifier where the suite knows the account, else its SID); nothing when
// none was chosen. Raises a ComError with the directory's text.
std::optional<std::vector<std::u16string>> PickDirectoryAccounts();

class CLineSecurityTargets final : public ISecurityTargets {
public:
    explicit CLineSecurityTargets(std::vector<Platform::ComPtr<ICtkSwitchboardGenericLine>> lines);
    // The lines' texts, read inside a transaction that is rolled back.
    std::vector<std::u16string> Texts();

    std::size_t Count() override { return lines_.size(); }
    void Begin() override;
    void Write(std::size_t index, const std::u16string& text) override;
    void Commit() override;
    void Rollback() override { edit_.reset(); }

private:
    std::vector<Platform::ComPtr<ICtkSwitchboardGenericLine>> lines_;
    std::unique_ptr<CConfigEditTransaction> edit_;
};

} // namespace KELvo::ServerConsole
