// The module as clients reach it: the four classes by ProgID, in the component category,
// each able to be aggregated.
#include "Components/PromptComposer/tests/ComposerFixture.h"
#include "Platform/Com/Categories.h"
#include "Platform/Com/ClassRegistry.h"

#include <algorithm>

namespace KELvo::PromptComposer::Tests {
namespace {

TEST_F(ComposerTest, TheModuleRegistersItsClassesByProgIdInTheComponentCategory)
{
    ASSERT_EQ(RegisterModule(KELVO_PROMPT_COMPOSER_MODULE), S_OK) << Testing::ErrorDescription();
    struct Case {
        const char16_t* progId;
        CLSID clsid;
        const char* current;
    } cases[] = {
        {u"KELvo.PromptComposer.PromptAssembler", CLSID_PromptAssembler, "KELvo.PromptComposer.PromptAssembler.1"},
        {u"KELvo.PromptComposer.PlayList", CLSID_PlayList, "KELvo.PromptComposer.PlayList.1"},
        {u"KELvo.PromptComposer.URLDownloader", CLSID_URLDownloader, "KELvo.PromptComposer.URLDownloader.1"},
        {u"KELvo.PromptComposer.FakeDownloader", CLSID_FakeDownloader, "KELvo.PromptComposer.FakeDownloader.1"},
    };
    std::vector<CLSID> members;
    ASSERT_EQ(EnumClassesOfCategory(CATID_KelvoComponents, &members), S_OK);
    for (const Case& c : cases) {
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(c.progId, &clsid), S_OK) << Utf16ToUtf8(c.progId);
        EXPECT_EQ(clsid, c.clsid) << Utf16ToUtf8(c.progId);
        Bstr progId;
        ASSERT_EQ(ProgIDFromCLSID(c.clsid, &progId), S_OK);
        EXPECT_EQ(progId.Utf8(), c.current);
        EXPECT_NE(std::find(members.begin(), members.end(), c.clsid), members.end()) << c.current;
        ComPtr<IDispatch> object;
        ASSERT_EQ(CoCreateInstance(c.clsid, nullptr, CLSCTX_ALL, IID_IDispatch, object.PutVoid()), S_OK) << c.current;
        // Aggregated, the inner object hands out its non-delegating IUnknown.
        ComPtr<IUnknown> inner;
        ASSERT_EQ(CoCreateInstance(c.clsid, object.Get(), CLSCTX_ALL, IID_IUnknown, inner.PutVoid()), S_OK) << c.current;
    }
    // Late-bound through the type library's table, as a script calls it.
    ComPtr<IDispatch> list;
    ASSERT_EQ(CoCreateInstance(CLSID_PlayList, nullptr, CLSCTX_ALL, IID_IDispatch, list.PutVoid()), S_OK);
    const char16_t* names[] = {u"Add"};
    DISPID id = 0;
    ASSERT_EQ(list->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 1);
}

} // namespace
} // namespace KELvo::PromptComposer::Tests
