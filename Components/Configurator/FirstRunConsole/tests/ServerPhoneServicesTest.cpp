// The phone wizard's services over an installation of the provisioning library of its own
// (the library's test models) with a stand-in media-server console module: the model names,
// the device records and the lists made of them, the apply entry called, and an assigned
// phone made from end to end.
#include "Components/Configurator/FirstRunConsole/PhoneAccount.h"
#include "Components/Configurator/FirstRunConsole/RouteWizardModel.h"
#include "Components/Configurator/FirstRunConsole/ServerPhoneServices.h"
#include "Components/MediaServer/msc/sip_phone.h"
#include "Components/PhoneConfiguration/Provisioning/tests/ProvisioningFixture.h"
#include "Testing/ScopedEnv.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace KELvo::FirstRun;
using KELvo::Tests::DataDir;
using KELvo::Tests::ReadFile;
using KELvo::Tests::WriteFile;
namespace fs = std::filesystem;

class ServerPhoneServicesTest : public KELvo::Tests::ProvisioningTest {
protected:
    // The module where the library looks for it, then the library started.
    void Start(bool withModule)
    {
        if (withModule) {
            fs::create_directories(m_install / "Bin");
            fs::copy_file(KELVO_STAND_IN_MEDIA_CONSOLE, m_install / "Bin" / "libVoxcoreConsole.so");
        }
        WriteFile(XmlPath(), ReadFile(DataDir() / "provisioning.xml"));
        std::string damage;
        ASSERT_TRUE(StartProvisioning(damage)) << damage;
    }
    std::vector<std::string> Calls() const
    {
        std::vector<std::string> calls;
        std::ifstream in(calls_);
        for (std::string line; std::getline(in, line);)
            calls.push_back(line);
        return calls;
    }

    fs::path calls_ = Root() / "stand-in-calls";
    Testing::ScopedEnv callsEnv_{"KELVO_STAND_IN_CALLS", calls_.string()};
    CServerPhoneServices services_;
};

TEST_F(ServerPhoneServicesTest, ListsTheModelsAndTheDevicesAndCallsTheApplyEntry)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    EXPECT_EQ(Calls(), std::vector<std::string>{"init"});
    const auto models = services_.ModelNames();
    EXPECT_EQ(models, (std::map<std::u16string, std::u16string>{{u"Base phone", u"base"}, {u"Plus phone", u"plus"}}));
    EXPECT_EQ(services_.NewPassword().size(), 6u);
    EXPECT_EQ(services_.NewRegistrationId().size(), 32u);

    ASSERT_EQ(services_.CreateDeviceRecord(u"0004F2A1B2C3", u"7101", u"base", u"7101", u"a1b2c3", false, u"Alice",
                                           "0123456789abcdef0123456789abcdef"),
              Platform::S_OK);
    EXPECT_EQ(services_.ProvisionedExtensions(), std::vector<std::u16string>{u"7101"});
    EXPECT_EQ(services_.ConfiguredMacs(), std::vector<std::u16string>{u"0004f2a1b2c3"});
    EXPECT_EQ(ProvisionedPhoneModels(), (std::map<std::string, std::int32_t>{{"Base phone", 1}}));
    // A MAC that is not twelve hex digits, or a model the library does not have, is refused.
    EXPECT_NE(services_.CreateDeviceRecord(u"", u"7102", u"base", u"7102", u"p", false, u"Bob", "r"), Platform::S_OK);
    EXPECT_NE(services_.CreateDeviceRecord(u"0004f2a1b2c4", u"7102", u"gone", u"7102", u"p", false, u"Bob", "r"),
              Platform::S_OK);

    Platform::HRESULT result = Platform::E_FAIL;
    ASSERT_TRUE(services_.Apply(result));
    EXPECT_EQ(result, Platform::S_OK);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"init", "apply"}));
}

TEST_F(ServerPhoneServicesTest, WithoutTheModuleThereIsNoApplyEntry)
{
    ASSERT_NO_FATAL_FAILURE(Start(false));
    Platform::HRESULT result = Platform::S_OK;
    EXPECT_FALSE(services_.Apply(result));
    EXPECT_TRUE(Calls().empty());
}

TEST_F(ServerPhoneServicesTest, AnAssignedPhoneIsMadeFromEndToEnd)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    PhoneData data;
    data.userName = u"Alice Smith";
    data.phoneNumber = u"7101";
    data.modelId = u"base";
    data.mac = u"0004f2a1b2c3";
    data.password = services_.NewPassword();
    CCreatePhoneAccount finish(services_);
    // The directory is not installed here: its mode reads as 0, the realm is the host's name.
    ASSERT_TRUE(finish.Finish(data));
    const msc::sip_phone phone = msc::load_sip_phone([&] {
        msc::reg_record record;
        EXPECT_TRUE(msc::find_record(msc::sip_phones_directory(msc::open_configuration_root()), finish.RegistrationId(),
                                     record));
        return record;
    }());
    const std::string realm = Platform::Utf16ToUtf8(HostNetBiosName());
    EXPECT_EQ(phone.account.realm, realm);
    EXPECT_EQ(phone.account.hash, ComputeAccountDigest("7101", realm, Platform::Utf16ToUtf8(data.password)));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"init", "apply"}));
    EXPECT_EQ(services_.ConfiguredMacs(), std::vector<std::u16string>{u"0004f2a1b2c3"});

    // An apply that fails ends the sequence before the device record.
    Testing::ScopedEnv failing("KELVO_STAND_IN_APPLY_RESULT", "0x80004005");
    data.mac = u"0004f2a1b2c4";
    EXPECT_FALSE(finish.Finish(data));
    EXPECT_EQ(services_.ConfiguredMacs(), std::vector<std::u16string>{u"0004f2a1b2c3"});
}

} // namespace
