// What the cases over the run's directory domain share: its tools run against the domain's
// files, a SID as samba-tool shows it, registry keys written afresh, and this computer as a
// member of the domain whose accounts all come from it.
#pragma once
#include "Components/AccountBook/Provider/AccessChecker.h"
#include "Components/AccountBook/Provider/DirectorySettings.h"
#include "Platform/Registry/Key.h"
#include "Platform/Security/Sid.h"
#include "Testing/RunProgram.h"
#include "Testing/SambaDomain/SambaDomain.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace Testing {

// A tool of the domain (samba-tool, kinit) run with the domain's krb5.conf; its output.
inline std::string RunTool(const Testing::SambaDomain& d, std::vector<std::string> args, const std::string& input = {})
{
    std::vector<std::string> all{"KRB5_CONFIG=" + d.krb5Conf.string()};
    all.insert(all.end(), args.begin(), args.end());
    Testing::ProgramOptions options;
    if (!input.empty()) options.input = input;
    auto run = Testing::RunProgram("env", all, options);
    EXPECT_EQ(run.exitCode, 0) << args[0] << " " << (args.size() > 1 ? args[1] : "") << ": " << run.out << run.err;
    return run.out;
}

// The SID samba-tool shows for a user or group.
inline std::string SidOf(const Testing::SambaDomain& d, const std::string& kind, const std::string& name, const std::string& sam,
                  const std::string& conf)
{
    const std::string shown = RunTool(d, {"samba-tool", kind, "show", name, "--attributes=objectSid", "-H", sam, "-s", conf});
    const auto at = shown.find("objectSid: ");
    if (at == std::string::npos) return {};
    const auto begin = at + 11;
    return shown.substr(begin, shown.find_first_of("\r\n", begin) - begin);
}

// This computer as a member of the run's domain; its own namespaces hold nothing, as the
// accounts come from the domain.
class DomainMember final : public KELvo::AccountBook::IDirectoryEnvironment {
public:
    explicit DomainMember(const std::string& dnsDomain)
        : facts_{u"rl-host." + Platform::Utf8ToUtf16(dnsDomain), Platform::Utf8ToUtf16(dnsDomain), KELvo::AccountBook::kRoleMember}
    {
    }
    KELvo::AccountBook::SystemFacts Facts() override { return facts_; }
    Platform::Security::Sid LocalAccountDomainSid() override { return Platform::Security::Sid::Parse("S-1-5-21-7-8-9"); }
    KELvo::AccountBook::CDirectoryNamespacePtr MakeLocalNamespace(KELvo::AccountBook::INamespaceOwner& owner) override
    {
        return KELvo::AccountBook::CDirectoryNamespacePtr(new KELvo::AccountBook::CEmptyNamespace(&owner));
    }
    KELvo::AccountBook::CDirectoryNamespacePtr MakeDirectoryNamespace(KELvo::AccountBook::INamespaceOwner& owner) override
    {
        return MakeLocalNamespace(owner);
    }

private:
    KELvo::AccountBook::SystemFacts facts_;
};

class NoLocalGroups final : public KELvo::AccountBook::ILocalGroups {
public:
    std::vector<Platform::Security::Sid> EnumerateGroups() override { return {}; }
    std::vector<Platform::Security::Sid> Members(const Platform::Security::Sid&) override { return {}; }
};

// A key of the local machine made afresh with these string values.
inline void WriteKey(const std::string& path, const std::vector<std::pair<std::string, std::string>>& values)
{
    auto root = Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine);
    root.DeleteTree(path);
    Platform::Registry::Key key;
    ASSERT_EQ(root.Create(path, key), Platform::Registry::ERROR_SUCCESS);
    for (const auto& [name, value] : values)
        ASSERT_EQ(key.SetString(name, value), Platform::Registry::ERROR_SUCCESS);
}

} // namespace Testing
