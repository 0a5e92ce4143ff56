// The phone wizard's machine as a few lists, for the model's and the wizard's cases: what
// the finish sequence asked for is recorded, and a call named in `failing` raises.
#pragma once
#include "Components/Configurator/FirstRunConsole/PhoneAccount.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ErrorInfo.h"

#include <cstdio>
#include <set>

namespace KELvo::FirstRun::Tests {

// Serves seeded users, models and MAC lists, and records the terminals and device records in the
// order they were requested. Failures come in different forms: DirectoryMode and AddTerminal throw
// when `failing` holds their name, ListUsers throws partway through its list, and Apply and
// CreateDeviceRecord hand back the configured HRESULT. The password is fixed and the registration
// ids count upward, so a test can write the expected values as literals.
class FakePhoneServices : public IPhoneServices {
public:
    struct Terminal {
        std::u16string type, address, displayName, aliases, pinHash;
    };
    struct Device {
        std::u16string mac, number, modelId, authName, password;
        bool roaming;
        std::u16string userOrAliases;
        std::string registrationId;
    };

    void ListUsers(std::vector<PhoneUser>& out) override
    {
        for (const PhoneUser& user : users) {
            // Both conditions are needed, and users before the failing one are already in `out`:
            // with a, b and c seeded and failAtUser set to b, the caller is left with a.
            if (failing.count("ListUsers") && user.name == failAtUser)
                throw Platform::ComError(Platform::E_FAIL, std::string_view("toolkit failed"));
            out.push_back(user);
        }
    }
    std::vector<std::u16string> ProvisionedExtensions() override { return extensions; }
    std::vector<std::u16string> ConfiguredMacs() override { return configuredMacs; }
    std::map<std::u16string, std::u16string> ModelNames() override { return models; }
    std::vector<std::u16string> DetectedMacs(const std::u16string& modelId) override
    {
        const auto found = detected.find(modelId);
        return found == detected.end() ? std::vector<std::u16string>() : found->second;
    }
    std::u16string NewPassword() override { return u"a1b2c3"; }
    std::string NewRegistrationId() override
    {
        // Room for 32 hexadecimal digits and the terminator. The counter is raised first, so the
        // first id is 31 zeros followed by 1.
        char id[33];
        std::snprintf(id, sizeof id, "%032x", ++registrations);
        return id;
    }
    int DirectoryMode() override
    {
        Call("DirectoryMode");
        return mode;
    }
    std::u16string DnsDomain() override { return u"corp.example.test"; }
    std::u16string NetBiosName() override { return u"PBX1"; }
    void AddTerminal(const std::u16string& type, const std::u16string& address, const std::u16string& displayName,
                     const std::u16string& aliases, const std::u16string& pinHash) override
    {
        Call("AddTerminal");
        terminals.push_back({type, address, displayName, aliases, pinHash});
    }
    bool Apply(Platform::HRESULT& result) override
    {
        // Without an apply step `result` is left untouched and nothing is counted, so a caller may
        // read it only after true.
        if (!hasApply)
            return false;
        ++applied;
        result = applyResult;
        return true;
    }
    void SendReload() override { ++reloads; }
    Platform::HRESULT CreateDeviceRecord(const std::u16string& mac, const std::u16string& number,
                                         const std::u16string& modelId, const std::u16string& authName,
                                         const std::u16string& password, bool roaming,
                                         const std::u16string& userOrAliases, const std::string& registrationId) override
    {
        // The request is recorded even when deviceResult is a failure, so a test can still see
        // what was asked for.
        devices.push_back({mac, number, modelId, authName, password, roaming, userOrAliases, registrationId});
        return deviceResult;
    }

    void Call(const std::string& name)
    {
        // Only the methods that go through here, and ListUsers with its own check, react to
        // `failing`; other names in the set have no effect.
        if (failing.count(name))
            throw Platform::ComError(Platform::E_FAIL, std::string_view(name + " failed"));
    }

    std::vector<PhoneUser> users;
    std::u16string failAtUser;
    std::vector<std::u16string> extensions;
    std::vector<std::u16string> configuredMacs;
    // Maps a model's display name to its id, the id being what DetectedMacs looks up. The second
    // entry gives a model with the unknown id.
    std::map<std::u16string, std::u16string> models{{u"Base phone", u"base"}, {u"Other model", kUnknownModel}};
    std::map<std::u16string, std::vector<std::u16string>> detected;
    int mode = 1;
    bool hasApply = true;
    Platform::HRESULT applyResult = Platform::S_OK;
    Platform::HRESULT deviceResult = Platform::S_OK;
    std::set<std::string> failing;
    unsigned registrations = 0;
    std::vector<Terminal> terminals;
    std::vector<Device> devices;
    int applied = 0, reloads = 0;
};

} // namespace KELvo::FirstRun::Tests
