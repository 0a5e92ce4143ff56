/*
 * Builds small provisioning documents from strings, loads each through Start and checks the
 * resulting models and line instances, or the error raised. Param, Doc and kMinimalLine assemble
 * the XML, so a case spells out only what it is about; Model and LineExtensions read the result
 * back. The cases cover how many line instances are made, how includes merge, where "$" is
 * replaced and which documents are refused.
 */
#include "Components/PhoneConfiguration/Provisioning/tests/ProvisioningFixture.h"

namespace KELvo::Tests {
namespace {

using ModelFileTest = ProvisioningTest;

// The name is derived from the id, so "{a}" is called "N {a}". Callers that test a value pass
// their own element; the others get an empty string value.
std::string Param(const std::string& id, const std::string& value = "<value type=\"string\" default=\"\"/>")
{
    return "<param id=\"" + id + "\" name=\"N " + id + "\" description=\"D\">" + value + "</param>";
}

std::string Doc(const std::string& body) { return "<configuration>" + body + "</configuration>"; }

// Each "$" stands for the line number: instance 3 has the group "L3" and the parameter
// "{extension.3}".
const std::string kMinimalLine = "<line type=\"minimal\"><group name=\"L$\" description=\"Line $\">" + Param("{extension.$}") + "</group></line>";

std::vector<std::string> LineExtensions(const CProvModel& m)
{
    std::vector<std::string> ids;
    // Gives texts such as "{extension.2}@2", joining the replaced id with the instance's own
    // number so that a mismatch between them shows. The at() calls throw if a line has no group or
    // parameter.
    for (const CProvLine& l : m.Lines()) ids.push_back(l.Groups().at(0).Params().at(0).Id() + "@" + std::to_string(l.Number()));
    return ids;
}

const CProvModel& Model(CProvisioning& p, const std::string& id)
{
    const CProvModel* m = nullptr;
    EXPECT_TRUE(p.FindModel(id, m)) << id;
    return *m;
}

TEST_F(ModelFileTest, LineInstancesFollowTheLargestModel)
{
    // The models ask for 3 lines, for 2 while disabled, and for a type without a count. Instances
    // are shared, so the result is the largest count, 3, and not the sum of 5.
    CProvisioning& p = Start(Doc(kMinimalLine + "<model id=\"a\" name=\"A\" enable=\"true\" lines=\"3:minimal\"/>" +
                                 "<model id=\"b\" name=\"B\" enable=\"false\" lines=\"2:minimal\"/>" +
                                 "<model id=\"c\" name=\"C\" enable=\"true\" lines=\"minimal\"/>"));
    ASSERT_EQ(p.LineInstances().size(), 3u);
    EXPECT_EQ(p.LineInstances()[2].Groups()[0].Name(), "L3");
    EXPECT_EQ(p.LineInstances()[2].Groups()[0].Description(), "Line 3");
    EXPECT_EQ(LineExtensions(Model(p, "a")), (std::vector<std::string>{"{extension.1}@1", "{extension.2}@2", "{extension.3}@3"}));
    // A disabled model still gets its lines; being disabled does not keep it from being parsed or
    // found by id.
    EXPECT_EQ(LineExtensions(Model(p, "b")), (std::vector<std::string>{"{extension.1}@1", "{extension.2}@2"}));
    // The line type without a number in front gives no lines.
    EXPECT_TRUE(Model(p, "c").Lines().empty());
    EXPECT_EQ(Model(p, "a").NumberOfLines(), 3);
}

TEST_F(ModelFileTest, TwoDefinitionsOfOneTypeBothMakeInstancesAndTheFirstServes)
{
    const std::string second = "<line type=\"minimal\"><group name=\"Other$\" description=\"O\">" + Param("{other.$}") + "</group></line>";
    CProvisioning& p = Start(Doc(kMinimalLine + second + "<model id=\"a\" name=\"A\" enable=\"true\" lines=\"2:minimal\"/>"));
    // Two definitions with two instances each make 4. The model still has two lines, both from the
    // definition that comes first in the file.
    EXPECT_EQ(p.LineInstances().size(), 4u);
    EXPECT_EQ(LineExtensions(Model(p, "a")), (std::vector<std::string>{"{extension.1}@1", "{extension.2}@2"}));
}

TEST_F(ModelFileTest, IncludeTakesEarlierModelsOnlyAndTheLongerLineList)
{
    const std::string general = "<group name=\"G\" description=\"General\">";
    // "small" includes "four", which stands before it, and "late", which stands after it. The
    // order of the models in this text is what the case tests, so moving one changes the result.
    CProvisioning& p = Start(Doc(
        kMinimalLine + "<model id=\"four\" name=\"Four\" enable=\"true\" lines=\"4:minimal\">" + general + Param("{a}") + "</group></model>" +
        "<model id=\"two\" name=\"Two\" enable=\"true\" lines=\"2:minimal\"/>" +
        "<model id=\"small\" name=\"Small\" enable=\"true\" lines=\"2:minimal\" include=\"four;late\">" + general + Param("{b}") +
        "</group><group name=\"G\" description=\"Other\">" + Param("{c}") + "</group></model>" +
        "<model id=\"big\" name=\"Big\" enable=\"true\" lines=\"4:minimal\" include=\"two\"/>" +
        "<model id=\"late\" name=\"Late\" enable=\"true\">" + general + Param("{late}") + "</group></model>"));
    const CProvModel& small = Model(p, "small");
    // "small" asks for 2 lines itself and takes over the 4 of the included model. "big" below is
    // the reverse: its own 4 win over the included 2.
    EXPECT_EQ(small.NumberOfLines(), 4);
    // Three groups come together, one included and two of its own. The two called "G" with the
    // description "General" become one, which leaves 2.
    ASSERT_EQ(small.Groups().size(), 2u);
    // The own group with the included group's name and description joined it.
    ASSERT_EQ(small.Groups()[0].Params().size(), 2u);
    EXPECT_EQ(small.Groups()[0].Params()[1].Id(), "{b}");
    // The same name with another description is a group of its own, so name and description
    // together decide what is merged.
    EXPECT_EQ(small.Groups()[1].Description(), "Other");
    // The list keeps the names as written, even "late", which could not be taken in; the last
    // check shows that its parameter is absent.
    EXPECT_EQ(small.Includes(), (std::vector<std::string>{"four", "late"}));
    EXPECT_EQ(Model(p, "big").NumberOfLines(), 4);
    std::string text;
    EXPECT_FALSE(small.GetParamText("{late}", ParamWhat::Text, text));
}

TEST_F(ModelFileTest, DollarOutsideALineStays)
{
    // The "$" stands in a group name, a description, a parameter id and a default, all outside a
    // line element, where there is no number to put in its place.
    CProvisioning& p = Start(Doc("<model id=\"a\" name=\"A\" enable=\"true\"><group name=\"G$\" description=\"D$\">" +
                                 Param("{x$}", "<value type=\"string\" default=\"v$\"/>") + "</group></model>"));
    const CProvModel& a = Model(p, "a");
    EXPECT_EQ(a.Groups()[0].Name(), "G$");
    EXPECT_EQ(a.Groups()[0].Params()[0].Id(), "{x$}");
    std::string v;
    EXPECT_TRUE(a.GetParamText("{x$}", ParamWhat::Text, v));
    EXPECT_EQ(v, "v$");
}

TEST_F(ModelFileTest, UnknownKeywordsAndMissingAttributesFailTheLoad)
{
    // A valid value, so that the case about the parameter's visible attribute can fail only
    // because of "TRUE".
    const std::string ok = "<value type=\"string\" default=\"\"/>";
    // Each document has one fault, and `what` names it in the failure message. "Minimal", "TRUE"
    // and "Static" differ from accepted keywords only in case, so they also show that keywords are
    // compared exactly. The last entry is an unclosed element, which fails when the document is
    // loaded, before any model is looked at.
    const struct {
        const char* what;
        std::string doc;
    } cases[] = {
        {"line type", Doc("<line type=\"Minimal\"/>")},
        {"value type", Doc("<model id=\"a\" name=\"A\" enable=\"true\"><group name=\"G\" description=\"D\">" +
                           Param("{x}", "<value type=\"bool\" default=\"0\"/>") + "</group></model>")},
        {"enable", Doc("<model id=\"a\" name=\"A\" enable=\"yes\"/>")},
        {"group visible", Doc("<model id=\"a\" name=\"A\" enable=\"true\"><group name=\"G\" description=\"D\" visible=\"no\"/></model>")},
        {"param visible", Doc("<model id=\"a\" name=\"A\" enable=\"true\"><group name=\"G\" description=\"D\">"
                              "<param id=\"{x}\" name=\"X\" description=\"D\" visible=\"TRUE\">" + ok + "</param></group></model>")},
        {"action", Doc("<model id=\"a\" name=\"A\" enable=\"true\"><group name=\"G\" description=\"D\">" +
                       Param("{x}", "<value type=\"string\" action=\"verify\" default=\"\"/>") + "</group></model>")},
        {"action keyword", Doc("<model id=\"a\" name=\"A\" enable=\"true\"><group name=\"G\" description=\"D\">" +
                               Param("{x}", "<value type=\"action\" default=\"\">select_phone</value>") + "</group></model>")},
        {"template type", Doc("<model id=\"a\" name=\"A\" enable=\"true\"><template_file regexp=\"x\" type=\"Static\" name=\"common.cfg\">"
                              "<hash>7e826a39f180feb229b061ac68bce5c1</hash></template_file></model>")},
        {"missing name", Doc("<model id=\"a\" enable=\"true\"/>")},
        {"missing value", Doc("<model id=\"a\" name=\"A\" enable=\"true\"><group name=\"G\" description=\"D\">"
                              "<param id=\"{x}\" name=\"X\" description=\"D\"/></group></model>")},
        {"missing hash", Doc("<model id=\"a\" name=\"A\" enable=\"true\"><template_file regexp=\"x\" type=\"static\" name=\"common.cfg\"/></model>")},
        {"missing default", Doc("<model id=\"a\" name=\"A\" enable=\"true\"><group name=\"G\" description=\"D\">" +
                                Param("{x}", "<value type=\"int\"/>") + "</group></model>")},
        {"not XML", "<configuration>"},
    };
    for (const auto& c : cases) {
        try {
            Start(c.doc);
            // Reached only if Start returned, which means the faulty document was accepted.
            ADD_FAILURE() << c.what << " loaded";
        } catch (const Platform::ComError& e) {
            // Only ComError is caught; an exception of another type leaves the loop and fails the
            // whole test.
            EXPECT_EQ(e.Error(), Platform::E_FAIL) << c.what;
        }
        // A failed load leaves its object published, so it is ended here and the next document
        // starts with none.
        CProvisioning::Terminate();
    }
}

} // namespace
} // namespace KELvo::Tests
