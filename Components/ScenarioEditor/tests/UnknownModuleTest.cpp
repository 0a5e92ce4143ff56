// The placeholder state as the editor reaches it: the FlowStepUnknown module registered, the
// class made by its identifier, its Data kept as it came, and the catalogue that takes it as
// its placeholder entry.
#include "Components/ScenarioEditor/FlowStep/FlowStep.h"
#include "Components/ScenarioEditor/Model/ActionCatalogue.h"
#include "Components/ScenarioEditor/Model/ActionTable.h"
#include "Platform/Com/Categories.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Guid.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#if defined(KELVO_FLOWSTEP_UNKNOWN_MODULE)
namespace KELvo::ScenarioEditor {
namespace {

using Platform::Bstr;
using Platform::S_OK;

constexpr Platform::GUID kUnknownClass = Platform::MakeGuid("{23CDAB58-1983-4643-BD53-0AECFE2B6973}");

class UnknownModule : public Testing::TempStateRootTest {
protected:
    // Runs before each test. A fatal failure here keeps the test body from running, so no test
    // asks for the class unless the module was registered.
    void SetUp() override
    {
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
        ASSERT_EQ(Platform::RegisterModule(KELVO_FLOWSTEP_UNKNOWN_MODULE), S_OK);
    }
    // Makes the object through the class registry, as a client would, not by calling the class
    // directly. On failure the pointer stays null, which is why the callers assert it before use.
    static Platform::ComPtr<IFlowStep> Make()
    {
        Platform::ComPtr<IFlowStep> state;
        EXPECT_EQ(Platform::CoCreateInstance(kUnknownClass, nullptr, Platform::CLSCTX_INPROC_SERVER, IID_IFlowStep,
                                             state.PutVoid()),
                  S_OK);
        return state;
    }
};

TEST_F(UnknownModule, RegistersTheClassItsProgIdsAndTheCategory)
{
    // Both start zeroed, so an identifier that was not written could not equal the expected one.
    Platform::CLSID byProgId{}, byVersionless{};
    ASSERT_EQ(Platform::CLSIDFromProgID(u"FlowStep.AAUnknown.1", &byProgId), S_OK);
    ASSERT_EQ(Platform::CLSIDFromProgID(u"FlowStep.AAUnknown", &byVersionless), S_OK);
    EXPECT_EQ(byProgId, kUnknownClass);
    EXPECT_EQ(byVersionless, kUnknownClass);
    Bstr progId;
    // Both names lead to the class, but the way back from the class gives the one with the
    // version.
    ASSERT_EQ(Platform::ProgIDFromCLSID(kUnknownClass, &progId), S_OK);
    EXPECT_EQ(progId, Bstr(u"FlowStep.AAUnknown.1"));
    EXPECT_TRUE(Platform::ClassImplementsCategory(kUnknownClass, CATID_KelvoAutoAttendantObjects));
}

TEST_F(UnknownModule, KeepsTheDataAsItCameUpToAZeroCharacter)
{
    const auto state = Make();
    ASSERT_TRUE(state);
    // Filled beforehand, so that a null afterwards proves that get_Data wrote the result.
    Bstr data(u"x");
    ASSERT_EQ(state->get_Data(&data), S_OK);
    EXPECT_TRUE(data.IsNull()) << "a fresh placeholder has no Data";
    struct Case {
        std::u16string given, kept;
    };
    // The second text is not a valid archive and still comes back unchanged, so the placeholder
    // does not parse what it is given. The third needs its length spelled out: 6 characters, the
    // zero and 5 more make 12, and without the 12 the constructor itself would stop at the zero.
    // The last one shows that an empty text stays empty and does not become null.
    const Case cases[] = {
        {u"2|6|Prompt|0|2|12|", u"2|6|Prompt|0|2|12|"},
        {u"no archive at all \u00e9|||", u"no archive at all \u00e9|||"},
        {std::u16string(u"before\0after", 12), u"before"},
        {u"", u""},
    };
    // One object serves all the cases, so each put_Data also has to replace what the case before
    // it left.
    for (const Case& c : cases) {
        ASSERT_EQ(state->put_Data(Bstr(std::u16string_view(c.given))), S_OK);
        ASSERT_EQ(state->get_Data(&data), S_OK);
        EXPECT_FALSE(data.IsNull());
        EXPECT_EQ(std::u16string(data.View()), c.kept);
    }
    // Null and empty are kept apart: null goes back to the condition of a fresh placeholder, while
    // the empty text above did not.
    ASSERT_EQ(state->put_Data(Bstr()), S_OK);
    ASSERT_EQ(state->get_Data(&data), S_OK);
    EXPECT_TRUE(data.IsNull()) << "a null text stays null";
}

TEST_F(UnknownModule, DescribesItselfAsTheUnknownActionWithOneTransition)
{
    const auto state = Make();
    ASSERT_TRUE(state);
    // The name does not depend on the number passed, be it -1, the single transition 0 or 5, which
    // is beyond it.
    for (const std::int32_t n : {-1, 0, 5}) {
        Bstr name;
        ASSERT_EQ(state->get_HardDisplayName(n, &name), S_OK);
        EXPECT_EQ(name, Bstr(u"Unknown")) << n;
    }
    Bstr url, error;
    ASSERT_EQ(state->get_ServiceBlockURL(&url), S_OK);
    // The address is an empty text but not a null one, whereas the error text of a successful
    // Validate is null.
    EXPECT_FALSE(url.IsNull());
    EXPECT_TRUE(url.Empty());
    // They start at 0, so the expected 1 can only come from the calls.
    std::int32_t min = 0, max = 0, category = 0;
    state->get_MinChildItemCount(&min);
    state->get_MaxChildItemCount(&max);
    state->get_Category(&category);
    EXPECT_EQ(min, 1);
    EXPECT_EQ(max, 1);
    EXPECT_EQ(category, 1);
    // Minimum and maximum are both 1, so the single transition can be neither joined by another
    // nor removed.
    EXPECT_EQ(state->AddChildItem(), Platform::E_FAIL);
    EXPECT_EQ(state->DeleteChildItem(1), Platform::E_FAIL);
    EXPECT_EQ(state->Validate(0, &error), S_OK);
    EXPECT_TRUE(error.IsNull());
    std::uint32_t picture = 0;
    EXPECT_EQ(state->get_Bitmap16(-1, &picture), S_OK);
    EXPECT_NE(picture, 0u);
    EXPECT_EQ(state->get_Bitmap32(0, &picture), S_OK);
    EXPECT_NE(picture, 0u);
}

TEST_F(UnknownModule, IsTheCatalogueSPlaceholderAndCarriesAStoredActionThroughASave)
{
    ActionCatalogue root;
    EXPECT_TRUE(FillCatalogue(root, u"SystemAttendant"));
    // The identifier belongs to no catalogue entry, and the lookup answers with the placeholder
    // instead of failing.
    const ActionTypeInfo& placeholder = root.FindByClassId(u"{6A1E7A6B-0000-4000-8000-000000000001}");
    EXPECT_EQ(placeholder.displayName, u"Unknown");
    EXPECT_EQ(placeholder.transitionNames, std::vector<std::u16string>{u"Unknown"});
    // The placeholder is reached only through an identifier: a search for its display name finds
    // nothing.
    EXPECT_EQ(root.FindByName(u"Unknown"), nullptr);

    // A stored action of a class this machine lacks: its Data goes through the placeholder
    // and back into the engine text unchanged.
    ActionTable table;
    ActionRecord record;
    record.classId = u"{6A1E7A6B-0000-4000-8000-000000000001}";
    record.serviceBlockUrl = u"KELvo.ServiceBlock.Elsewhere";
    // The text holds a bar, which separates the fields of an archive, and a line break, so it
    // comes through only if both formats carry such characters unharmed.
    record.data.emplace_back(u"Text", std::u16string_view(u"a|b\nc"));
    record.data.emplace_back(u"Number", std::int32_t{-12});
    record.transitions = {-1};
    table.SetFirstActionId(table.Add(record));
    // Kept as the reference that the last line compares with.
    const std::u16string engine = EngineTextOf(table);

    ActionTable loaded;
    LoadEngineText(loaded, engine);
    // at throws if the record was not loaded, which fails the test instead of reading past the
    // end.
    const ActionRecord& back = loaded.Records().at(1);
    CTextArchive archive;
    back.data.Save(archive);
    // The values travel as archive text, the form in which an action's state takes its Data, and
    // are then read back from the placeholder.
    ASSERT_EQ(placeholder.prototype->put_Data(Bstr(archive.Text())), S_OK);
    Bstr kept;
    ASSERT_EQ(placeholder.prototype->get_Data(&kept), S_OK);
    // The copy supplies the class, the address and the transitions. Only the values are loaded
    // again, from the text that the placeholder kept.
    ActionRecord again = back;
    CTextArchive keptArchive(kept.View());
    again.data.Load(keptArchive);
    // A new table, so that the action is numbered as it was in the first one and the two engine
    // texts can be equal.
    ActionTable saved;
    saved.SetFirstActionId(saved.Add(again));
    EXPECT_EQ(EngineTextOf(saved), engine);
}

} // namespace
} // namespace KELvo::ScenarioEditor
#endif
