// Resource events reaching their owner through the engine's sink, and the virtual PBX's
// reports of failed and recovered resource allocations.
#include "Components/Common/Module/ComErrors.h"
#include "Components/Switchboard/Engine/ResourceEventSink.h"
#include "Components/Switchboard/Engine/VirtualPBX.h"
#include "Platform/EventLog/EventLog.h"
#include "Testing/FakeLocator/FakeLocator.h"

#include <gtest/gtest.h>

namespace {

using namespace KELvo;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
namespace Log = Platform::EventLog;

// A resource that knows just its class. It counts how often that class is asked for, so a test can
// tell whether the PBX looked at the resource at all.
class CResource final : public Platform::ComObject<CResource, IResourceInfo> {
public:
    explicit CResource(Platform::GUID clsid) : clsid_(clsid) {}
    HRESULT get_ID(std::uint32_t* ret) override { return *ret = 1, Platform::S_OK; }
    HRESULT get_Provider(IResourceProvider**) override { return Platform::E_NOTIMPL; }
    HRESULT get_ResourceClass(Platform::GUID* ret) override
    {
        ++classReads;
        *ret = clsid_;
        return Platform::S_OK;
    }
    HRESULT get_ResourcePool(IResourcePool**) override { return Platform::E_NOTIMPL; }
    int classReads = 0;

private:
    Platform::GUID clsid_;
};

class AllocationReportTest : public ::testing::Test {
protected:
    void SetUp() override { Log::AddSink(sink_); }
    // The sink is registered outside the fixture, so it has to be taken out again or it would go
    // on collecting entries from later tests.
    void TearDown() override { Log::RemoveSink(sink_); }

    // Renders each engine entry as its id in eight hex digits followed by its inserts: id
    // 0x80040431 with "L1" and "busy" becomes "80040431 L1 busy". Entries of other sources are
    // skipped. The sink is cleared at the end, so each call returns just what was written since
    // the previous one.
    std::vector<std::string> Written()
    {
        std::vector<std::string> out;
        for (const auto& e : sink_->Entries()) {
            if (e.source != kEngineEventSource) continue;
            char id[16];
            std::snprintf(id, sizeof id, "%08X", e.id);
            std::string line = id;
            for (const auto& i : e.inserts) line += " " + i;
            out.push_back(line);
        }
        sink_->Clear();
        return out;
    }

    Testing::FakeLocator locator_;
    std::shared_ptr<Log::MemorySink> sink_ = std::make_shared<Log::MemorySink>();
    ComPtr<CVirtualPBX> pbx_ = CVirtualPBX::Make();
};

// This text has to name the same class as CLSID_StreamPlayer: failures are reported by text, while
// the success that re-arms them is recognised by the resource's class id.
const Bstr kPlayer(u"{1BB14332-E972-459C-8616-D1DD6A8BDE28}");
const Bstr kTts(u"{00000000-0000-0000-0000-0000000000AA}");

TEST_F(AllocationReportTest, FailuresOfAReportedClassAreWrittenOnceUntilOneSucceeds)
{
    pbx_->ReportAllocationFailure(Bstr(u"L1"), kPlayer, Bstr(u"busy"));
    // A different line but the same class: nothing more is written, because suppression goes by
    // class and not by line.
    pbx_->ReportAllocationFailure(Bstr(u"L2"), kPlayer, Bstr(u"busy"));
    EXPECT_EQ(Written(), std::vector<std::string>{"80040431 L1 busy"});
    auto player = CResource::Make(CLSID_StreamPlayer);
    pbx_->ReportAllocationSuccess(player.Get());
    EXPECT_EQ(Written(), std::vector<std::string>{"40040002"});
    pbx_->ReportAllocationFailure(Bstr(u"L3"), kPlayer, Bstr(u"gone"));
    EXPECT_EQ(Written(), std::vector<std::string>{"80040431 L3 gone"});
}

TEST_F(AllocationReportTest, EachClassHasItsOwnSuppression)
{
    struct Case {
        Platform::GUID clsid;
        const char* failed;
        const char* recovered;
    };
    const Case cases[] = {
        {CLSID_SignalGenerator, "80040433", "40040004"},
        {CLSID_SignalDetector, "80040434", "40040005"},
        {CLSID_StreamPlayer, "80040431", "40040002"},
        {CLSID_StreamRecorder, "80040432", "40040003"},
    };
    // All four classes fail before any recovers, so four suppressions are pending together. If
    // they shared one flag, the first success would clear it and the later classes would write no
    // recovery entry.
    for (const Case& c : cases) {
        const Bstr text(Platform::GuidToString16(c.clsid));
        pbx_->ReportAllocationFailure(Bstr(u"L"), text, Bstr(u"r"));
    }
    EXPECT_EQ(Written().size(), 4u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failed);
        auto resource = CResource::Make(c.clsid);
        pbx_->ReportAllocationSuccess(resource.Get());
        EXPECT_EQ(Written(), std::vector<std::string>{c.recovered});
        pbx_->ReportAllocationSuccess(resource.Get()); // re-armed already: nothing more
        EXPECT_TRUE(Written().empty());
    }
}

TEST_F(AllocationReportTest, OtherClassesAreReportedEveryTime)
{
    // Neither text is one of the four classes with their own entries, so no suppression applies
    // and both failures are written. The class text is added as the last insert, unparsed: the
    // second round expects "80040435 L1 r not a class" twice.
    for (const Bstr& cls : {kTts, Bstr(u"not a class")}) {
        pbx_->ReportAllocationFailure(Bstr(u"L1"), cls, Bstr(u"r"));
        pbx_->ReportAllocationFailure(Bstr(u"L1"), cls, Bstr(u"r"));
        const std::string expected = "80040435 L1 r " + cls.Utf8();
        EXPECT_EQ(Written(), (std::vector<std::string>{expected, expected}));
    }
}

TEST_F(AllocationReportTest, ASuccessWithNothingPendingReadsNothing)
{
    auto player = CResource::Make(CLSID_StreamPlayer);
    pbx_->ReportAllocationSuccess(player.Get());
    // With no failure pending, the success report returns without asking the resource for its
    // class.
    EXPECT_EQ(player->classReads, 0);
    EXPECT_TRUE(Written().empty());
}

class CHandler final : public IResourceEventHandler {
public:
    void TakeEventRecord(const ResourceEventRecord& record) override
    {
        // The stamp is recorded before the refusal is thrown, so a refused event still shows that
        // it reached the handler.
        stamps.push_back(record.timeStamp);
        if (refuse) ThrowComError(Platform::E_INVALIDARG);
    }
    std::vector<std::uint32_t> stamps;
    bool refuse = false;
};

TEST(ResourceEventSinkTest, EventsReachTheOwnerUntilItDetaches)
{
    // The sink is given a plain pointer, so the handler is declared first and outlives it.
    CHandler handler;
    auto sink = CResourceEventSink::Make(&handler);
    auto resource = CResource::Make(CLSID_StreamPlayer);
    EXPECT_EQ(sink->RemoteOnEvent(nullptr, 0, resource.Get(), 7, nullptr), Platform::S_OK);
    handler.refuse = true;
    // The handler's exception does not leave the sink; its code comes back as the call's result.
    EXPECT_EQ(sink->RemoteOnEvent(nullptr, 0, resource.Get(), 8, nullptr), Platform::E_INVALIDARG);
    sink->Detach();
    // The handler would still refuse, so S_OK here, together with the missing stamp 9, shows that
    // a detached sink accepts the event without passing it on.
    EXPECT_EQ(sink->RemoteOnEvent(nullptr, 0, resource.Get(), 9, nullptr), Platform::S_OK);
    EXPECT_EQ(handler.stamps, (std::vector<std::uint32_t>{7, 8}));
}

} // namespace
