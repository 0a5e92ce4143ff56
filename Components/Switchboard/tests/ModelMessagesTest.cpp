// The engine's message texts: every code's English text exactly as published, a Russian
// text for each with the same inserts and line breaks, and the call-state error filled
// with a state's name.
#include "Components/Switchboard/Model/CallStateNames.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"

#include "Platform/EventLog/Format.h"
#include "Platform/EventLog/MessageTable.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace Log = Platform::EventLog;

// Reads message texts by code and language from a separately loaded module and compares them with
// the list that PublishedTexts holds. The fixture opens the module once for all its tests and
// keeps the handle in static members, which Text uses for each lookup. The English test compares
// whole texts; the Russian test reuses the same list but compares just what Markup extracts, since
// the wording differs. The last test takes one text through formatting to the finished sentence a
// user would read.
struct TextCase {
    std::uint32_t id;
    const char* english; // without the line break every message text ends with
};

// The shared end of the four allocation failures. It begins with the full stop and the %r, so the
// texts it is joined to stop right after their %2.
const std::string kAllocationNote =
    ".%r\r\nNote that until successfull allocation further messages of such a kind will not be put in the log "
    "to avoid its overflow.";

// The single list behind both language tests: a code added here is at once required in English and
// in Russian. English is compared byte for byte, so spelling, spacing and line breaks must equal
// the module's text exactly.
const std::vector<TextCase>& PublishedTexts()
{
    // This string and the three after it are static because the list keeps their c_str() pointers;
    // as plain locals they would be gone after the first call and leave the pointers dangling.
    static const std::string player =
        "Switchboard resource provider fails to allocate stream player for some call on line '%1'.\r\nReason: %2" +
        kAllocationNote;
    static const std::string recorder =
        "Switchboard resource provider fails to allocate stream recorder for some call on line '%1'.\r\nReason: %2" +
        kAllocationNote;
    static const std::string generator =
        "Switchboard resource provider fails to allocate signal generator for some call on line '%1'.\r\nReason: %2" +
        kAllocationNote;
    static const std::string detector =
        "Switchboard resource provider fails to allocate signal detector for some call on line '%1'.\r\nReason: %2" +
        kAllocationNote;
    // Declared after the four strings, since its construction reads them. It also holds codes that
    // aren't failures, such as 0x40000001 for the return to normal load.
    static const std::vector<TextCase> cases = {
        {0x00000000,
         "Virtual PBX has started in %1 s. This time includes%r\r\n* Property Manager and Location Manager: %2 s%r\r\n"
         "* Switchboard Resource Manager: %3 s%r\r\n* Switchboard Lines: %4 s"},
        {0x00000100, "Virtual PBX"},
        {0x40000001, "Normal system load detected. Virtual PBX is ready to get any requests."},
        {0x40040002, "Switchboard resource provider succeeds to allocate stream player for some call."},
        {0x40040003, "Switchboard resource provider succeeds to allocate stream recorder for some call."},
        {0x40040004, "Switchboard resource provider succeeds to allocate signal generator for some call."},
        {0x40040005, "Switchboard resource provider succeeds to allocate signal detector for some call."},
        {0x80040400, "Invalid address specified: %1."},
        {0x80040401, "No free lines."},
        {0x80040402, "The operation can't be completed for the call in this state: %1."},
        {0x80040403, "The operation can't be completed in this state of the consultative call."},
        {0x80040404, "The operation can't be completed in this line state."},
        {0x80040405, "New party can't be added to the conference due to it is full."},
        {0x80040406, "The operation is unavailable for this Switchboard line."},
        {0x80040407, "Park address is incorrect."},
        {0x80040408, "Pickup group ID is incorrect."},
        {0x80040409, "Dialable address contains 'W' command wich is not supported."},
        {0x8004040A, "Dialable address contains '$' command wich is not supported."},
        {0x8004040B, "Dialable address contains '@' command wich is not supported."},
        {0x8004040C, "You are not permitted to call this number."},
        {0x8004040D, "This address has no lines associated with it."},
        {0x80040420, "Two or more lines have the same name '%1'."},
        {0x80040421,
         "Can't load or perform hot restart of Switchboard due to incorrect value of configuration parameter '%1'."},
        {0x80040422,
         "Can't load or perform hot restart of Switchboard line '%1'\r\n"
         "due to incorrect value of configuration parameter '%2'."},
        {0x80040423, "Switchboard configuration corrupted: line '%1' is not enumerated in 'Lines' property."},
        {0x80040424,
         "Switchboard line '%1' is out of order due to resource pool is not found: %2.\r\n"
         "Possibly, some telephony hardware was removed or replaced.\r\n"
         "Configuration should be updated to correspond hardware changes."},
        {0x80040425,
         "Switchboard line '%1' fails to place special call to address '%2' on off-hook.%r\r\n"
         "Error code: %3 %r\r\nDescription: %4"},
        {0x80040426,
         "Switchboard line '%1' fails to place special call to address '%2' on hook-flash.%r\r\n"
         "Error code: %3 %r\r\nDescription: %4"},
        {0x80040427,
         "Switchboard line '%1' fails to place special call to address '%2' on new waiting call.%r\r\n"
         "Error code: %3 %r\r\nDescription: %4"},
        {0x80040428,
         "Switchboard line '%1' fails to place special call to address '%2' on inbound call.%r\r\n"
         "Error code: %3 %r\r\nDescription: %4"},
        {0x80040429,
         "Switchboard line '%1' is out of order due to resource pool is empty: %2.\r\n"
         "Previous messages from Switchboard resource provider may contain detailed diagnostics."},
        {0x80040430,
         "System overloading detected: response time is too high.\r\n"
         "Some requests (like making new call) will be ignored until load diminishing."},
        {0x80040431, player.c_str()},
        {0x80040432, recorder.c_str()},
        {0x80040433, generator.c_str()},
        {0x80040434, detector.c_str()},
        {0x80040435,
         "Switchboard resource provider fails to allocate dynamic resource for some call on line '%1'.\r\n"
         "Reason: %2.%r\r\nResource class: %3"},
        {0x80040436, "Switchboard line '%1' fails to make or transfer call to address '%2': no free lines."},
        {0x80040437,
         "The telephony service handling the special Switchboard line '%1'\r\n"
         "(such lines are used to provide music on hold, or ringback/disconnection/error tones)\r\n"
         "fails too often. It was called three times but it drops the calls in one second or less.\r\n"
         "To avoid system overloading, no more attempts will be made.\r\n"
         "Check settings for the telephony service, please."},
        {0x80040438,
         "Locking a channel on Switchboard external line '%1' to make outbound call has failed.%r\r\n"
         "Channel ID: %2%r\r\nHRESULT: %3%r\r\nDescription: %4"},
        {0x80040439,
         "System overloading detected: too much threads.\r\n"
         "Some requests (like making new call) will be ignored until load diminishing."},
        {0x8004043A,
         "Making outbound call on Switchboard external line '%1' has failed.%r\r\n"
         "Address: %2%r\r\nChannel ID: %3%r\r\nError code: 0x%4%r\r\nDescription: %5"},
    };
    return cases;
}

// The inserts and hard line breaks of a text, in order, with the count of its line breaks:
// what a translation must keep so that the same call fills it the same way.
std::vector<std::string> Markup(const std::string& text)
{
    // The digits are taken greedily, so %10 would count as one insert and not as %1. With its
    // final line break, the text of 0x80040435 gives seven pieces: %1, line break, %2, %r, line
    // break, %3, line break.
    static const std::regex markup(R"(%[0-9]+|%r|\r\n)");
    std::vector<std::string> found;
    // The default-made iterator marks the end. Matches come from left to right without
    // overlapping, so the result keeps the order of the text.
    for (std::sregex_iterator it(text.begin(), text.end(), markup), end; it != end; ++it) {
        found.push_back(it->str());
    }
    return found;
}

// The engine's texts, read from the module that holds them alone.
class ModelMessages : public ::testing::Test {
protected:
    // Runs once, before the first test of the fixture. module_ is set last, so it stays null when
    // the module can't be opened or lacks the function.
    static void SetUpTestSuite()
    {
        // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a test.
        // RTLD_LOCAL keeps the module's symbols from serving other libraries, so they are reached
        // through this handle.
        library_ = dlopen(KELVO_SWITCHBOARD_TEXTS_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        // Looked up by its plain name, so the module has to export the function with C linkage.
        // The pointer it returns is what LoadMessage takes as the module.
        auto moduleOf = reinterpret_cast<const void* (*)()>(dlsym(library_, "SwitchboardTextsModule"));
        ASSERT_NE(moduleOf, nullptr) << dlerror();
        module_ = moduleOf();
    }
    static void TearDownTestSuite()
    {
        // The tear-down has to cope with a failed dlopen, which leaves nothing to close.
        if (library_) {
            dlclose(library_);
        }
        library_ = nullptr;
        // The pointer came from the library just closed and must not be used again.
        module_ = nullptr;
    }
    // Returns an empty optional when there is no text for the code, which the last test relies on.
    // The text is a string of its own, not a pointer into the module.
    static std::optional<std::string> Text(std::uint32_t id, Log::LANGID language)
    {
        return Log::LoadMessage(module_, id, language);
    }

    // Static because the suite's set-up is static and the framework makes a new fixture object for
    // each test; an ordinary member would not carry the handle over.
    static inline void* library_ = nullptr;
    static inline Log::ModuleHandle module_ = nullptr;
};

TEST_F(ModelMessages, EveryCodeHasItsPublishedEnglishText)
{
    for (const auto& c : PublishedTexts()) {
        auto text = Text(c.id, Log::LANG_ENGLISH_US);
        // Fatal, since the next line reads the optional; the first code without a text ends the
        // test.
        ASSERT_TRUE(text.has_value()) << std::hex << "0x" << c.id;
        // The list leaves out the final line break, so it is added here before comparing.
        EXPECT_EQ(*text, std::string(c.english) + "\r\n") << std::hex << "0x" << c.id;
    }
}

TEST_F(ModelMessages, EveryCodeHasARussianTextWithTheSameInsertsAndBreaks)
{
    // Matches one Cyrillic letter in UTF-8: a lead byte D0 or D1 and a continuation byte, as D0 90
    // for U+0410. A single such letter anywhere is enough.
    const std::regex cyrillic("[\xD0\xD1][\x80-\xBF]");
    for (const auto& c : PublishedTexts()) {
        auto russian = Text(c.id, Log::LANG_RUSSIAN);
        ASSERT_TRUE(russian.has_value()) << std::hex << "0x" << c.id;
        // A text of its own, not the English one served as the fallback.
        EXPECT_TRUE(std::regex_search(*russian, cyrillic)) << std::hex << "0x" << c.id << ": " << *russian;
        // The order counts as well as the number: a translation that puts %2 before %1 fails, even
        // though numbered inserts would still be filled correctly.
        EXPECT_EQ(Markup(*russian), Markup(std::string(c.english) + "\r\n")) << std::hex << "0x" << c.id;
    }
}

TEST_F(ModelMessages, NamedCodesCarryTheirTextUnderTheirOwnNumber)
{
    // A refusal of a call operation names the call's state through the text of its code.
    auto pattern = Text(static_cast<std::uint32_t>(KELvo::SWITCHBOARD_E_INVALID_CALL_STATE), Log::LANG_ENGLISH_US);
    ASSERT_TRUE(pattern.has_value());
    auto name = KELvo::CallStateName(KELvo::CCR_STATE_ACCEPTED);
    // The state names are ASCII, so copying them character by character into a narrow string loses
    // nothing. The first element of the array fills %1.
    const Log::Insert inserts[] = {std::string(name.begin(), name.end())};
    std::string text;
    ASSERT_EQ(Log::FormatText(*pattern, inserts, &text), Platform::S_OK);
    // The expected text ends with a line break because formatting keeps the one stored with the
    // message.
    EXPECT_EQ(text, "The operation can't be completed for the call in this state: CCR_STATE_ACCEPTED.\r\n");

    // Codes the engine does not use keep no text: the table holds only what it publishes.
    EXPECT_FALSE(Text(0x8004040E, Log::LANG_ENGLISH_US).has_value());
}

} // namespace
