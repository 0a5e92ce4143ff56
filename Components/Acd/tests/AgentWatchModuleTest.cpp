// The agent state monitor's module: its registration (the class's keys, then the event
// source "ACD Agent Handler" through the registrar) and its removal, and its message table:
// every text as published, with a Russian text that keeps the inserts and line breaks.
#include "Components/Locus/tests/ClassesRootKeys.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/EventLog/Format.h"
#include "Platform/EventLog/MessageTable.h"
#include "Testing/FakeEventRegistrar.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <regex>

namespace {

using KELvo::Locus::Tests::KeyExists;
using KELvo::Locus::Tests::RegistryText;
namespace Log = Platform::EventLog;

// Path relative to the classes root. The GUID in it must equal the value expected under the
// versioned ProgID's CLSID key, so both literals change together.
constexpr const char* kClsidKey = "CLSID\\{1DF77212-FBED-48B8-8F23-E00AFB2947D0}";

TEST(AgentWatchModuleTest, RegistrationWritesTheClassAndTheEventSourceAndRemovesThem)
{
    // The fake registrar has to be in place before registration, because RegisterModule makes the
    // module register its event source as well as its class keys.
    ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
    ASSERT_EQ(Platform::RegisterModule(KELVO_AGENT_WATCH_MODULE), Platform::S_OK);
    // Each row is a key path, a value name and the expected data. Together they check the links
    // both ways: CurVer leads from the unversioned ProgID to the versioned one, its CLSID leads to
    // the class, and the class names both ProgIDs and the module's own path.
    const struct {
        std::string path, name, value;
    } values[] = {
        {"KELvo.ACD.StateMonitor.1\\CLSID", "", "{1DF77212-FBED-48B8-8F23-E00AFB2947D0}"},
        {"KELvo.ACD.StateMonitor\\CurVer", "", "KELvo.ACD.StateMonitor.1"},
        {kClsidKey, "", "ACDStateMonitor Class"},
        {std::string(kClsidKey) + "\\ProgID", "", "KELvo.ACD.StateMonitor.1"},
        {std::string(kClsidKey) + "\\VersionIndependentProgID", "", "KELvo.ACD.StateMonitor"},
        {std::string(kClsidKey) + "\\InprocServer32", "", KELVO_AGENT_WATCH_MODULE},
        {std::string(kClsidKey) + "\\InprocServer32", "ThreadingModel", "Free"},
    };
    // A wrong value does not stop the loop, so one run reports every mismatch with its path and
    // name.
    for (const auto& v : values)
        EXPECT_EQ(RegistryText(v.path, v.name), v.value) << v.path << " " << v.name;
    Platform::Registry::Key source = Testing::RegisteredEventSource("ACD Agent Handler");
    // The query below needs an open key, so a source that was not registered ends the test here.
    ASSERT_TRUE(source.IsOpen());
    std::string text;
    EXPECT_EQ(source.QueryString("EventMessageFile", text), 0);
    EXPECT_EQ(text, KELVO_AGENT_WATCH_MODULE);

    // From here on the checks expect absence, which means something only because the same keys
    // were read successfully above.
    ASSERT_EQ(Platform::UnregisterModule(KELVO_AGENT_WATCH_MODULE), Platform::S_OK);
    // Subkeys such as ProgID and InprocServer32 cannot outlive their parent key, so its absence
    // covers them too.
    EXPECT_FALSE(KeyExists(kClsidKey));
    EXPECT_FALSE(KeyExists("KELvo.ACD.StateMonitor.1"));
    EXPECT_FALSE(Testing::RegisteredEventSource("ACD Agent Handler").IsOpen());
}

struct TextCase {
    std::uint32_t id;
    const char* english;
};

// Texts are compared exactly and with their inserts unexpanded, so spelling, spaces before a line
// break and the final \r\n all count. Insert numbers may skip or come out of order: 0x80040557
// uses %1 and %3 without %2, and 0xC0040571 has %3 before %2.
const TextCase kTexts[] = {
    {0x80040550, "Cannot start agent line monitoring %1\r\nError description: %2\r\nError code: %3\r\n"},
    {0x80040555, "Agent %1 is unable to process ACD calls.\r\nPhoneset %2 is already used by agent %3.\r\nTo start a "
                 "new agent session using this line, please logoff agent %3\r\nwith aid of Kelvo Call Center "
                 "Supervisor or callctl utility (callctl.cmd /agent \"%3\" /logoff).\r\n"},
    {0x80040556, "Agent %1 is unable to process ACD calls.\r\nCannot find a phoneset for agent %1, please check this "
                 "agent phoneset configuration. \r\n"},
    {0x80040557, "Agent %1 is unable to process ACD calls.\r\nThere is no phone associated with workstation %3. \r\n"},
    {0x80040558, "Agent %1 is unable to process ACD calls.\r\nThe agent has no rights for using phoneset %2, "
                 "associated with workstation %3. \r\n"},
    {0x80040559, "Agent %1 is unable to process ACD calls.\r\nCannot find a phone for workstation %3. \r\n"},
    {0x80040566, "The following registry settings are obslete and not supported since 3.0 version release:\r\n"
                 "WrapupTimeout, GarnitureAutoAnswerMode, NoAnswerTimeout.\r\nPlease use call center configurator to "
                 "set these values.\r\n"},
    {0x80040567, "Agent %1 is unable to process ACD calls because she has no extension configured. \r\nPlease set an "
                 "extension number for this agent.\r\n"},
    {0xC0040561, "Agent %1 is unable to process ACD calls.\r\nLogin from external phone %2 has failed.\r\n"},
    {0xC0040562, "Agent %1 is unable to process ACD calls.\r\nLogin from external phone %2 has failed. \r\nNo free "
                 "lines.\r\n"},
    {0xC0040568,
     "Agent %1 is unable to process ACD calls.\r\nLogin from external phone %2 has failed.\r\nLine is busy.\r\n"},
    {0xC0040569, "Agent %1 is unable to process ACD calls.\r\nLogin from external phone %2 has failed.\r\nNo answer.\r\n"},
    {0xC0040570, "Agent %1 is unable to process ACD calls.\r\nLogin from external phone %2 has failed.\r\nInvalid phone "
                 "number.\r\n"},
    {0xC0040571, "Agent %1 is unable to process ACD calls.\r\nPhone assigned to worktstation %3 is invalid (%2).\r\n"
                 "Invalid phone number.\r\n"},
    {0xC0040572, "Agent %1 is not Kelvo Call Center Server user, the agent could not process ACD calls.\r\nPlease add "
                 "this agent to Kelvo Call Center Server users configuration.\r\n"},
    {0xC0040573, "Service '%1' is not allowed to open agent phone sessions.\r\n"},
};

// Reduces a text to its inserts and line breaks in order of appearance, dropping the wording. The
// text of 0xC0040573 gives "%1", "\r\n". Order and repeats are kept, so two texts match only if
// their inserts come in the same sequence around the same breaks.
std::vector<std::string> Markup(const std::string& text)
{
    // The digits are matched greedily, so a two-digit insert would stay one item. In the raw
    // string, \r\n is read by the regex engine as the two control characters.
    static const std::regex markup(R"(%[0-9]+|\r\n)");
    std::vector<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), markup), end; it != end; ++it)
        found.push_back(it->str());
    return found;
}

TEST(AgentWatchModuleTest, EveryTextAsPublishedWithARussianOneOfTheSameShape)
{
    // Matches one two-byte UTF-8 sequence led by D0 or D1, which covers U+0400 to U+047F; U+0410,
    // for example, is D0 90. A single such letter is enough to pass.
    const std::regex cyrillic("[\xD0\xD1][\x80-\xBF]");
    // The event source's display name, which other tables of this program share the id of.
    void* handle = dlopen(KELVO_AGENT_WATCH_MODULE, RTLD_NOW);
    ASSERT_TRUE(handle);
    // Id 1 is read from the module loaded above, found by its path, so this lookup must come
    // before dlclose.
    EXPECT_EQ(Log::LoadMessage(Log::FindModule(KELVO_AGENT_WATCH_MODULE), 1, Log::LANG_ENGLISH_US),
              "Kelvo ACD Agent State Monitor\r\n");
    dlclose(handle);
    for (const auto& c : kTexts) {
        auto english = Log::LoadMessage(Log::ThisModule(), c.id, Log::LANG_ENGLISH_US);
        // A missing text ends the test here, before the optional is dereferenced; the id is
        // printed in hex to match the table.
        ASSERT_TRUE(english.has_value()) << std::hex << c.id;
        EXPECT_EQ(*english, c.english) << std::hex << c.id;
        auto russian = Log::LoadMessage(Log::ThisModule(), c.id, Log::LANG_RUSSIAN);
        ASSERT_TRUE(russian.has_value()) << std::hex << c.id;
        EXPECT_TRUE(std::regex_search(*russian, cyrillic)) << std::hex << c.id;
        // The Russian markup is compared with the expected English, not the loaded one, so an
        // error in the loaded English cannot hide one in the translation.
        EXPECT_EQ(Markup(*russian), Markup(c.english)) << std::hex << c.id;
    }
}

} // namespace
