/*
 * Pins down what the console promises to property pages and snap-in data objects, by calling the
 * free functions directly and comparing return codes and output. Property notifications are posted
 * first and delivered only when the event loop runs, so that test drains the queue itself. The
 * notification handles and the help viewer are process-wide, so the tests that use them release or
 * clear them before ending.
 */
#include "Platform/Com/TaskMemory.h"
#include "Platform/Ui/Console/DataObject.h"
#include "Platform/Ui/Console/PropertyNotify.h"
#include "Platform/Ui/Console/StatusText.h"
#include "Testing/Ui/OffscreenApplication.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Initialised with the file's statics, so the call is made before a test body runs; the value
// itself is never read.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace Platform;
using namespace Platform::Ui;

TEST(ConsoleStatusTextTest, BarFieldsGiveTextProgressAndRightHandText)
{
    // Only the first two bars separate fields, so "Copy|%0|a|b" keeps "a|b" as its right-hand
    // text. The percentage is -1 unless the middle field is a % sign with a number from 0 to 100:
    // %101, %-1 and a bare 33 all give -1, and the text on either side survives.
    const struct {
        const char* status;
        const char* text;
        int percent;
        const char* right;
    } cases[] = {
        {"Ready", "Ready", -1, ""},
        {"Deleting items (hold down ESC for several seconds to break)|%33|1/3 done",
         "Deleting items (hold down ESC for several seconds to break)", 33, "1/3 done"},
        {"Operation cancelled||2 selected", "Operation cancelled", -1, "2 selected"},
        {"Copy|%100|", "Copy", 100, ""},
        {"Copy|%101|x", "Copy", -1, "x"},
        {"Copy|%-1|x", "Copy", -1, "x"},
        {"Copy|33|x", "Copy", -1, "x"},
        {"Copy|%0|a|b", "Copy", 0, "a|b"},
        {"", "", -1, ""},
    };
    for (const auto& c : cases) {
        const StatusText s = ParseStatusText(QString::fromUtf8(c.status));
        EXPECT_EQ(s.text, QString::fromUtf8(c.text)) << c.status;
        EXPECT_EQ(s.percent, c.percent) << c.status;
        EXPECT_EQ(s.right, QString::fromUtf8(c.right)) << c.status;
    }
}

TEST(ConsolePropertyNotifyTest, ParametersArriveQueuedInPostingOrderAlsoAfterTheHandleIsFreed)
{
    std::vector<LPARAM> got;
    // Taken as a baseline, so handles already alive in the process do not upset the final count.
    const int before = LivePropertyNotifyHandles();
    const LONG_PTR a = CreatePropertyNotifyHandle([&](LPARAM p) { got.push_back(p); });
    // The added 100 shows which handler ran: 2 posted to b arrives as 102.
    const LONG_PTR b = CreatePropertyNotifyHandle([&](LPARAM p) { got.push_back(100 + p); });
    EXPECT_NE(a, b);
    EXPECT_EQ(MMCPropertyChangeNotify(a, 1), S_OK);
    EXPECT_EQ(MMCPropertyChangeNotify(b, 2), S_OK);
    EXPECT_EQ(MMCPropertyChangeNotify(a, 3), S_OK);
    EXPECT_TRUE(got.empty()) << "nothing is delivered while the page's own call runs";
    // Freed while 1 and 3 are still queued for a; both must arrive all the same.
    EXPECT_EQ(MMCFreeNotifyHandle(a), S_OK);
    EXPECT_EQ(MMCFreeNotifyHandle(a), E_INVALIDARG);
    EXPECT_EQ(MMCPropertyChangeNotify(a, 4), E_INVALIDARG) << "a freed handle takes nothing new";
    // Delivery happens here. The handlers hold a reference to the local vector, so the queue has
    // to be emptied before the test returns.
    QCoreApplication::processEvents();
    EXPECT_EQ(got, (std::vector<LPARAM>{1, 102, 3}));
    EXPECT_EQ(MMCFreeNotifyHandle(b), S_OK);
    EXPECT_EQ(LivePropertyNotifyHandles(), before);
    EXPECT_EQ(MMCFreeNotifyHandle(0), E_INVALIDARG);
}

TEST(ConsolePropertyNotifyTest, HelpGoesToTheHostsViewer)
{
    char16_t topic[] = u"KelvoCallCenterServer/page.htm";
    EXPECT_EQ(MMCPropertyHelp(topic), E_UNEXPECTED) << "no host";
    std::u16string shown;
    SetPropertyHelpViewer([&](const std::u16string& t) { return shown = t, S_OK; });
    EXPECT_EQ(MMCPropertyHelp(topic), S_OK);
    EXPECT_EQ(shown, topic);
    EXPECT_EQ(MMCPropertyHelp(nullptr), E_POINTER);
    // The viewer refers to the local string, so it must be gone before that string is.
    SetPropertyHelpViewer(nullptr);
}

TEST(ConsoleDataObjectTest, AnswersWhatItCarriesAndAMultipleSelectionItsNodeTypes)
{
    constexpr GUID kNode = MakeGuid("{6C1A9E52-0B7D-4F3E-8A21-5D4C3B2A1908}");
    constexpr GUID kOther = MakeGuid("{1E2D3C4B-5A69-4788-9706-A5B4C3D2E1F0}");
    auto one = MakeDataObject({.cookie = 42, .type = CCT_RESULT, .nodeType = kNode, .displayName = u"Line 1"});
    MMC_COOKIE cookie = 0;
    DATA_OBJECT_TYPES type = CCT_UNINITIALIZED;
    ASSERT_TRUE(ItemOf(one.Get(), &cookie, &type));
    EXPECT_EQ(cookie, 42);
    EXPECT_EQ(type, CCT_RESULT);
    LPOLESTR name = nullptr;
    ASSERT_EQ(one->GetDisplayName(&name), S_OK);
    EXPECT_EQ(std::u16string(name), u"Line 1");
    // The caller owns the returned name and frees it with the task allocator.
    Platform::CoTaskMemFree(name);
    // Filled beforehand, so the check proves that the S_FALSE answer also empties the list.
    std::vector<GUID> types{kOther};
    EXPECT_EQ(one->GetObjectTypes(&types), S_FALSE);
    EXPECT_TRUE(types.empty());

    // The node types come back in the given order with the duplicate kept.
    auto many = MakeDataObject({.cookie = 7, .type = CCT_SCOPE, .multiple = true, .items = {1, 2, 3},
                                .nodeTypes = {kNode, kOther, kNode}});
    ASSERT_EQ(many->GetObjectTypes(&types), S_OK);
    EXPECT_EQ(types, (std::vector<GUID>{kNode, kOther, kNode}));

    // The temporary lives to the end of the full expression, so the raw pointer is valid during
    // the call.
    EXPECT_FALSE(ItemOf(MakeDataObject({}).Get(), &cookie, &type)) << "an uninitialised data object carries no item";
    EXPECT_FALSE(ItemOf(nullptr, &cookie, &type));
}

} // namespace
