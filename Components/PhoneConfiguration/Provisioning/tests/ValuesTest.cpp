/*
 * Follows parameter values from the configuration text through loading, editing, validation and
 * storing of defaults. Most tests start provisioning, look up a model, give it to a CProvDevice
 * and then work on the device's model. Values are set either by id through SetParamValue or
 * through the editing interface of a single value, and the two ways do not treat the text alike.
 * Validation runs group by group and also consults the other device records in the registry.
 */
#include "Components/PhoneConfiguration/Provisioning/ProvDevice.h"
#include "Components/PhoneConfiguration/Provisioning/tests/ProvisioningFixture.h"

namespace KELvo::Tests {
namespace {

using ValuesTest = ProvisioningTest;

// Builds the smallest configuration for one parameter: a single enabled model with a single group.
// The id and the value element are inserted as they are, so a caller must pass text that is
// already valid XML.
std::string OneParam(const std::string& id, const std::string& value)
{
    return "<configuration><model id=\"m\" name=\"M\" enable=\"true\"><group name=\"G\" description=\"D\"><param id=\"" + id +
           "\" name=\"P\" description=\"D\">" + value + "</param></group></model></configuration>";
}

TEST_F(ValuesTest, IntDefaultsMustBeCanonical)
{
    // A default must be spelled the way the number itself is printed: "7" and "-7" load, but
    // "007", "+7" and an empty text make the whole start fail.
    const struct {
        const char* def;
        bool loads;
    } cases[] = {{"007", false}, {"+7", false}, {"-7", true}, {"7", true}, {"", false}};
    for (const auto& c : cases) {
        bool loaded = true;
        try {
            Start(OneParam("{n}", std::string("<value type=\"int\" default=\"") + c.def + "\"/>"));
        } catch (const Platform::ComError&) {
            loaded = false;
        }
        EXPECT_EQ(loaded, c.loads) << c.def;
        // Needed after a failed start as well as a good one, so that the next row begins with its
        // own configuration.
        CProvisioning::Terminate();
    }
}

TEST_F(ValuesTest, CheckExpressionNeedsTheGroupToCoverTheText)
{
    CProvisioning& p = Start();
    CProvDevice device;
    const CProvModel* base = nullptr;
    ASSERT_TRUE(p.FindModel("base", base));
    device.SetModel(*base);
    // Validates the whole first group and not just the PIN. The MAC sits in the same group and may
    // not be empty, so it has to be filled in before the first call.
    auto pin = [&](const std::string& text) {
        device.Model().SetParamValue("{pin}", 1, text);
        return device.Model().Groups()[0].Validate();
    };
    device.Model().SetParamValue("{mac}", 1, "001122334455");
    EXPECT_TRUE(pin("123"));
    // Finding a match is not enough: a search for three digits finds "123" in "1234", but that
    // group leaves the last digit uncovered.
    EXPECT_FALSE(pin("1234"));
    EXPECT_FALSE(pin("12a"));
    CProvisioning::Terminate();
    // Without braces there is no group, so nothing passes, not even the default.
    EXPECT_THROW(Start(OneParam("{p}", "<value type=\"string\" action=\"check\" regexp=\"\\d\\d\\d\" default=\"123\"/>")),
                 Platform::ComError);
    CProvisioning::Terminate();
    // An expression that does not compile lets every text pass.
    EXPECT_NO_THROW(Start(OneParam("{p}", "<value type=\"string\" action=\"check\" regexp=\"{\\d\" default=\"x\"/>")));
}

TEST_F(ValuesTest, UniquenessOfMacAndExtensions)
{
    CProvisioning& p = Start();
    Key("devices\\{other}").SetString("{mac}", "aaaaaaaaaaaa");
    Key("devices\\{other}").SetString("{extension.1}", "300");
    const CProvModel* base = nullptr;
    ASSERT_TRUE(p.FindModel("base", base));
    CProvDevice device;
    device.SetModel(*base);
    CProvModel& m = device.Model();
    // Validate() stands before "&& ok" so that every group is validated even after one has failed;
    // the other order would skip the rest.
    auto valid = [&] {
        bool ok = true;
        for (CProvParamGroup& g : m.Groups()) ok = g.Validate() && ok;
        for (CProvLine& l : m.Lines())
            for (CProvParamGroup& g : l.Groups()) ok = g.Validate() && ok;
        return ok;
    };
    m.SetParamValue("{mac}", 1, "bbbbbbbbbbbb");
    m.SetParamValue("{extension.1}", 1, "201");
    m.SetParamValue("{extension.2}", 1, "202");
    // Two lines may share a user name, unlike an extension: with both set to "u" the model is
    // still valid.
    m.SetParamValue("{kelvo_user_name.1}", 1, "u");
    m.SetParamValue("{kelvo_user_name.2}", 1, "u");
    EXPECT_TRUE(valid());
    const struct {
        const char* id;
        const char* text;
    } bad[] = {{"{mac}", ""}, {"{mac}", "aaaaaaaaaaaa"}, {"{extension.1}", ""}, {"{extension.1}", "202"}, {"{extension.2}", "300"}};
    for (const auto& b : bad) {
        // The old text is put back after each row, so a failure can only come from the value that
        // row sets.
        std::string before;
        m.GetParamText(b.id, ParamWhat::Text, before);
        m.SetParamValue(b.id, 1, b.text);
        EXPECT_FALSE(valid()) << b.id << "=" << b.text;
        m.SetParamValue(b.id, 1, before);
    }
    EXPECT_TRUE(valid());
}

TEST_F(ValuesTest, TheDefaultEditorsChecksOffLetUsedValuesPassUntilTurnedOn)
{
    CProvisioning& p = Start();
    Key("devices\\{other}").SetString("{mac}", "aaaaaaaaaaaa");
    Key("devices\\{other}").SetString("{extension.1}", "300");
    const CProvModel* base = nullptr;
    ASSERT_TRUE(p.FindModel("base", base));
    CProvDevice device;
    device.SetModel(*base);
    CProvModel& m = device.Model();
    auto valid = [&] {
        bool ok = true;
        for (CProvParamGroup& g : m.Groups()) ok = g.Validate() && ok;
        for (CProvLine& l : m.Lines())
            for (CProvParamGroup& g : l.Groups()) ok = g.Validate() && ok;
        return ok;
    };
    m.SetParamValue("{mac}", 1, "aaaaaaaaaaaa");
    m.SetParamValue("{extension.1}", 1, "300");
    m.SetParamValue("{extension.2}", 1, "300");
    m.SetParamValue("{kelvo_user_name.1}", 1, "u");
    m.SetParamValue("{kelvo_user_name.2}", 1, "u");
    // The switch belongs to the provisioning object and not to the device. Validation looks at it
    // each time, so turning it back on makes the same untouched values fail.
    p.SetUniquenessChecksOff(true);
    EXPECT_TRUE(p.UniquenessChecksOff());
    EXPECT_TRUE(valid());
    p.SetUniquenessChecksOff(false);
    EXPECT_FALSE(valid());
}

TEST_F(ValuesTest, MacLowerCasedOnlyThroughTheEditingInterface)
{
    CProvisioning& p = Start();
    const CProvModel* base = nullptr;
    ASSERT_TRUE(p.FindModel("base", base));
    CProvDevice device;
    device.SetModel(*base);
    // Setting by id keeps the letters as given. This matters because the store compares MACs
    // exactly, so "AABBCCDDEEFF" and "aabbccddeeff" are different entries to it.
    device.Model().SetParamValue("{mac}", 1, "AABBCCDDEEFF");
    std::string text;
    device.Model().GetParamText("{mac}", ParamWhat::Text, text);
    EXPECT_EQ(text, "AABBCCDDEEFF");
    // Relies on the MAC being the first parameter of the first group. The cast gives null for a
    // value of another kind, which the next line catches.
    auto* mac = dynamic_cast<CProvStringValue*>(device.Model().Groups()[0].Params()[0].Value());
    ASSERT_NE(mac, nullptr);
    mac->SetValue("AABBCCDDEEFF");
    device.Model().GetParamText("{mac}", ParamWhat::Text, text);
    EXPECT_EQ(text, "aabbccddeeff");
}

TEST_F(ValuesTest, DefaultsStoredAtFirstStartWithTheServerName)
{
    Start();
    std::string server;
    EXPECT_EQ(Key("default_settings\\plus").QueryString("{server_name.1}", server), 0);
    EXPECT_EQ(server, GetComputerDnsName());
    std::uint32_t volume = 0;
    EXPECT_EQ(Key("default_settings\\base").QueryDword("{volume}", volume), 0);
    // The registry holds an unsigned 32-bit number, so -7 is stored as 4294967289 and has to be
    // cast back to compare.
    EXPECT_EQ(static_cast<int>(volume), -7);
    std::string ext3;
    EXPECT_EQ(Key("default_settings\\plus").QueryString("{extension.3}", ext3), 0);
    // Disabled models get no defaults.
    Platform::Registry::Key later;
    EXPECT_NE(Machine().Open(std::string(kCurrentVersion) + "\\Provisioning\\default_settings\\later", later), 0);
    CProvisioning::Terminate();
    // A stored default wins over the file's.
    Key("default_settings\\base").SetDword("{volume}", 3);
    CProvisioning& p = Start();
    const CProvModel* base = nullptr;
    ASSERT_TRUE(p.FindModel("base", base));
    std::string text;
    // Asked of the model itself, with no device involved: the stored 3 has replaced the -7 seen
    // above.
    base->GetParamText("{volume}", ParamWhat::Text, text);
    EXPECT_EQ(text, "3");
}

TEST_F(ValuesTest, AuthNameIsEncodedForFilesOnly)
{
    CProvisioning& p = Start();
    const CProvModel* base = nullptr;
    ASSERT_TRUE(p.FindModel("base", base));
    CProvDevice device;
    device.SetModel(*base);
    device.Model().SetParamValue("{auth_name.1}", 1, "a b");
    std::string text, subst;
    device.Model().GetParamText("{auth_name.1}", ParamWhat::Text, text);
    // The same value has two texts: Text is what was entered, while SubstText is what goes into a
    // generated file, where the space becomes "%20".
    device.Model().GetParamText("{auth_name.1}", ParamWhat::SubstText, subst);
    EXPECT_EQ(text, "a b");
    EXPECT_EQ(subst, "a%20b");
    std::string name;
    device.Model().GetParamText("{auth_name.1}", ParamWhat::GroupAndName, name);
    EXPECT_EQ(name, "Line 1/Name 1");
}

} // namespace
} // namespace KELvo::Tests

namespace KELvo::Tests {
namespace {

// A console's device: counts the refreshes that enum edits ask for.
class CountingDevice : public CProvDevice {
public:
    void Refresh() override { ++refreshes; }
    int refreshes = 0;
};

// Notes the kind and name of each visited value in order, so one comparison checks which method
// was called, for what, and in which sequence.
struct Visited : IProvValueVisitor {
    void VisitAction(const std::string& name, const std::string&, IProvActionEdit&) override { names.push_back("action " + name); }
    void VisitEnum(const std::string& name, const std::string&, IProvEnumEdit&) override { names.push_back("enum " + name); }
    void VisitString(const std::string& name, const std::string&, IProvStringEdit&) override { names.push_back("string " + name); }
    void VisitInt(const std::string& name, const std::string&, IProvIntEdit&) override { names.push_back("int " + name); }
    std::vector<std::string> names;
};

TEST_F(ValuesTest, EditingInterfacesWarnAndRefresh)
{
    CProvisioning& p = Start();
    std::vector<std::pair<std::string, std::string>> warnings;
    // The sink is shared by the whole class and refers to a local vector, so it is removed at the
    // end of the test before that vector goes away.
    CProvisioning::SetWarningSink([&](const std::string& caption, const std::string& text) { warnings.emplace_back(caption, text); });
    const CProvModel* base = nullptr;
    ASSERT_TRUE(p.FindModel("base", base));
    CountingDevice device;
    device.SetModel(*base);
    // The positions used below follow the order of the parameters in the group: 1 is the choice of
    // lines and 3 is the PIN.
    auto& general = device.Model().Groups()[0].Params();
    auto* pin = dynamic_cast<IProvStringEdit*>(general[3].Value());
    ASSERT_NE(pin, nullptr);
    // Checks a proposed text passed as an argument. A good one passes silently, while a bad one
    // returns false and sends exactly one warning, with the group and parameter name as its
    // caption.
    EXPECT_TRUE(pin->Validate("456"));
    EXPECT_TRUE(warnings.empty());
    EXPECT_FALSE(pin->Validate("4567"));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], (std::pair<std::string, std::string>{"General/PIN", "Parameter \"General/PIN\" incorrect."}));

    auto* lines = dynamic_cast<IProvEnumEdit*>(general[1].Value());
    ASSERT_NE(lines, nullptr);
    EXPECT_TRUE(lines->IsFollowingDefault());
    lines->SetValue(5); // beyond the choices: ignored
    EXPECT_EQ(lines->GetValue(), 1);
    EXPECT_EQ(device.refreshes, 0);
    // Position 0 is "One line" and the default 1 is "Two lines". An accepted change asks the
    // device for one refresh and stops following the default; following it again brings back 1.
    lines->SetValue(0);
    EXPECT_EQ(device.refreshes, 1);
    EXPECT_FALSE(lines->IsFollowingDefault());
    lines->SetFollowingDefault(true);
    EXPECT_EQ(lines->GetValue(), 1);
    std::vector<std::string> shown;
    lines->EnumChoices([&](const std::string& text, int) { shown.push_back(text); });
    EXPECT_EQ(shown, (std::vector<std::string>{"One line", "Two lines"}));

    Visited visited;
    for (CProvLine& l : device.Model().Lines()) l.Groups()[0].VisitValues(visited);
    // The password is not visible, so it is not offered.
    EXPECT_EQ(visited.names, (std::vector<std::string>{"string Extension 1", "string Name 1", "action User 1",
                                                       "string Extension 2", "string Name 2", "action User 2"}));
    CProvisioning::SetWarningSink(nullptr);
}

} // namespace
} // namespace KELvo::Tests
