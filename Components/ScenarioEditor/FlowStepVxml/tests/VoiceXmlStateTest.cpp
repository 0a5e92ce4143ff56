// The VoiceXML state: its Data text (new, the documented example, short and odd texts), the
// names of its transitions, return-value children added and deleted with the calls the editor
// receives, the check of the document path, and the module registered from its script.
#include "Components/ScenarioEditor/FlowStepVxml/VoiceXmlState.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Guid.h"
#include "Testing/FakeTransitionConfigurator.h"
#include "Testing/RegistryReading.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

using KELvo::Vxml::CAAVoiceXML;
using Platform::Bstr;
using Platform::ComPtr;
using Testing::RegistryReading::Opens;
using Testing::RegistryReading::Text;

// The check is an EXPECT because gtest's ASSERT macros return without a value and so compile only
// in void functions. A failed call is reported here and the test goes on with an empty text.
Bstr DataOf(KELvo::IFlowStep* state)
{
    Bstr data;
    EXPECT_EQ(state->get_Data(&data), Platform::S_OK);
    return data;
}

Bstr NameOf(KELvo::IFlowStep* state, std::int32_t n)
{
    // Starts from a text that no state returns, so a getter that answers S_OK without writing a
    // name shows up as "unset" in the comparison.
    Bstr name(u"unset");
    EXPECT_EQ(state->get_HardDisplayName(n, &name), Platform::S_OK);
    return name;
}

// The text is a count of values, then for each one the length of its name, the name, a type and
// the value. A type 0 value is preceded by its own length: the 2 covers "0|", a list of no values.
// In the example below the 6 covers "2|1|2|", which is the count 2 followed by the values 1 and 2,
// and the 9 covers the path.
const Bstr kNew(u"2|11|Transitions|0|2|0||12|VoiceXMLFile|0|0||");
const Bstr kExample(u"2|11|Transitions|0|6|2|1|2||12|VoiceXMLFile|0|9|C:\\x.vxml|");

TEST(VoiceXmlState, DataText)
{
    auto state = CAAVoiceXML::Make();
    EXPECT_EQ(DataOf(state.Get()), kNew);
    // The path of a new state is null, yet it is written as a text of length 0, so the Data text
    // does not tell a null path from an empty one.
    EXPECT_TRUE(state->VoiceXMLFile.IsNull());

    ASSERT_EQ(state->put_Data(kExample), Platform::S_OK);
    EXPECT_EQ(state->returnValues, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(state->VoiceXMLFile, Bstr(u"C:\\x.vxml"));
    // Writing back what was just read must give the same text, character for character.
    EXPECT_EQ(DataOf(state.Get()), kExample);

    // This state gets its fields directly and never reads a text, so the writer is checked without
    // relying on the reader.
    auto written = CAAVoiceXML::Make();
    written->returnValues = {1, 2};
    written->VoiceXMLFile = Bstr(u"C:\\x.vxml");
    EXPECT_EQ(DataOf(written.Get()), kExample);
}

TEST(VoiceXmlState, ReadsValuesByPosition)
{
    struct Case {
        const char16_t* in;
        const char16_t* out;  // after kExample was read first
    };
    const Case cases[] = {
        // Only the list: the path stays.
        {u"1|11|Transitions|0|4|1|7||", u"2|11|Transitions|0|4|1|7||12|VoiceXMLFile|0|9|C:\\x.vxml|"},
        // By position, whatever the names.
        {u"2|1|a|0|4|1|9||1|b|0|7|/d.vxml|", u"2|11|Transitions|0|4|1|9||12|VoiceXMLFile|0|7|/d.vxml|"},
        // An integer value counts as an empty text: no values, no path.
        {u"2|11|Transitions|1|5|12|VoiceXMLFile|1|3|", kNew.View().data()},
        // Nothing readable: everything stays.
        {u"", kExample.View().data()},
        {u"0|", kExample.View().data()},
    };
    for (const Case& c : cases) {
        auto state = CAAVoiceXML::Make();
        // Each case starts from the filled example and not from a new state. Only then can a value
        // that was left alone be told from one that was cleared.
        ASSERT_EQ(state->put_Data(kExample), Platform::S_OK);
        // Texts with nothing readable in them are answered with S_OK as well, so a caller cannot
        // learn from the result whether anything was taken over.
        EXPECT_EQ(state->put_Data(Bstr(c.in)), Platform::S_OK);
        EXPECT_EQ(DataOf(state.Get()), Bstr(c.out)) << Bstr(c.in).Utf8();
    }
}

TEST(VoiceXmlState, NamesAndFixedAnswers)
{
    auto state = CAAVoiceXML::Make();
    // The values are out of order on purpose. Transitions 0 and 1 are fixed, so transition n shows
    // the value at position n - 2: number 2 shows 5 and number 3 shows 1. Number 4 is past the
    // list and shows 2, the lowest positive number not yet used.
    state->returnValues = {5, 1};
    const std::pair<std::int32_t, const char16_t*> names[] = {
        {-1, u"VoiceXML"}, {-7, u"VoiceXML"}, {0, u"On default"}, {1, u"On error"},
        {2, u"On return \"5\""}, {3, u"On return \"1\""},
        // Past the list: the name of the transition about to be added.
        {4, u"On return \"2\""}};
    for (const auto& [n, name] : names) EXPECT_EQ(NameOf(state.Get(), n), Bstr(name)) << n;
    std::int32_t count = 0;
    // The minimum of 2 is the two fixed transitions, default and error. The maximum of 1000
    // matters to ActionGraph::CanAddTransition, which lets transitions be added only to types that
    // report exactly this number.
    EXPECT_EQ(state->get_MinChildItemCount(&count), Platform::S_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(state->get_MaxChildItemCount(&count), Platform::S_OK);
    EXPECT_EQ(count, 1000);
    EXPECT_EQ(state->get_Category(&count), Platform::S_OK);
    EXPECT_EQ(count, 1);
    Bstr url;
    EXPECT_EQ(state->get_ServiceBlockURL(&url), Platform::S_OK);
    EXPECT_EQ(url, Bstr(u"KELvo.ORB:!{31F332EE-391A-4c03-9B63-05D8A6964259}"));
    // Starts at 0 so that the 3 can only come from the call. This state maps a transition number
    // to itself.
    std::int32_t real = 0;
    EXPECT_EQ(state->RealTransitionNumber(3, &real), Platform::S_OK);
    EXPECT_EQ(real, 3);
}

TEST(VoiceXmlState, ChildrenAddedAndDeletedThroughTheEditor)
{
    auto state = CAAVoiceXML::Make();
    auto editor = Testing::FakeTransitionConfigurator::Make();
    ASSERT_EQ(state->Advise(editor.Get()), Platform::S_OK);
    // Each added value lands behind the two fixed transitions, so the editor is told to insert at
    // 2, then 3, then 4.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(state->AddChildItem(), Platform::S_OK);
    EXPECT_EQ(state->returnValues, (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(editor->Changes(), (std::vector<std::string>{"InsertTransition 2 null null -1",
                                                           "InsertTransition 3 null null -1",
                                                           "InsertTransition 4 null null -1"}));
    EXPECT_EQ(NameOf(state.Get(), 4), Bstr(u"On return \"3\""));

    // Forgets the recorded insertions, so that the next checks see only what the deletions cause.
    editor->calls.clear();
    // The fixed transitions 0 and 1 are refused with S_FALSE, while 5 lies past the last
    // transition, 4, and is an error. None of the three may reach the editor.
    EXPECT_EQ(state->DeleteChildItem(0), Platform::S_FALSE);
    EXPECT_EQ(state->DeleteChildItem(1), Platform::S_FALSE);
    EXPECT_EQ(state->DeleteChildItem(5), Platform::E_FAIL);
    EXPECT_TRUE(editor->Changes().empty());
    // Transition 3 holds the value at position 3 - 2 = 1, which is the 2. The remaining values
    // keep their numbers, so the 3 moves from transition 4 to transition 3 under an unchanged
    // name.
    EXPECT_EQ(state->DeleteChildItem(3), Platform::S_OK);
    EXPECT_EQ(state->returnValues, (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(editor->Changes(), (std::vector<std::string>{"Delete 3"}));
    EXPECT_EQ(NameOf(state.Get(), 3), Bstr(u"On return \"3\""));

    editor->calls.clear();
    // The freed number 2 is used again, but it goes to the end of the list and is not sorted in,
    // since a value's position decides which transition it belongs to. The Data text keeps that
    // order.
    EXPECT_EQ(state->AddChildItem(), Platform::S_OK);
    EXPECT_EQ(state->returnValues, (std::vector<std::uint32_t>{1, 3, 2}));
    EXPECT_EQ(editor->Changes(), (std::vector<std::string>{"InsertTransition 4 null null -1"}));
    EXPECT_EQ(DataOf(state.Get()), Bstr(u"2|11|Transitions|0|8|3|1|3|2||12|VoiceXMLFile|0|0||"));
}

TEST(VoiceXmlState, InsertionWaitsForAnEditor)
{
    auto state = CAAVoiceXML::Make();
    // Without an editor the call still succeeds and the value is kept; only the notice to the
    // editor is outstanding.
    EXPECT_EQ(state->AddChildItem(), Platform::S_OK);
    EXPECT_EQ(state->returnValues, (std::vector<std::uint32_t>{1}));
    auto editor = Testing::FakeTransitionConfigurator::Make();
    ASSERT_EQ(state->Advise(editor.Get()), Platform::S_OK);
    // After this call the editor has both insertions, the earlier one first. The test does not
    // tell whether the waiting one was sent by Advise or by this call.
    EXPECT_EQ(state->AddChildItem(), Platform::S_OK);
    EXPECT_EQ(editor->Changes(), (std::vector<std::string>{"InsertTransition 2 null null -1",
                                                           "InsertTransition 3 null null -1"}));
}

TEST(VoiceXmlState, ChecksTheDocumentPathAsText)
{
    struct Case {
        const char16_t* path;  // null: never set
        const char16_t* message;  // null: passes
    };
    // Only a path that starts with a slash passes. The drive path that put_Data accepts in the
    // example text is refused here, so reading a text does not imply that its path is valid.
    const Case cases[] = {
        {nullptr, u"Please enter a path to script file."},
        {u"", u"Please enter a path to script file."},
        {u"x.vxml", u"File path should be absolute! You can not enter relative path."},
        {u"C:\\x.vxml", u"File path should be absolute! You can not enter relative path."},
        {u"docs/x.vxml", u"File path should be absolute! You can not enter relative path."},
        // Whether or not the document is there.
        {u"/no/such/dir/x.vxml", nullptr},
        {u"/", nullptr},
    };
    for (const Case& c : cases) {
        auto state = CAAVoiceXML::Make();
        if (c.path) state->VoiceXMLFile = Bstr(c.path);
        Bstr text;
        EXPECT_EQ(state->Validate(-1, &text), c.message ? Platform::S_FALSE : Platform::S_OK);
        EXPECT_EQ(text, c.message ? Bstr(c.message) : Bstr()) << (c.path ? Bstr(c.path).Utf8() : "null");
        // The path is checked for the state itself, number -1. Asking about a transition passes
        // even when the path is missing or relative.
        EXPECT_EQ(state->Validate(2, &text), Platform::S_OK);
    }
}

TEST(FlowStepVxmlModule, RegistersTheClassAndLeavesTheCategory)
{
    const std::string clsid = "CLSID\\{C1045DA2-1A4E-4769-982E-99A9F3F59C4C}";
    const std::string category = "Component Categories\\{09AB0FDA-0185-4abc-8E88-709E969B1CD8}";
    ASSERT_EQ(Platform::RegisterModule(KELVO_FLOWSTEP_VXML_MODULE), Platform::S_OK);
    Platform::Registry::Key key;
    ASSERT_TRUE(Opens("FlowStep.AAVoiceXML.1", &key));
    EXPECT_EQ(Text(key), "Kelvo Auto Attendant Voice XML Object");
    ASSERT_TRUE(Opens("FlowStep.AAVoiceXML\\CurVer", &key));
    EXPECT_EQ(Text(key), "FlowStep.AAVoiceXML.1");
    ASSERT_TRUE(Opens(clsid, &key));
    EXPECT_EQ(Text(key), "Kelvo Auto Attendant Voice XML Object");
    ASSERT_TRUE(Opens(clsid + "\\TypeLib", &key));
    EXPECT_EQ(Text(key), "{4781D3DB-0FA8-474E-90B8-CE5BD652D512}");
    ASSERT_TRUE(Opens(clsid + "\\InprocServer32", &key));
    EXPECT_EQ(Text(key, "ThreadingModel"), "Apartment");
    // Classes are found by category through this key, which is how FillCatalogue comes to offer a
    // state in the editor.
    EXPECT_TRUE(Opens(clsid + "\\Implemented Categories\\{09AB0FDA-0185-4abc-8E88-709E969B1CD8}"));
    ComPtr<KELvo::IFlowStep> state;
    ASSERT_EQ(Platform::CreateInstanceByName(u"FlowStep.AAVoiceXML", nullptr, KELvo::IFlowStep::iid, state.PutVoid()),
              Platform::S_OK);
    EXPECT_EQ(DataOf(state.Get()), kNew);
    // The object's code lives in the module, so the object is released before the module is
    // unregistered.
    state.Reset();

    ASSERT_EQ(Platform::UnregisterModule(KELVO_FLOWSTEP_VXML_MODULE), Platform::S_OK);
    EXPECT_FALSE(Opens(clsid));
    EXPECT_FALSE(Opens("FlowStep.AAVoiceXML"));
    // The category is shared with the other state classes, so it must outlive the removal of this
    // one.
    ASSERT_TRUE(Opens(category, &key));
    EXPECT_EQ(Text(key, "409"), "KELvo Auto Attendant Objects");

    // The registration is gone by now, so the module is loaded directly and its entry point called
    // without the registry.
    void* module = dlopen(KELVO_FLOWSTEP_VXML_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    using GetClassObject = Platform::HRESULT (*)(const Platform::CLSID&, const Platform::IID&, void**);
    auto get = reinterpret_cast<GetClassObject>(dlsym(module, "DllGetClassObject"));
    ASSERT_NE(get, nullptr);
    // Starts as a non-null pointer, so the null check below proves that the refusing call cleared
    // it.
    void* object = reinterpret_cast<void*>(1);
    // The script action's class, a neighbour in the category.
    EXPECT_EQ(get(Platform::MakeGuid("{10AC35FD-5A81-4192-A637-6B9B6A3AB8B0}"), Platform::IID_IClassFactory, &object),
              Platform::CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    dlclose(module);
}

} // namespace
