// The account operations' server calls over the suite's own objects on this computer: the
// user directory and its provider, the user locator, the configuration toolkit and the call
// distributor's connection. The objects are made when first needed and kept.
#pragma once
#include "Components/Configurator/FirstRunConsole/AccountOperations.h"

#include <memory>

namespace KELvo {
struct IAccountBook;
}

namespace KELvo::FirstRun {

class CServerAccountServices : public IAccountServices {
public:
    CServerAccountServices();
    ~CServerAccountServices() override;

    int DirectoryMode() override;
    std::uint32_t DomainRole() override;
    bool AccountNameExists(const WindowsAccountParams& account) override;
    std::u16string CreateAccount(const WindowsAccountParams& account) override;
    void OpenLocator() override;
    bool LineExists(const std::u16string& number) override;
    bool PrefixGroupHolds(const std::u16string& number) override;
    void AddConfigurationUser(const std::u16string& accountSid) override;
    void SetUserExtension(const std::u16string& accountSid, const std::u16string& number) override;
    void OpenRoleServices() override;
    void ReplaceAgent(const std::u16string& accountSid, std::optional<int> agentType) override;
    std::vector<std::u16string> GroupUserMembers(const std::u16string& group) override;
    void AddGroupMember(const std::u16string& group, const std::u16string& accountSid) override;
    void DelGroupMember(const std::u16string& group, const std::u16string& accountSid) override;

private:
    IAccountBook& LocalDirectory();

    struct Objects;
    std::unique_ptr<Objects> m_objects;
};

} // namespace KELvo::FirstRun
