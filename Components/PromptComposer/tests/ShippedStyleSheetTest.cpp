// Definitions in the shipped vocabulary, with and without a language, assembled through the
// shipped style sheet into the lists the README shows; the end script (JScript) calls the
// routine of a VBScript prompt, which calls the begin script's AddDigits.
#include "Components/PromptComposer/tests/ComposerFixture.h"

namespace KELvo::PromptComposer::Tests {
namespace {

class ShippedStyleSheetTest : public ComposerTest {
protected:
    void SetUp() override
    {
        ComposerTest::SetUp();
        UseStyleSheet(KELVO_SHIPPED_STYLE_SHEET);
    }
};

TEST_F(ShippedStyleSheetTest, TheReadmeExamplesAssembleAsShown)
{
    ASSERT_EQ(Config(Definition("en.xml", R"(<prompt id="welcome" locale="1033">
  <play>welcome.wav</play>
  <param name="Name"/>
  <digits name="Number"/>
</prompt>)")),
              "S_OK");
    ASSERT_EQ(Config(Definition("ru.xml", R"(<prompt id="welcome" locale="1049" language="JScript">
  <play>privet.wav</play>
  <script>if (Params.Number > 10) Prompt.Add("many.wav");</script>
</prompt>)")),
              "S_OK");
    SetParam(u"Name", Variant(u"Ann"));
    SetParam(u"Number", Variant(u"42"));
    EXPECT_EQ(Assemble(u"welcome", 1033), (std::vector<std::string>{"welcome.wav", "Ann", "digits/4.wav", "digits/2.wav"}));
    EXPECT_EQ(Assemble(u"welcome", 1049), (std::vector<std::string>{"privet.wav", "many.wav"}));
    EXPECT_EQ(Assemble(u"other", 1033), std::vector<std::string>{});
}

TEST_F(ShippedStyleSheetTest, LiteralsAndOddIdsStayWhatTheySay)
{
    // Quotes and backslashes are entries, not code; an id with characters no name may hold
    // and a negative locale still find their routine.
    ASSERT_EQ(Config(Definition("vb.xml", R"(<prompt id="a-b.c" locale="-5"><play>say "hi" \ bye</play></prompt>)")), "S_OK");
    ASSERT_EQ(Config(Definition("js.xml", R"(<prompt id="a b" locale="7" language="JScript"><play>say "hi" \ bye</play>)"
                                          R"(<digits name="N"/></prompt>)")),
              "S_OK");
    SetParam(u"N", Variant(std::int32_t{907}));
    EXPECT_EQ(Assemble(u"a-b.c", -5), std::vector<std::string>{"say \"hi\" \\ bye"});
    EXPECT_EQ(Assemble(u"a b", 7),
              (std::vector<std::string>{"say \"hi\" \\ bye", "digits/9.wav", "digits/0.wav", "digits/7.wav"}));
}

} // namespace
} // namespace KELvo::PromptComposer::Tests
