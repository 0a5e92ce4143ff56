#include "Components/PhoneConfiguration/Provisioning/ProvDevice.h"
#include "Components/PhoneConfiguration/Provisioning/tests/ProvisioningFixture.h"

namespace KELvo::Tests {
namespace {

using TemplateTest = ProvisioningTest;

TEST_F(TemplateTest, TemplateHashesAreChecked)
{
    // The file gives one hash in upper case, which still matches.
    std::string xml = ReadFile(DataDir() / "provisioning.xml");
    for (char& c : xml) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* name : {"phone.cfg", "common.cfg", "plus.txt"}) {
        std::string hash;
        ASSERT_TRUE(CProvTemplateFile::ComputeFileHash(DataDir() / "templates" / name, hash));
        EXPECT_NE(xml.find(hash), std::string::npos) << name;
    }
    WriteFile(Templates() / "phone.cfg", "changed {mac}\n");
    try {
        Start();
        ADD_FAILURE() << "a changed template loaded";
    } catch (const CProvTemplateIntegrityError& e) {
        EXPECT_EQ(e.FileName(), "phone.cfg");
        EXPECT_STREQ(e.what(), "File \"phone.cfg\" corrupted. Hash file mismatch.");
    }
    CProvisioning::Terminate();
    Key("").SetDword("validate_files", 0);
    EXPECT_NO_THROW(Start());
    CProvisioning::Terminate();
    Key("").SetDword("validate_files", 1);
    std::filesystem::remove(Templates() / "phone.cfg");
    EXPECT_THROW(Start(), Platform::ComError);
}

TEST_F(TemplateTest, MacPatternNamesAndMatchesFiles)
{
    CProvisioning& p = Start();
    std::vector<const CProvModel*> models;
    EXPECT_TRUE(p.FindModelsForFile("0a1b2c3d4e5f.cfg", models));
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0]->Id(), "base");
    models.clear();
    EXPECT_FALSE(p.FindModelsForFile("0a1b2c3d4e5.cfg", models));
    EXPECT_TRUE(p.FindModelsForFiles({"x", "plus-0a1b2c3d4e5f.txt"}, models));
    EXPECT_EQ(models.at(0)->Id(), "plus");
    const CProvModel* base = nullptr;
    ASSERT_TRUE(p.FindModel("base", base));
    CProvDevice device;
    device.SetModel(*base);
    EXPECT_EQ(device.Model().TemplateFiles()[0].DeviceFileName("0a1b2c3d4e5f"), Devices() / "0a1b2c3d4e5f.cfg");
    EXPECT_TRUE(device.Model().TemplateFiles()[0].DeviceFileName("../../etc/x").empty());
    // Device files are only made for a MAC that can be a file name.
    device.Model().SetParamValue("{mac}", 1, "../../../../x");
    EXPECT_FALSE(device.Model().GenerateFiles(true));
    EXPECT_FALSE(device.Model().DeleteFiles());
}

TEST_F(TemplateTest, RegenerationWithAndWithoutForce)
{
    CProvisioning& p = Start();
    const CProvModel* base = nullptr;
    ASSERT_TRUE(p.FindModel("base", base));
    CProvDevice device;
    device.SetModel(*base);
    device.Model().SetParamValue("{mac}", 1, "001122aabbcc");
    const auto file = Devices() / "001122aabbcc.cfg";
    WriteFile(file, "old");
    EXPECT_TRUE(device.Model().GenerateFiles(false));
    EXPECT_EQ(ReadFile(file), "old");
    EXPECT_TRUE(device.Model().GenerateFiles(true));
    EXPECT_NE(ReadFile(file), "old");
}

// A model whose one dynamic template is the given text, with {mac} and {v} = "VALUE".
class BlockTest : public ProvisioningTest {
protected:
    std::string Generate(const std::string& templ)
    {
        WriteFile(Templates() / "big.txt", templ);
        std::string hash;
        CProvTemplateFile::ComputeFileHash(Templates() / "big.txt", hash);
        Start("<configuration><model id=\"m\" name=\"M\" enable=\"true\"><template_file regexp=\"{\\h\\h\\h\\h\\h\\h\\h\\h\\h\\h\\h\\h}.txt\" "
              "type=\"dynamic\" name=\"big.txt\"><hash>" + hash + "</hash></template_file><group name=\"G\" description=\"D\">"
              "<param id=\"{mac}\" name=\"M\" description=\"D\"><value type=\"string\" default=\"\"/></param>"
              "<param id=\"{v}\" name=\"V\" description=\"D\"><value type=\"string\" default=\"VALUE\"/></param>"
              "<param id=\"{long_placeholder_name_for_tests}\" name=\"L\" description=\"D\"><value type=\"string\" default=\"LONG\"/></param>"
              "</group></model></configuration>");
        const CProvModel* m = nullptr;
        CProvisioning::GetInstance()->FindModel("m", m);
        CProvDevice device;
        device.SetModel(*m);
        device.Model().SetParamValue("{mac}", 1, "0123456789ab");
        EXPECT_TRUE(device.Model().GenerateFiles(true));
        CProvisioning::Terminate();
        return ReadFile(Devices() / "0123456789ab.txt");
    }
};

TEST_F(BlockTest, PlaceholdersAcrossBlockBoundaries)
{
    const std::size_t block = 8192;
    const struct {
        const char* what;
        std::string templ;
        std::string expected;
    } cases[] = {
        // "{v}" starting 2 characters before the end of the first block.
        {"split placeholder", std::string(block - 2, 'x') + "{v}tail", std::string(block - 2, 'x') + "VALUEtail"},
        // A "{" 31 characters before the end whose "}" is in the next block: held back
        // and expanded whole.
        {"31 from the end", std::string(block - 31, 'x') + "{long_placeholder_name_for_tests}" + std::string(40, 'y'),
         std::string(block - 31, 'x') + "LONG" + std::string(40, 'y')},
        // 32 or more characters after a "{" with no "}": the rest of the block stays, the
        // next block is expanded again.
        {"32 without brace", std::string(block - 40, 'x') + "{" + std::string(39, 'z') + "}{v}",
         std::string(block - 40, 'x') + "{" + std::string(39, 'z') + "}VALUE"},
        {"unknown and mac", "[{unknown}] {mac} {{v}", "[] 0123456789ab {v}"},
        {"unterminated end", "a {v} b {v", "a VALUE b {v"},
        // Bytes that are not UTF-8 are written back as they were read.
        {"other encoding", "caf\xe9 {v} \xc0\x80\xff", "caf\xe9 VALUE \xc0\x80\xff"},
    };
    for (const auto& c : cases) EXPECT_EQ(Generate(c.templ), c.expected) << c.what;
}

TEST_F(BlockTest, CyrillicAcrossABlockBoundaryStaysWhole)
{
    // "Ж" is two bytes; its first byte ends the first block.
    const std::string templ = std::string(8191, 'x') + "\xd0\x96{v}\xd0\x96";
    EXPECT_EQ(Generate(templ), std::string(8191, 'x') + "\xd0\x96VALUE\xd0\x96");
}

} // namespace
} // namespace KELvo::Tests
