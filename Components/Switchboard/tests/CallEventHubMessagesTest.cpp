// The event handler's texts, each as published in English with a Russian text of the same
// inserts and breaks, and its event-log entries, whose type follows the severity of the id.
#include "Components/Switchboard/CallEventHub/Events.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/EventLog/MessageTable.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <regex>

namespace {

namespace Log = Platform::EventLog;

struct TextCase {
    std::uint32_t id;
    const char* english; // without the line break every text ends with
};

const TextCase kTexts[] = {
    {0x00000001, "TAPI event handler"},
    {0x00040202, "The TAPI event handler has been reloaded for the specified TSP '%1'"},
    {0x40040205, "Lines were waited for %1 s. (Provider '%2')"},
    {0x4004020A, "TAPI Event Handler has started in %1 s."},
    {0x4004020D, "TAPI object has shutted down."},
    {0x80040200, "The specified TAPI Address object is not found:%r\r\nProvider: %1%r\r\nLine: %2"},
    {0x80040201, "The specified TSP is not found '%1'"},
    {0x80040204, "Not all lines were opened at once during loading. Waiting happened. (Provider '%1')"},
    {0x80040206, "TAPI object was intialized too long: %1 s."},
    {0x80040207, "File can't be opened for playing '%1'."},
    {0x80040208, "Call session already running on line '%1'."},
    {0x80040209, "Kelvo TAPI Event handler is not tested with the version of TAPI3.dll installed in your system.\r\n"
                 "This may be reason of some errors."},
    {0x80040400, "Operation can't be performed in current player state."},
    {0x80040401, "The call is already dropped"},
    {0x80040402, "Not all required lines were opened"},
    {0x80040403, "Telephony application dispatcher failed to initialize line %1 properly. It may lead to incorrect "
                 "handling of disconnected calls on the line."},
    {0xC0040203, "There was an error during reloading of TAPI event handler for the specified TSP '%1'"},
    {0xC004020B, "TAPI object cannot be intialized. Error %1."},
    {0xC004020C, "TAPI object cannot be created. Error %1."},
    {0xC004020E, "Error %1 during load TAPI event handler.\r\n%2"},
};

std::vector<std::string> Markup(const std::string& text)
{
    static const std::regex markup(R"(%[0-9]+|%r|\r\n)");
    std::vector<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), markup), end; it != end; ++it)
        found.push_back(it->str());
    return found;
}

class CallEventHubMessages : public Testing::TempStateRootTest {
protected:
    static void SetUpTestSuite()
    {
        library_ = dlopen(KELVO_CALLEVENTHUB_TEXTS_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        auto moduleOf = reinterpret_cast<const void* (*)()>(dlsym(library_, "CallEventHubTextsModule"));
        ASSERT_NE(moduleOf, nullptr) << dlerror();
        module_ = moduleOf();
    }
    static void TearDownTestSuite()
    {
        if (library_)
            dlclose(library_);
        library_ = nullptr;
        module_ = nullptr;
    }
    static std::optional<std::string> Text(std::uint32_t id, Log::LANGID language)
    {
        return Log::LoadMessage(module_, id, language);
    }

    static inline void* library_ = nullptr;
    static inline Log::ModuleHandle module_ = nullptr;
};

TEST_F(CallEventHubMessages, EveryCodeHasItsEnglishTextAndARussianOneWithTheSameInsertsAndBreaks)
{
    const std::regex cyrillic("[\xD0\xD1][\x80-\xBF]");
    for (const auto& c : kTexts) {
        const std::string english = std::string(c.english) + "\r\n";
        auto text = Text(c.id, Log::LANG_ENGLISH_US);
        ASSERT_TRUE(text.has_value()) << std::hex << "0x" << c.id;
        EXPECT_EQ(*text, english) << std::hex << "0x" << c.id;
        auto russian = Text(c.id, Log::LANG_RUSSIAN);
        ASSERT_TRUE(russian.has_value()) << std::hex << "0x" << c.id;
        EXPECT_TRUE(std::regex_search(*russian, cyrillic)) << std::hex << "0x" << c.id << ": " << *russian;
        EXPECT_EQ(Markup(*russian), Markup(english)) << std::hex << "0x" << c.id;
    }
}

TEST_F(CallEventHubMessages, EntriesTakeTheirTypeFromTheSeverityOfTheirId)
{
    ASSERT_EQ(Log::RegisterSource(KELvo::kHandlerEventSource, module_), Platform::S_OK);
    auto sink = std::make_shared<Log::MemorySink>();
    Log::AddSink(sink);
    struct Case {
        std::uint32_t id;
        std::uint16_t category;
        std::vector<std::string> inserts;
        Log::EventType type;
        const char* text;
    } cases[] = {
        {0x00040202, 5, {"LineBridge.tsp"}, Log::EventType::Information,
         "The TAPI event handler has been reloaded for the specified TSP 'LineBridge.tsp'"},
        {0x4004020D, 6, {}, Log::EventType::Information, "TAPI object has shutted down."},
        {0x80040204, 3, {"LineBridge.tsp"}, Log::EventType::Warning,
         "Not all lines were opened at once during loading. Waiting happened. (Provider 'LineBridge.tsp')"},
        {0xC004020E, 3, {"0x80004005", "no lines"}, Log::EventType::Error,
         "Error 0x80004005 during load TAPI event handler.\r\nno lines"},
        {0x80040206, 3, {"4"}, Log::EventType::Warning, "TAPI object was intialized too long: 4 s."},
        {0xC004020C, 3, {"0x80070005"}, Log::EventType::Error, "TAPI object cannot be created. Error 0x80070005."},
    };
    for (const auto& c : cases)
        KELvo::ReportHandlerEvent(c.id, c.category, c.inserts);
    KELvo::ReportHandlerEvent1(0x4004020A, 3, "2");
    KELvo::ReportHandlerEvent2(0x40040205, 3, "5", "LineBridge.tsp");
    Log::RemoveSink(sink);
    Log::UnregisterSource(KELvo::kHandlerEventSource);

    const auto entries = sink->Entries();
    ASSERT_EQ(entries.size(), std::size(cases) + 2);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].source, "Kelvo TAPI Event Handler");
        EXPECT_EQ(entries[i].id, cases[i].id);
        EXPECT_EQ(entries[i].type, cases[i].type);
        EXPECT_EQ(entries[i].category, cases[i].category);
        EXPECT_EQ(entries[i].inserts, cases[i].inserts);
        EXPECT_EQ(entries[i].text, cases[i].text);
    }
    const std::size_t shorthands = std::size(cases);
    EXPECT_EQ(entries[shorthands].text, "TAPI Event Handler has started in 2 s.");
    EXPECT_EQ(entries[shorthands + 1].text, "Lines were waited for 5 s. (Provider 'LineBridge.tsp')");
    EXPECT_EQ(entries[shorthands + 1].type, Log::EventType::Information);
}

} // namespace
