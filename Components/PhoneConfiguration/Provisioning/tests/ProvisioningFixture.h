// An installation of its own for each case: a state root, KELVODIR below it with the
// provisioning file and templates of tests/data (or a file the case writes), the Locales
// setting, and the process-wide provisioning object started on demand and ended after.
#pragma once
#include "Components/PhoneConfiguration/Provisioning/ProvHelpers.h"
#include "Components/PhoneConfiguration/Provisioning/Provisioning.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Registry/Key.h"
#include "Testing/ScopedEnv.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace KELvo::Tests {

inline const char* kCurrentVersion = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion";

inline std::string ReadFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::filesystem::path& p, const std::string& text)
{
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::filesystem::path DataDir() { return PROVISIONING_DATA_DIR; }

inline Platform::Registry::Key Machine() { return Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine); }

// The installation below a given root: KELVODIR, the Locales setting and the templates. A
// fixture whose state root comes from elsewhere (a configuration store's) installs below it.
class ProvisioningInstallation {
public:
    void Install(const std::filesystem::path& root)
    {
        m_install = root / "opt" / "kelvo";
        m_kelvodir = std::make_unique<Testing::ScopedEnv>("KELVODIR", m_install.string());
        Platform::Registry::Key locales;
        ASSERT_EQ(Machine().Create(std::string(kCurrentVersion) + "\\Locales", locales), 0);
        ASSERT_EQ(locales.SetString("", "1033"), 0);
        std::filesystem::create_directories(Templates());
        for (const auto& entry : std::filesystem::directory_iterator(DataDir() / "templates"))
            std::filesystem::copy_file(entry.path(), Templates() / entry.path().filename());
    }

    std::filesystem::path Provisioning() const { return m_install / "Bin" / "Provisioning"; }
    std::filesystem::path Templates() const { return Provisioning() / "templates"; }
    std::filesystem::path Devices() const { return Provisioning() / "devices"; }
    std::filesystem::path XmlPath() const { return m_install / "Bin" / "Res" / "1033" / "provisioning.xml"; }

    // Starts with the given provisioning file text (the test data's file by default).
    CProvisioning& Start(const std::string& xml = {})
    {
        WriteFile(XmlPath(), xml.empty() ? ReadFile(DataDir() / "provisioning.xml") : xml);
        CProvisioning::Initialize();
        return *CProvisioning::GetInstance();
    }

    static Platform::Registry::Key Key(const std::string& below)
    {
        Platform::Registry::Key k;
        Machine().Create(std::string(kCurrentVersion) + "\\Provisioning\\" + below, k);
        return k;
    }

    std::filesystem::path m_install;
    std::unique_ptr<Testing::ScopedEnv> m_kelvodir;
};

class ProvisioningTest : public Testing::TempStateRootTest, public ProvisioningInstallation {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(Install(Root())); }
    void TearDown() override { CProvisioning::Terminate(); }
};

} // namespace KELvo::Tests
