// The script state where it differs from the VoiceXML one: its Data of three values, its
// name, the script's existence check, and the module registered from its script.
#include "Components/ScenarioEditor/FlowStepScript/ScriptState.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Guid.h"
#include "Testing/FakeTransitionConfigurator.h"
#include "Testing/RegistryReading.h"
#include "Testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fstream>

namespace {

using KELvo::Script::CAAScripting;
using Platform::Bstr;
using Platform::ComPtr;
using Testing::RegistryReading::Opens;
using Testing::RegistryReading::Text;

// EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand in a
// function that returns one. A failed read still hands back a Bstr, and the caller's comparison
// then fails too.
Bstr DataOf(KELvo::IFlowStep* state)
{
    Bstr data;
    EXPECT_EQ(state->get_Data(&data), Platform::S_OK);
    return data;
}

// The text is a count of values, then for each one the length of its name, the name, a field that
// is 0 here, the length of the value and the value. The lengths count characters: Transitions has
// 11, and its value "0|", an empty list, has 2. An empty value still keeps its closing bar, hence
// "0||".
const Bstr kNew(u"3|11|Transitions|0|2|0||10|ScriptFile|0|0||9|Arguments|0|0||");
const Bstr kExample(u"3|11|Transitions|0|2|0||10|ScriptFile|0|8|C:\\a.vbs|9|Arguments|0|3|x y|");

TEST(ScriptState, DataText)
{
    auto state = CAAScripting::Make();
    EXPECT_EQ(DataOf(state.Get()), kNew);
    state->ScriptFile = Bstr(u"C:\\a.vbs");
    state->Arguments = Bstr(u"x y");
    EXPECT_EQ(DataOf(state.Get()), kExample);

    struct Case {
        const char16_t* in;
        const char16_t* out;  // after kExample was read first
    };
    // The third case names its values t, s and a, yet they land in the right fields and are
    // written back under the full names. Reading therefore goes by position, and the order of the
    // values must not change.
    const Case cases[] = {
        {kExample.View().data(), kExample.View().data()},
        // Two values: the arguments stay.
        {u"2|11|Transitions|0|4|1|4||10|ScriptFile|0|5|/b.js|",
         u"3|11|Transitions|0|4|1|4||10|ScriptFile|0|5|/b.js|9|Arguments|0|3|x y|"},
        // Empty arguments are an empty string value.
        {u"3|1|t|0|2|0||1|s|0|5|/b.js|1|a|0|0||", u"3|11|Transitions|0|2|0||10|ScriptFile|0|5|/b.js|9|Arguments|0|0||"},
    };
    for (const Case& c : cases) {
        auto read = CAAScripting::Make();
        // Each case starts from a state that already holds kExample, so a field the new text does
        // not set shows up as a leftover. With a fresh state, kept arguments could not be told
        // from empty ones.
        ASSERT_EQ(read->put_Data(kExample), Platform::S_OK);
        EXPECT_EQ(read->put_Data(Bstr(c.in)), Platform::S_OK);
        EXPECT_EQ(DataOf(read.Get()), Bstr(c.out)) << Bstr(c.in).Utf8();
    }
}

TEST(ScriptState, NamesAndChildren)
{
    auto state = CAAScripting::Make();
    auto editor = Testing::FakeTransitionConfigurator::Make();
    ASSERT_EQ(state->Advise(editor.Get()), Platform::S_OK);
    EXPECT_EQ(state->AddChildItem(), Platform::S_OK);
    EXPECT_EQ(state->AddChildItem(), Platform::S_OK);
    // Transitions 0 and 1 are the fixed default and error exits, so the first return value sits at
    // transition 2 and the next at 3.
    EXPECT_EQ(editor->Changes(), (std::vector<std::string>{"InsertTransition 2 null null -1",
                                                           "InsertTransition 3 null null -1"}));
    // Index -1 stands for the action itself. From 2 on, the name carries the return value and not
    // the index: transition 3 holds value 2 and reads On return "2".
    const std::pair<std::int32_t, const char16_t*> names[] = {
        {-1, u"Script"}, {0, u"On default"}, {1, u"On error"}, {2, u"On return \"1\""}, {3, u"On return \"2\""}};
    for (const auto& [n, name] : names) {
        Bstr text;
        EXPECT_EQ(state->get_HardDisplayName(n, &text), Platform::S_OK);
        EXPECT_EQ(text, Bstr(name)) << n;
    }
    Bstr url;
    EXPECT_EQ(state->get_ServiceBlockURL(&url), Platform::S_OK);
    EXPECT_EQ(url, Bstr(u"KELvo.ORB:!{0068B330-32FC-4b8d-902A-FDC00457752C}"));
    // The two added children show up as the list "2|1|2|": a count of 2, then the values 1 and 2,
    // six characters in all.
    EXPECT_EQ(DataOf(state.Get()), Bstr(u"3|11|Transitions|0|6|2|1|2||10|ScriptFile|0|0||9|Arguments|0|0||"));
}

TEST(ScriptState, ChecksThatTheScriptExists)
{
    Testing::TempDirectory root("kelvo-script");
    const std::string script = (root.Path() / "answer.js").string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before any case looks for it.
    std::ofstream(script) << "WScript.Quit(1);\n";
    struct Case {
        std::string path;
        const char16_t* message;  // null: passes
    };
    // The cases follow the order of the checks: empty, then not absolute, then not there. A
    // drive-letter path counts as relative here, so it gets the second message and not the
    // missing-file one.
    const Case cases[] = {
        {"", u"Please enter a path to script file."},
        {"answer.js", u"File path should be absolute! You can not enter relative path."},
        {"C:\\answer.js", u"File path should be absolute! You can not enter relative path."},
        // The VoiceXML action passes this one.
        {(root.Path() / "missing.js").string(), u"The specified script file doesn't exist."},
        {script, nullptr},
    };
    for (const Case& c : cases) {
        auto state = CAAScripting::Make();
        state->ScriptFile = Bstr::FromUtf8(c.path);
        state->Arguments = Bstr(u"never checked");
        Bstr text;
        // A failed check is no error to the caller: it comes back as S_FALSE with the message in
        // text. A pass gives S_OK and leaves text equal to a default Bstr.
        EXPECT_EQ(state->Validate(-1, &text), c.message ? Platform::S_FALSE : Platform::S_OK) << c.path;
        EXPECT_EQ(text, c.message ? Bstr(c.message) : Bstr()) << c.path;
    }
}

TEST(FlowStepScriptModule, RegistersTheClassAndLeavesTheCategory)
{
    const std::string clsid = "CLSID\\{10AC35FD-5A81-4192-A637-6B9B6A3AB8B0}";
    ASSERT_EQ(Platform::RegisterModule(KELVO_FLOWSTEP_SCRIPT_MODULE), Platform::S_OK);
    Platform::Registry::Key key;
    ASSERT_TRUE(Opens("FlowStepQueue.AAScripting.1", &key));
    EXPECT_EQ(Text(key), "Kelvo Auto Attendant Scripting Object");
    ASSERT_TRUE(Opens("FlowStepQueue.AAScripting\\CurVer", &key));
    EXPECT_EQ(Text(key), "FlowStepQueue.AAScripting.1");
    ASSERT_TRUE(Opens(clsid, &key));
    EXPECT_EQ(Text(key), "AAScripting Class");
    // The call-center states' library.
    ASSERT_TRUE(Opens(clsid + "\\TypeLib", &key));
    EXPECT_EQ(Text(key), "{4781D3DB-0FA8-474E-90B8-CE5BD652D523}");
    ASSERT_TRUE(Opens(clsid + "\\InprocServer32", &key));
    EXPECT_EQ(Text(key, "ThreadingModel"), "Apartment");
    EXPECT_TRUE(Opens(clsid + "\\Implemented Categories\\{09AB0FDA-0185-4abc-8E88-709E969B1CD8}"));
    ComPtr<KELvo::IFlowStep> state;
    // Creating by the name without a version also proves that the registered entries lead to a
    // module that loads and makes a working state.
    ASSERT_EQ(Platform::CreateInstanceByName(u"FlowStepQueue.AAScripting", nullptr, KELvo::IFlowStep::iid,
                                             state.PutVoid()),
              Platform::S_OK);
    EXPECT_EQ(DataOf(state.Get()), kNew);
    // The object is released before its module is unregistered, so nothing made from the module is
    // still held at that point.
    state.Reset();

    ASSERT_EQ(Platform::UnregisterModule(KELVO_FLOWSTEP_SCRIPT_MODULE), Platform::S_OK);
    EXPECT_FALSE(Opens(clsid));
    EXPECT_FALSE(Opens("FlowStepQueue.AAScripting.1"));
    // The category entry must outlive the class, as other action modules may list their classes
    // under the same category.
    ASSERT_TRUE(Opens("Component Categories\\{09AB0FDA-0185-4abc-8E88-709E969B1CD8}", &key));
    EXPECT_EQ(Text(key, "409"), "KELvo Auto Attendant Objects");

    // The registry no longer leads to the module, so it is loaded by path and asked for its class
    // object directly.
    void* module = dlopen(KELVO_FLOWSTEP_SCRIPT_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    using GetClassObject = Platform::HRESULT (*)(const Platform::CLSID&, const Platform::IID&, void**);
    auto get = reinterpret_cast<GetClassObject>(dlsym(module, "DllGetClassObject"));
    ASSERT_NE(get, nullptr);
    // A non-null start value makes the later null check meaningful: it passes only if the failing
    // call clears the out pointer itself.
    void* object = reinterpret_cast<void*>(1);
    // The VoiceXML action's class.
    EXPECT_EQ(get(Platform::MakeGuid("{C1045DA2-1A4E-4769-982E-99A9F3F59C4C}"), Platform::IID_IClassFactory, &object),
              Platform::CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    dlclose(module);
}

} // namespace
