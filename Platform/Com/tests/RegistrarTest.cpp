// Registry scripts run against a temporary settings store and an in-memory class
// registration store.
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Registrar.h"
#include "Platform/Com/RegistrationStore.h"
#include "Platform/Registry/Key.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Platform;
namespace Reg = Platform::Registry;

class RegistrarTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        store_ = MakeMemoryRegistrationStore();
        SetRegistrationStore(store_);
    }
    void TearDown() override { SetRegistrationStore(nullptr); }

    static Reg::Key Machine(const std::string& path)
    {
        Reg::Key k;
        Reg::Key::Root(Reg::RootKey::LocalMachine).Open(path, k, Reg::KEY_READ);
        return k;
    }
    static bool MachineKeyExists(const std::string& path)
    {
        Reg::Key k;
        return Reg::Key::Root(Reg::RootKey::LocalMachine).Open(path, k, Reg::KEY_READ) == Reg::ERROR_SUCCESS;
    }
    static std::string ErrorText()
    {
        ComPtr<IErrorInfo> info;
        if (GetErrorInfo(0, info.Put()) != S_OK || !info) return {};
        Bstr text;
        info->GetDescription(&text);
        return text.Utf8();
    }

    std::shared_ptr<RegistrationStore> store_;
};

const char* const kClassScript = R"(HKCR
{
    NoRemove CLSID
    {
        ForceRemove {6C1D5E2A-4A31-4B7E-9C55-0E7F1A2B3C20} = s 'Greeter Class'
        {
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Both'
            }
            ProgID = s 'KELvo.Test.Greeter.1'
            'Implemented Categories'
            {
                {6C1D5E2A-4A31-4B7E-9C55-0E7F1A2B3C01}
            }
        }
    }
    KELvo.Test.Greeter.1 = s 'Greeter Class'
    {
        CLSID = s '{6C1D5E2A-4A31-4B7E-9C55-0E7F1A2B3C20}'
    }
}
)";

TEST_F(RegistrarTest, ClassKeysRegisterAndGoAgain)
{
    store_->SetValue("CLSID\\{0000AAAA-0000-0000-0000-000000000000}", "", "someone else's class");
    store_->SetValue("CLSID\\{6C1D5E2A-4A31-4B7E-9C55-0E7F1A2B3C20}\\Stale", "", "left from before");

    Registrar r;
    ASSERT_EQ(r.AddReplacement("Module", "/opt/kelvo/lib/libGreeter.so"), S_OK);
    ASSERT_EQ(r.StringRegister(kClassScript), S_OK);
    const std::string key = "CLSID\\{6C1D5E2A-4A31-4B7E-9C55-0E7F1A2B3C20}";
    EXPECT_EQ(store_->GetValue(key, ""), "Greeter Class");
    EXPECT_EQ(store_->GetValue(key + "\\InprocServer32", ""), "/opt/kelvo/lib/libGreeter.so");
    EXPECT_EQ(store_->GetValue(key + "\\InprocServer32", "ThreadingModel"), "Both");
    EXPECT_TRUE(store_->KeyExists(key + "\\Implemented Categories\\{6C1D5E2A-4A31-4B7E-9C55-0E7F1A2B3C01}"));
    EXPECT_FALSE(store_->KeyExists(key + "\\Stale")) << "ForceRemove clears the key first";
    EXPECT_EQ(store_->GetValue("KELvo.Test.Greeter.1\\CLSID", ""), "{6C1D5E2A-4A31-4B7E-9C55-0E7F1A2B3C20}");

    ASSERT_EQ(r.StringUnregister(kClassScript), S_OK);
    EXPECT_FALSE(store_->KeyExists(key));
    EXPECT_FALSE(store_->KeyExists("KELvo.Test.Greeter.1"));
    EXPECT_TRUE(store_->KeyExists("CLSID")) << "NoRemove keys stay";
    EXPECT_EQ(store_->GetValue("CLSID\\{0000AAAA-0000-0000-0000-000000000000}", ""), "someone else's class");

    // Removing what is not there is no failure.
    EXPECT_EQ(r.StringUnregister(kClassScript), S_OK);
}

TEST_F(RegistrarTest, NoRemoveValuesOutliveUnregistering)
{
    const char* const script = R"(HKCR
{
    NoRemove 'Component Categories'
    {
        NoRemove {6C1D5E2A-4A31-4B7E-9C55-0E7F1A2B3C01}
        {
            NoRemove val 409 = s 'Shared Category'
            val Owner = s 'mine'
        }
    }
    NoRemove 'val'
    {
        val x = s 'a key named val'
    }
}
)";
    Registrar r;
    ASSERT_EQ(r.StringRegister(script), S_OK);
    const std::string category = "Component Categories\\{6C1D5E2A-4A31-4B7E-9C55-0E7F1A2B3C01}";
    EXPECT_EQ(store_->GetValue(category, "409"), "Shared Category");
    EXPECT_EQ(store_->GetValue(category, "Owner"), "mine");
    EXPECT_EQ(store_->GetValue("val", "x"), "a key named val");
    ASSERT_EQ(r.StringUnregister(script), S_OK);
    EXPECT_EQ(store_->GetValue(category, "409"), "Shared Category");
    EXPECT_FALSE(store_->GetValue(category, "Owner").has_value());
}

TEST_F(RegistrarTest, SettingsKeysWithTypedValues)
{
    const char* script = R"(
        HKLM
        {
            NoRemove SOFTWARE
            {
                NoRemove %COMPANY_NAME%
                {
                    NoRemove '%PRODUCT_NAME%'
                    {
                        NoRemove %PRODUCT_VERSION%
                        {
                            Crew
                            {
                                val MaxThreads = d 0x10
                                val MinThreads = d '4'
                                val Pattern = b 00ff10
                                val Title = s 'It''s 100%% done'
                            }
                            Delete Obsolete
                        }
                    }
                }
            }
        })";
    const std::string base = "SOFTWARE\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion";
    Reg::Key created;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(base + "\\Obsolete\\Deep", created), Reg::ERROR_SUCCESS);

    Registrar r;
    r.AddReplacement("COMPANY_NAME", "VORQUEN");
    r.AddReplacement("product_name", "Kelvo Communications Suite");
    r.AddReplacement("PRODUCT_VERSION", "CurrentVersion");
    ASSERT_EQ(r.StringRegister(script), S_OK) << ErrorText();

    Reg::Key crew = Machine(base + "\\Crew");
    std::uint32_t n = 0;
    EXPECT_EQ(crew.QueryDword("MaxThreads", n), Reg::ERROR_SUCCESS);
    EXPECT_EQ(n, 16u);
    EXPECT_EQ(crew.QueryDword("MinThreads", n), Reg::ERROR_SUCCESS);
    EXPECT_EQ(n, 4u);
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(crew.QueryBinary("Pattern", bytes), Reg::ERROR_SUCCESS);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x00, 0xFF, 0x10}));
    std::string text;
    EXPECT_EQ(crew.QueryString("Title", text), Reg::ERROR_SUCCESS);
    EXPECT_EQ(text, "It's 100% done");
    EXPECT_FALSE(MachineKeyExists(base + "\\Obsolete"));

    // A setting an administrator added below a key of the script keeps that key.
    Reg::Key extra;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(base + "\\Crew\\Site", extra), Reg::ERROR_SUCCESS);
    ASSERT_EQ(r.StringUnregister(script), S_OK);
    EXPECT_TRUE(MachineKeyExists(base + "\\Crew\\Site"));
    EXPECT_EQ(Machine(base + "\\Crew").QueryDword("MaxThreads", n), Reg::ERROR_FILE_NOT_FOUND);
    Reg::Key::Root(Reg::RootKey::LocalMachine).DeleteTree(base + "\\Crew\\Site");
    ASSERT_EQ(r.StringUnregister(script), S_OK);
    EXPECT_FALSE(MachineKeyExists(base + "\\Crew"));
    EXPECT_TRUE(MachineKeyExists(base)) << "NoRemove keys stay";
}

TEST_F(RegistrarTest, ReplacementsAreTakenAsWritten)
{
    Registrar r;
    // A value with an apostrophe must come doubled to survive inside a quoted text.
    r.AddReplacement("Module", "/opt/O''Brien/lib.so");
    r.AddReplacement("MODULE_FULL", "/opt/O'Brien/lib.so");
    ASSERT_EQ(r.StringRegister("HKCR { A = s '%Module%' }"), S_OK);
    EXPECT_EQ(store_->GetValue("A", ""), "/opt/O'Brien/lib.so");
    EXPECT_EQ(r.StringRegister("HKCR { B = s '%MODULE_FULL%' }"), DISP_E_EXCEPTION);
    EXPECT_EQ(r.Replacement("module"), "/opt/O''Brien/lib.so");
    EXPECT_EQ(r.AddReplacement("", "x"), E_INVALIDARG);
    r.ClearReplacements();
    EXPECT_FALSE(r.Replacement("Module"));
}

TEST_F(RegistrarTest, MistakesNameTheirLineAndWriteNothing)
{
    struct {
        const char* script;
        int line;
    } cases[] = {
        {"HKCR\n{\n  A = s 'x'\n  B = s 'unterminated\n}\n", 4},
        {"HKEY_NOWHERE { A }", 1},
        {"HKCR { A = s 'x'", 1},
        {"HKCR\n{\n A = q 'x'\n}", 3},
        {"HKCR\n{\n A = d 4294967296\n}", 3},
        {"HKCR\n{\n A = d 12ab\n}", 3},
        {"HKCR\n{\n A = b 0g\n}", 3},
        {"HKCR\n{\n A = b 012\n}", 3},
        {"HKCR\n{\n val = s 'x'\n}", 3},
        {"HKCR\n{\n val V s 'x'\n}", 3},
        {"HKCR\n{\n A = s\n}", 4},
        {"HKCR\n{\n A\\B = s 'x'\n}", 3},
        {"HKCR\n{\n '' = s 'x'\n}", 3},
        {"HKCR\n{\n A = s '%UNKNOWN%'\n}", 3},
        {"HKCR\n{\n A = s '50%'\n}", 3},
        {"HKCR { A }\n}", 2},
        {"HKCR\n{\n = s 'x'\n}", 3},
        {"{ A }", 1},
    };
    Registrar r;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(r.StringRegister(c.script), DISP_E_EXCEPTION);
        EXPECT_NE(ErrorText().find("line " + std::to_string(c.line) + ":"), std::string::npos) << ErrorText();
        EXPECT_EQ(r.StringUnregister(c.script), DISP_E_EXCEPTION);
        EXPECT_FALSE(store_->KeyExists("A"));
    }

    // A key name longer than the store takes is refused before anything is written.
    const std::string longName = "HKCR\n{\n A\n " + std::string(256, 'k') + "\n}";
    EXPECT_EQ(r.StringRegister(longName), DISP_E_EXCEPTION);
    EXPECT_NE(ErrorText().find("line 4:"), std::string::npos) << ErrorText();
    EXPECT_FALSE(store_->KeyExists("A"));
    EXPECT_EQ(r.StringRegister("HKCR { " + std::string(255, 'k') + " }"), S_OK);

    // Nesting deep enough to exhaust the stack is refused, not followed.
    std::string deep = "HKCR {";
    for (int i = 0; i < 100000; ++i) deep += " K {";
    EXPECT_EQ(r.StringRegister(deep), DISP_E_EXCEPTION);
    EXPECT_FALSE(store_->KeyExists("K"));
    // Any bytes at all give an answer, never a crash.
    std::string noise;
    for (int i = 0; i < 4096; ++i) noise.push_back(static_cast<char>((i * 7919) % 256));
    EXPECT_EQ(r.StringRegister(noise), DISP_E_EXCEPTION);
}

TEST_F(RegistrarTest, EmptyScriptsAndRootNames)
{
    Registrar r;
    EXPECT_EQ(r.StringRegister(""), S_OK);
    EXPECT_EQ(r.StringRegister("\xEF\xBB\xBFHKEY_CLASSES_ROOT { X }  hklm { Y { val Z = s '' } } HKCU { W }"), S_OK);
    EXPECT_TRUE(store_->KeyExists("X"));
    EXPECT_TRUE(MachineKeyExists("Y"));
    Reg::Key w;
    EXPECT_EQ(Reg::Key::Root(Reg::RootKey::CurrentUser).Open("W", w, Reg::KEY_READ), Reg::ERROR_SUCCESS);
    // Keywords quoted are names.
    EXPECT_EQ(r.StringRegister("HKCR { 'NoRemove' { 'val' = s 'v' } }"), S_OK);
    EXPECT_EQ(store_->GetValue("NoRemove\\val", ""), "v");
}

const char kEmbedded[] = "HKCR { Embedded = s 'yes' }";
const ScriptResource kScripts[] = {{101, kEmbedded, sizeof kEmbedded - 1}};

TEST_F(RegistrarTest, ScriptsCarriedByTheModule)
{
    ScriptResourceRegistration registration(kScripts, 1);
    const void* self = ScriptResourceModule(kScripts);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(FindScriptResource(self, 101), std::string_view(kEmbedded));
    EXPECT_FALSE(FindScriptResource(self, 102));

    Registrar r;
    ASSERT_EQ(r.ResourceRegister(self, 101), S_OK);
    EXPECT_EQ(store_->GetValue("Embedded", ""), "yes");
    ASSERT_EQ(r.ResourceUnregister(self, 101, "REGISTRY"), S_OK);
    EXPECT_FALSE(store_->KeyExists("Embedded"));
    EXPECT_EQ(r.ResourceRegister(self, 102), KELVO_HR(0x80070716));
    EXPECT_EQ(r.ResourceRegister(self, 101, "TYPELIB"), KELVO_HR(0x80070715));
}

} // namespace
