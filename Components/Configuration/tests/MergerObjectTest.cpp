// The merger class as its clients use it: loaded from the registered SettingsMerger module,
// its one connection point, the output events going to the object created last, copies of
// the error record, and script texts whose includes resolve against WorkingDirectory. The
// merges run in test mode: the store's side is covered by MergeStoreTest.
#include "Components/Configuration/SettingsMerger/SettingsMerger.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Object.h"
#include "Testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace KELvo {
namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

// Stands in for a client's event sink. It keeps each output line with its error flag in order of
// arrival, so a test can tell which object's sink was called and which line came last.
class CLineSink final : public Platform::ComObject<CLineSink, ICSMEventNotifications> {
public:
    HRESULT OnOutputString(const Bstr& bstrOut, Platform::VARIANT_BOOL bError) override
    {
        // The text is copied into a string the sink owns, because the reference belongs to the
        // caller and need not outlive the call.
        lines.emplace_back(std::u16string(bstrOut.View()), bError);
        return Platform::S_OK;
    }
    std::vector<std::pair<std::u16string, Platform::VARIANT_BOOL>> lines;
};

// Something that is no event sink of the merger.
class CNotASink final : public Platform::ComObject<CNotASink, ICSMError> {
public:
    // The bodies below only make the class concrete. The test hands the object to Advise to be
    // refused for its interface, so none of them has to give a useful answer.
    HRESULT GetTypeInfoCount(Platform::UINT*) override { return Platform::E_NOTIMPL; }
    HRESULT GetTypeInfo(Platform::UINT, Platform::LCID, Platform::ITypeInfo**) override { return Platform::E_NOTIMPL; }
    HRESULT GetIDsOfNames(Platform::REFIID, const char16_t* const*, Platform::UINT, Platform::LCID,
                          Platform::DISPID*) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT Invoke(Platform::DISPID, Platform::REFIID, Platform::LCID, Platform::WORD, Platform::DISPPARAMS*,
                   Platform::Variant*, Platform::EXCEPINFO*, Platform::UINT*) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT get_Description(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_File(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Source(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Line(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Number(std::int32_t*) override { return Platform::E_NOTIMPL; }
};

// A snapshot of one error record that no longer depends on the object it came from. The two
// numbers start at -1, so a getter that reports success without writing its result stays visible.
struct ErrorFields {
    std::u16string description, file, source;
    std::int32_t line = -1, number = -1;
    // The comparison covers all five fields: two records are unequal as soon as one field differs.
    bool operator==(const ErrorFields&) const = default;
};

// Copies the record field by field. One Bstr serves three getters, so each text has to be taken
// over before the next call replaces it. A failing getter is recorded, and the remaining fields
// are still read.
ErrorFields Read(ICSMError* error)
{
    ErrorFields f;
    Bstr text;
    EXPECT_EQ(error->get_Description(&text), Platform::S_OK);
    f.description = text.View();
    EXPECT_EQ(error->get_File(&text), Platform::S_OK);
    f.file = text.View();
    EXPECT_EQ(error->get_Source(&text), Platform::S_OK);
    f.source = text.View();
    EXPECT_EQ(error->get_Line(&f.line), Platform::S_OK);
    EXPECT_EQ(error->get_Number(&f.number), Platform::S_OK);
    return f;
}

class MergerObjectTest : public ::testing::Test {
protected:
    // The class can be created by name only once its module is registered. The assertion is fatal
    // here, which keeps the test body from running without the class. Registration is repeated for
    // each test and has to succeed each time.
    void SetUp() override { ASSERT_EQ(Platform::RegisterModule(KELVO_SETTINGS_MERGER_MODULE), Platform::S_OK); }

    // A failed creation is recorded but does not stop the test, since a fatal assertion cannot be
    // used in a function that returns a value. The result can then be null, so a caller that goes
    // on to dereference it may check it first.
    static ComPtr<ISettingsMerger> NewMerger()
    {
        ComPtr<ISettingsMerger> merger;
        EXPECT_EQ(Platform::CreateInstanceByName(u"KELvo.Configuration.Merger", nullptr, IID_ISettingsMerger,
                                                 merger.PutVoid()),
                  Platform::S_OK);
        return merger;
    }
    // Advises a new sink on the merger's connection point.
    static ComPtr<CLineSink> Subscribe(ISettingsMerger* merger)
    {
        // Takes the path of an outside client: query for the container, ask it for the point of
        // the event interface, then advise. The cookie is dropped, so these subscriptions are not
        // ended by Unadvise. The caller keeps the sink to read its lines.
        ComPtr<Platform::IConnectionPointContainer> container;
        EXPECT_EQ(merger->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), Platform::S_OK);
        ComPtr<Platform::IConnectionPoint> point;
        EXPECT_EQ(container->FindConnectionPoint(IID_ICSMEventNotifications, point.Put()), Platform::S_OK);
        ComPtr<CLineSink> sink = CLineSink::Make();
        Platform::DWORD cookie = 0;
        EXPECT_EQ(point->Advise(static_cast<ICSMEventNotifications*>(sink.Get()), &cookie), Platform::S_OK);
        return sink;
    }
};

TEST_F(MergerObjectTest, HasOneConnectionPointForItsEvents)
{
    ComPtr<ISettingsMerger> merger = NewMerger();
    ASSERT_TRUE(merger);
    // The name with the version suffix has to create the class just as the plain name does.
    ComPtr<ISettingsMerger> byVersion;
    EXPECT_EQ(Platform::CreateInstanceByName(u"KELvo.Configuration.Merger.1", nullptr, IID_ISettingsMerger,
                                             byVersion.PutVoid()),
              Platform::S_OK);

    ComPtr<Platform::IConnectionPointContainer> container;
    ASSERT_EQ(merger->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), Platform::S_OK);
    // Interfaces that exist but carry no events, the merger's own among them, must be refused, and
    // the output pointer must stay null.
    for (const Platform::GUID& other : {IID_ISettingsMerger, IID_ICSMError, Platform::IID_IUnknown}) {
        ComPtr<Platform::IConnectionPoint> point;
        EXPECT_EQ(container->FindConnectionPoint(other, point.Put()), Platform::CONNECT_E_NOCONNECTION);
        EXPECT_FALSE(point);
    }
    ComPtr<Platform::IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(IID_ICSMEventNotifications, point.Put()), Platform::S_OK);
    // The point exists, but this object lacks the event interface, so the refusal comes from
    // Advise and has a different code than an unknown point.
    ComPtr<CNotASink> stranger = CNotASink::Make();
    Platform::DWORD cookie = 0;
    EXPECT_EQ(point->Advise(static_cast<ICSMError*>(stranger.Get()), &cookie), Platform::CONNECT_E_CANNOTCONNECT);

    ComPtr<Platform::IEnumConnectionPoints> points;
    ASSERT_EQ(container->EnumConnectionPoints(points.Put()), Platform::S_OK);
    // There is room for two items, so a second connection point would show as a count of 2. Next
    // hands out references that the caller owns, hence the Release for each item fetched.
    Platform::IConnectionPoint* items[2] = {};
    Platform::ULONG fetched = 0;
    points->Next(2, items, &fetched);
    EXPECT_EQ(fetched, 1u);
    for (Platform::ULONG i = 0; i < fetched; ++i)
        items[i]->Release();
}

TEST_F(MergerObjectTest, OutputGoesToTheObjectCreatedLastUntilItIsReleased)
{
    // Each object has its own sink, so a line shows by where it arrives which object received it.
    // The merge is called on the first object, yet the second one's sink gets the output.
    ComPtr<ISettingsMerger> first = NewMerger();
    ComPtr<CLineSink> firstSink = Subscribe(first.Get());
    ComPtr<ISettingsMerger> second = NewMerger();
    ComPtr<CLineSink> secondSink = Subscribe(second.Get());

    EXPECT_EQ(first->MergeString(Bstr(u"object A end"), 2, nullptr), Platform::S_OK);
    EXPECT_TRUE(firstSink->lines.empty());
    // Fatal, because the next check reads element 0.
    ASSERT_FALSE(secondSink->lines.empty());
    EXPECT_EQ(secondSink->lines[0].second, 0);

    // Releasing the latest object does not hand the output back to the earlier one: afterwards
    // neither sink grows. The count is taken after the release, and secondSink keeps the sink
    // readable without its merger.
    second.Reset();
    const std::size_t before = secondSink->lines.size();
    EXPECT_EQ(first->MergeString(Bstr(u"object A end"), 2, nullptr), Platform::S_OK);
    EXPECT_TRUE(firstSink->lines.empty());
    EXPECT_EQ(secondSink->lines.size(), before);
}

TEST_F(MergerObjectTest, MergeStringIncludesFromTheWorkingDirectoryAndErrorsAreCopies)
{
    Testing::TempDirectory dir("kelvo-merger-object");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // merge reads it.
    std::ofstream(dir.Path() / "inc.kcs") << "object Included end\n";
    ComPtr<ISettingsMerger> merger = NewMerger();
    ComPtr<CLineSink> sink = Subscribe(merger.Get());

    EXPECT_EQ(merger->put_WorkingDirectory(Bstr(std::u16string(dir.Path().u16string()))), Platform::S_OK);
    ASSERT_EQ(merger->MergeString(Bstr(u"include \"inc.kcs\"\n"), 2, nullptr), Platform::S_OK);
    bool included = false;
    // A merge that succeeds sends no line flagged as an error. The name Included occurs only in
    // the included file, so finding it in a line shows that the file was read.
    for (const auto& [text, error] : sink->lines) {
        EXPECT_EQ(error, 0);
        included = included || text.find(u"Included") != std::u16string::npos;
    }
    EXPECT_TRUE(included);

    ComPtr<ICSMError> afterSuccess;
    ASSERT_EQ(merger->get_Error(afterSuccess.Put()), Platform::S_OK);
    // Read now and again after a later merge has failed. If get_Error handed out the live record
    // instead of a copy, the second reading would show the failure.
    const ErrorFields success = Read(afterSuccess.Get());

    // Mode 8 is an ordinary merge: a syntax error before any store action stops it alike.
    sink->lines.clear();
    EXPECT_EQ(merger->MergeString(Bstr(u"object A end\n\nobject B X = end\n"), 2 | 8, nullptr), Platform::E_FAIL);
    // The traces of the first statement, then one error line.
    ASSERT_FALSE(sink->lines.empty());
    EXPECT_EQ(sink->lines.back().second, 1);
    // Written as i + 1 < size to leave out the last line, the error, without subtracting from an
    // unsigned size.
    for (std::size_t i = 0; i + 1 < sink->lines.size(); ++i)
        EXPECT_EQ(sink->lines[i].second, 0);
    ComPtr<ICSMError> afterFailure;
    ASSERT_EQ(merger->get_Error(afterFailure.Put()), Platform::S_OK);
    const ErrorFields failure = Read(afterFailure.Get());
    EXPECT_EQ(failure.line, 3);
    EXPECT_NE(failure, success);
    EXPECT_EQ(Read(afterSuccess.Get()), success);

    EXPECT_EQ(merger->get_Error(nullptr), Platform::E_POINTER);
    EXPECT_EQ(afterFailure->get_Line(nullptr), Platform::E_POINTER);
    EXPECT_EQ(afterFailure->get_Description(nullptr), Platform::E_POINTER);

    // Without the directory the include is not found: the text has no folder of its own.
    Testing::TempDirectory elsewhere("kelvo-merger-elsewhere");
    // The same merger is used again after its failure. The new directory replaces the old one, so
    // inc.kcs, which exists only in the first, can no longer be found.
    EXPECT_EQ(merger->put_WorkingDirectory(Bstr(std::u16string(elsewhere.Path().u16string()))), Platform::S_OK);
    EXPECT_EQ(merger->MergeString(Bstr(u"include \"inc.kcs\"\n"), 2, nullptr), Platform::E_FAIL);
    ComPtr<ICSMError> missing;
    ASSERT_EQ(merger->get_Error(missing.Put()), Platform::S_OK);
    EXPECT_EQ(Read(missing.Get()).number, 102);
}

} // namespace
} // namespace KELvo
