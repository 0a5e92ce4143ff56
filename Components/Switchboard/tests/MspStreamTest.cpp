// A media stream between a Switchboard call, a terminal and the low-level filter of the
// call's resource: the data path opens once the terminal, the call's media and the
// resource are there, moves between running and paused without closing, and closes with
// the resource given back; refused resources and terminals are reported as they happen.
#include "Components/Switchboard/Model/KELvoSwitchboard_proxy.h"
#include "Components/Switchboard/Resources/KELvoSwitchboardResources.h"
#include "Components/Switchboard/Switchboard_MSP/MspCounters.h"
#include "Components/Switchboard/Switchboard_MSP/Stream.h"
#include "Components/Switchboard/Switchboard_MSP/Terminal.h"
#include "Components/Switchboard/tests/MspTestSamples.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/InstanceFactory.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/TaskMemory.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace KELvo::Msp::Tests {
namespace {

using Platform::ComPtr;
using Platform::HRESULT;
using namespace Platform::Telephony;

constexpr Platform::GUID kFilterClass = Platform::MakeGuid("{3C1E5F0A-7B2D-4E8F-9A61-2D4B8C0E6F13}");
constexpr HRESULT kRefused = static_cast<HRESULT>(0x80040777);

// The low-level player: notes what it is told and keeps the stream's notification.
class CFilter final : public Platform::ComObject<CFilter, Platform::ILowLevelPlayer> {
public:
    explicit CFilter(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
    ComPtr<Platform::ILowLevelPlayerEventNotification> sink;

    HRESULT Init(Platform::IUnknown* resource) override { return journal_->Note(resource ? "Init" : "Init null"); }
    HRESULT SetSink(Platform::IUnknown* s) override
    {
        sink = nullptr;
        if (s) s->QueryInterface(Platform::ILowLevelPlayerEventNotification::iid, sink.PutVoid());
        return journal_->Note(s ? "SetSink" : "SetSink null");
    }
    HRESULT GetFormat(const void*, Platform::AM_MEDIA_TYPE*) override { return Platform::E_NOTIMPL; }
    HRESULT SetFormat(const Platform::AM_MEDIA_TYPE*) override { return journal_->Note("SetFormat"); }
    std::vector<std::uint8_t> pushed; // every byte handed over, in order
    HRESULT Push(std::uint32_t size, std::uint8_t* buffer, std::uint32_t cookie) override
    {
        if (buffer) pushed.insert(pushed.end(), buffer, buffer + size);
        return journal_->Note("Push " + std::to_string(size) + (buffer ? " " : " null ") + std::to_string(cookie));
    }
    HRESULT stopResult = Platform::S_OK;
    HRESULT Stop() override
    {
        journal_->Note("Filter Stop");
        return stopResult;
    }

private:
    std::shared_ptr<Journal> journal_;
};

// The stream player resource: names the filter class.
class CResource final : public Platform::ComObject<CResource, IStreamPlayer, Platform::IStreamFilterInfo> {
public:
    HRESULT get_FilterCLSID(Platform::GUID* ret) override
    {
        *ret = kFilterClass;
        return Platform::S_OK;
    }
    HRESULT get_Volume(std::uint32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT put_Volume(std::uint32_t) override { return Platform::E_NOTIMPL; }
    HRESULT StartPlayback() override { return Platform::S_OK; }
    HRESULT StopPlayback() override { return Platform::S_OK; }
};

// The Switchboard call: media enabled, resources selected under counting cookies, and
// the connection point of its resource events.
class CCall final : public ISwitchboardCallForwarder {
public:
    explicit CCall(std::shared_ptr<Journal> journal) : journal_(std::move(journal)), points_(*this) {}
    HRESULT selectResult = Platform::S_OK;

    HRESULT QueryInterface(Platform::REFIID riid, void** ppv) override
    {
        if (riid == Platform::IConnectionPointContainer::iid) {
            *ppv = static_cast<Platform::IConnectionPointContainer*>(&points_);
            AddRef();
            return Platform::S_OK;
        }
        return ISwitchboardCallForwarder::QueryInterface(riid, ppv);
    }
    HRESULT SelectResource(const Platform::Bstr& cls, std::int32_t timeout, std::int32_t* cookie) override
    {
        *cookie = ++cookies_;
        journal_->Note("SelectResource " + cls.Utf8() + " " + std::to_string(timeout));
        return selectResult;
    }
    HRESULT UnselectResource(Platform::IUnknown* resource) override
    {
        return journal_->Note(resource ? "UnselectResource" : "UnselectResource null");
    }
    HRESULT get_IsMediaEnabled(Platform::VARIANT_BOOL* enabled) override
    {
        *enabled = mediaEnabled ? -1 : 0;
        return mediaResult;
    }
    bool mediaEnabled = true;
    HRESULT mediaResult = Platform::S_OK;
    bool Advised() { return points_.point->HasSinks(); }

private:
    class CPoints final : public Platform::ConnectionPointContainerImpl {
    public:
        explicit CPoints(CCall& call) : call_(call)
        {
            point = &AddConnectionPoint(ISwitchboardCallResourceEventNotification::iid);
        }
        HRESULT QueryInterface(Platform::REFIID riid, void** ppv) override { return call_.QueryInterface(riid, ppv); }
        Platform::ULONG AddRef() override { return call_.AddRef(); }
        Platform::ULONG Release() override { return call_.Release(); }
        Platform::ConnectionPoint* point = nullptr;

    private:
        CCall& call_;
    };
    std::shared_ptr<Journal> journal_;
    CPoints points_;
    std::int32_t cookies_ = 0;
};

// The client's face of a terminal; nothing of it is asked for here.
template <class Derived, class... More>
class CTerminalBase : public Platform::ComObject<Derived, Platform::DispatchImpl<ITTerminal>,
                                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<ITTerminal>>,
                                                 More...> {
public:
    HRESULT get_Name(Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_State(Platform::Telephony::TERMINAL_STATE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_TerminalType(Platform::Telephony::TERMINAL_TYPE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_TerminalClass(Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_MediaType(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Direction(TERMINAL_DIRECTION*) override { return Platform::E_NOTIMPL; }
};

// A terminal of another kind: it cannot be connected to the stream.
class CForeignTerminal final : public CTerminalBase<CForeignTerminal> {};

class CTerminal final : public CTerminalBase<CTerminal, _IStreamConnector> {
public:
    explicit CTerminal(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
    HRESULT startResult = Platform::S_OK;
    ComPtr<_IStreamControl> control;

    HRESULT Connect(_IStreamConnectionInit* stream) override { return journal_->Note(stream ? "Connect" : "Connect null"); }
    HRESULT Disconnect() override { return journal_->Note("Disconnect"); }
    HRESULT Start(_IStreamControl* c) override
    {
        journal_->Note("Terminal Start " + Hex(startResult));
        if (Platform::SUCCEEDED(startResult)) control = c;
        return startResult;
    }
    HRESULT Stop() override
    {
        control = nullptr;
        return journal_->Note("Terminal Stop");
    }

private:
    std::shared_ptr<Journal> journal_;
};

using Lines = std::vector<std::string>;
const std::string kPlayerClass = "{1BB14332-E972-459C-8616-D1DD6A8BDE28}";

class MspStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Platform::CoRegisterClassObject(kFilterClass, Platform::CInstanceFactory::Make(filter_.Get()).Get(),
                                                  Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE,
                                                  &registration_),
                  Platform::S_OK);
    }
    // The stream initialised on the call, heard by it once its connection step has run.
    void Connect()
    {
        ASSERT_EQ(stream_->Initialize(call_.Get(), Platform::Bstr(u"Capture"), events_.Get(), TD_CAPTURE), Platform::S_OK);
        ASSERT_TRUE(Testing::Eventually([&] { return call_->Advised(); }));
    }
    void TearDown() override
    {
        stream_->Shutdown();
        EXPECT_TRUE(Testing::Eventually([&] { return !call_->Advised(); }));
        Platform::CoRevokeClassObject(registration_);
    }
    // The journal once `last` is in it, taken.
    Lines Until(const std::string& last)
    {
        EXPECT_TRUE(Testing::Eventually([&] {
            std::lock_guard g(journal_->lock);
            return std::find(journal_->lines.begin(), journal_->lines.end(), last) != journal_->lines.end();
        })) << last;
        return journal_->Take();
    }
    // The stream's terminals through its enumerator and its collection (counted from 0).
    void ExpectTerminals(const std::vector<ITTerminal*>& expected)
    {
        ComPtr<Platform::Telephony::IEnumTerminal> terminals;
        ASSERT_EQ(stream_->EnumerateTerminals(terminals.Put()), Platform::S_OK);
        std::vector<ITTerminal*> listed;
        ITTerminal* next = nullptr;
        while (terminals->Next(1, &next, nullptr) == Platform::S_OK) {
            listed.push_back(next);
            next->Release();
        }
        EXPECT_EQ(listed, expected);
        Platform::Variant collection;
        ASSERT_EQ(stream_->get_Terminals(&collection), Platform::S_OK);
        ComPtr<Platform::Telephony::ITCollection> items;
        ASSERT_EQ(collection.Type(), Platform::VT_DISPATCH);
        collection.Dispatch()->QueryInterface(Platform::Telephony::ITCollection::iid, items.PutVoid());
        ASSERT_TRUE(items);
        std::int32_t count = -1;
        items->get_Count(&count);
        EXPECT_EQ(count, static_cast<std::int32_t>(expected.size()));
        Platform::Variant item;
        EXPECT_EQ(items->get_Item(count, &item), Platform::E_INVALIDARG);
        EXPECT_EQ(items->get_Item(-1, &item), Platform::E_INVALIDARG);
        if (!expected.empty()) EXPECT_EQ(items->get_Item(0, &item), Platform::S_OK);
    }
    // The description of the thread's error object, taken.
    static std::string Description()
    {
        ComPtr<Platform::IErrorInfo> info;
        if (Platform::GetErrorInfo(0, info.Put()) != Platform::S_OK || !info) return "<none>";
        Platform::Bstr text;
        info->GetDescription(&text);
        return text.Utf8();
    }
    Platform::IUnknown* Resource() { return static_cast<IStreamPlayer*>(resource_.Get()); }
    std::uint32_t Running() { return MspCounters()[static_cast<int>(MspCounter::CaptureRunning)]; }
    std::uint32_t Paused() { return MspCounters()[static_cast<int>(MspCounter::CapturePaused)]; }

    std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
    ComPtr<CCall> call_ = ComPtr<CCall>(new CCall(journal_));
    ComPtr<CFilter> filter_ = CFilter::Make(journal_);
    ComPtr<CResource> resource_ = CResource::Make();
    ComPtr<CTerminal> terminal_ = CTerminal::Make(journal_);
    ComPtr<CEvents> events_ = CEvents::Make(journal_);
    ComPtr<CSwitchboardStream> stream_ = CSwitchboardStream::Make();
    Platform::DWORD registration_ = 0;
};

TEST_F(MspStreamTest, TheDataPathOpensWithTerminalMediaAndResourceAndClosesGivingTheResourceBack)
{
    Connect();
    const std::uint32_t running = Running();
    const std::uint32_t paused = Paused();
    // Started without a terminal: pending, nothing requested until one is selected.
    ASSERT_EQ(stream_->StartStream(), Platform::S_OK);
    ASSERT_EQ(stream_->SelectTerminal(terminal_.Get()), Platform::S_OK);
    EXPECT_EQ(Until("SelectResource " + kPlayerClass + " 60000"), (Lines{"Connect", "SelectResource " + kPlayerClass + " 60000"}));
    EXPECT_EQ(stream_->State(), ActStartPending);
    EXPECT_EQ(stream_->SelectTerminal(terminal_.Get()), static_cast<HRESULT>(0x80040042));
    ExpectTerminals({terminal_.Get()});

    // A resource under another cookie is dropped untouched; the pending one opens the path.
    ASSERT_EQ(stream_->OnResourceSelected(call_.Get(), 7, Resource()), Platform::S_OK);
    ASSERT_EQ(stream_->OnResourceSelected(call_.Get(), 1, Resource()), Platform::S_OK);
    EXPECT_EQ(Until("Event 4 3 00000000"),
              (Lines{"Init", "SetSink", "Terminal Start 00000000", "Event 4 3 00000000"}));
    EXPECT_EQ(stream_->State(), ActRunning);
    EXPECT_EQ(Running(), running + 1);

    // Running to paused and back keeps the filter and reports nothing; paused samples wait.
    ASSERT_EQ(stream_->PauseStream(), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return Paused() == paused + 1; }));
    EXPECT_EQ(stream_->State(), ActPaused);
    EXPECT_EQ(Running(), running);
    EXPECT_EQ(Paused(), paused + 1);
    ComPtr<_ISamplesSink> sink;
    ASSERT_EQ(terminal_->control->GetSamplesSink(sink.Put()), Platform::S_OK);
    auto sample = CTestSample::Make("a", journal_, 8, 3);
    ASSERT_EQ(sink->Submit(sample.Get()), Platform::S_OK);
    EXPECT_EQ(journal_->Take(), Lines{});
    ASSERT_EQ(stream_->StartStream(), Platform::S_OK);
    EXPECT_EQ(Until("Push 3 1"), Lines{"Push 3 1"});
    ASSERT_EQ(filter_->sink->OnBufferComplete(1, Platform::S_OK), Platform::S_OK);
    // The player reports no byte count: the capture sample completes with none.
    EXPECT_EQ(Until("Confirm a 00000000 0"), Lines{"Confirm a 00000000 0"});
    Platform::VARIANT_BOOL active = 0;
    EXPECT_EQ(terminal_->control->IsActive(&active), Platform::E_NOTIMPL);
    EXPECT_EQ(active, 1);

    // Stopped: the filter goes, the resource goes back to the call, the terminal stops.
    ASSERT_EQ(stream_->StopStream(), Platform::S_OK);
    EXPECT_EQ(Until("Event 5 3 00000000"), (Lines{"Filter Stop", "Filter Stop", "SetSink null", "UnselectResource",
                                                  "Terminal Stop", "Event 5 3 00000000"}));
    EXPECT_EQ(stream_->State(), ActStopped);
    EXPECT_EQ(Running(), running);
    EXPECT_EQ(Paused(), paused);

    auto other = CTerminal::Make(journal_);
    EXPECT_EQ(stream_->UnselectTerminal(other.Get()), static_cast<HRESULT>(0x8004003B));
    EXPECT_EQ(Description(), "Assertion failed - m_pTerminal.IsEqualObject( pTerminal )");
    EXPECT_EQ(stream_->UnselectTerminal(terminal_.Get()), Platform::S_OK);
    EXPECT_EQ(journal_->Take(), Lines{"Disconnect"});
    ExpectTerminals({});
    EXPECT_EQ(stream_->UnselectTerminal(terminal_.Get()), Platform::S_OK);

    // Shut down for good: the call's events are no longer heard, selection is refused.
    ASSERT_EQ(stream_->Shutdown(), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return !call_->Advised(); }));
    EXPECT_EQ(stream_->SelectTerminal(terminal_.Get()), static_cast<HRESULT>(0x80040010));
    EXPECT_EQ(Description(), "Assertion failed - !__is_idle()");
    EXPECT_EQ(stream_->InterfaceSupportsErrorInfo(IMSPStreamInit::iid), Platform::S_OK);
    EXPECT_EQ(stream_->InterfaceSupportsErrorInfo(ISwitchboardCallResourceEventNotification::iid), Platform::S_FALSE);
    EXPECT_EQ(stream_->OnResourceEvent(call_.Get(), Resource(), 0, nullptr), Platform::E_NOTIMPL);
}

TEST_F(MspStreamTest, ARefusedResourceAFailingTerminalAndTheEndOfStreamAreReportedInOrder)
{
    Connect();
    // The call refuses the resource: CALL_STREAM_FAIL with E_FAIL and cause 2, still pending.
    call_->selectResult = kRefused;
    ASSERT_EQ(stream_->SelectTerminal(terminal_.Get()), Platform::S_OK);
    EXPECT_EQ(Until("Event 1 2 80004005"),
              (Lines{"Connect", "SelectResource " + kPlayerClass + " 60000", "Event 1 2 80004005"}));
    EXPECT_EQ(stream_->State(), ActStartPending);

    // Stopped and started again it asks anew; the terminal refuses to start: the path closes
    // again (INACTIVE), then TERMINAL_FAIL with the terminal and STREAM_FAIL, and it falls
    // back to pending.
    call_->selectResult = Platform::S_OK;
    terminal_->startResult = kRefused;
    ASSERT_EQ(stream_->StopStream(), Platform::S_OK);
    ASSERT_EQ(stream_->StartStream(), Platform::S_OK);
    EXPECT_EQ(Until("SelectResource " + kPlayerClass + " 60000"), Lines{"SelectResource " + kPlayerClass + " 60000"});
    ASSERT_EQ(stream_->OnResourceSelected(call_.Get(), 2, Resource()), Platform::S_OK);
    EXPECT_EQ(Until("Event 1 2 80040777"),
              (Lines{"Init", "SetSink", "Terminal Start 80040777", "Filter Stop", "SetSink null", "UnselectResource",
                     "Terminal Stop", "Event 5 3 00000000", "Event 2 2 80040777 terminal", "Event 1 2 80040777"}));
    EXPECT_EQ(stream_->State(), ActStartPending);

    // A working start, then the end of the stream: the player's end marker, and its report
    // stops the stream.
    terminal_->startResult = Platform::S_OK;
    ASSERT_EQ(stream_->StopStream(), Platform::S_OK);
    ASSERT_EQ(stream_->StartStream(), Platform::S_OK);
    Until("SelectResource " + kPlayerClass + " 60000");
    ASSERT_EQ(stream_->OnResourceSelected(call_.Get(), 3, Resource()), Platform::S_OK);
    Until("Event 4 3 00000000");
    ASSERT_EQ(terminal_->control->EndOfStream(), Platform::S_OK);
    EXPECT_EQ(Until("Push 0 null 0"), Lines{"Push 0 null 0"});
    EXPECT_EQ(stream_->State(), ActRunning);
    ASSERT_EQ(filter_->sink->OnBufferComplete(0, Platform::S_OK), Platform::S_OK);
    EXPECT_EQ(Until("Event 5 3 00000000"), (Lines{"Filter Stop", "Filter Stop", "SetSink null", "UnselectResource",
                                                  "Terminal Stop", "Event 5 3 00000000"}));
    EXPECT_EQ(stream_->State(), ActStopped);
}

// A filter's report can reach the stream after the stop it belonged to: a stop's own
// completions, or a filter already let go. Heard once the stream has been started again, it
// says "drained" all the same; it must not stop the new start, whose resource still opens
// the path.
TEST_F(MspStreamTest, AFiltersLateReportDoesNotStopTheStreamStartedAgain)
{
    Connect();
    ASSERT_EQ(stream_->SelectTerminal(terminal_.Get()), Platform::S_OK);
    Until("SelectResource " + kPlayerClass + " 60000");
    ASSERT_EQ(stream_->OnResourceSelected(call_.Get(), 1, Resource()), Platform::S_OK);
    Until("Event 4 3 00000000");
    const ComPtr<Platform::ILowLevelPlayerEventNotification> released = filter_->sink;
    ASSERT_EQ(stream_->StopStream(), Platform::S_OK);
    Until("Event 5 3 00000000");

    ASSERT_EQ(stream_->StartStream(), Platform::S_OK);
    EXPECT_EQ(Until("SelectResource " + kPlayerClass + " 60000"), Lines{"SelectResource " + kPlayerClass + " 60000"});
    ASSERT_EQ(released->OnBufferComplete(1, Platform::S_OK), Platform::S_OK);
    // The report has been heard, and whatever it asked of the control queue is queued there
    // before the new resource.
    ASSERT_TRUE(Testing::Eventually([&] { return stream_->PendingCompletions() == 0; }));
    ASSERT_EQ(stream_->OnResourceSelected(call_.Get(), 2, Resource()), Platform::S_OK);
    EXPECT_EQ(Until("Event 4 3 00000000"), (Lines{"Init", "SetSink", "Terminal Start 00000000", "Event 4 3 00000000"}));
    EXPECT_EQ(stream_->State(), ActRunning);
}

TEST_F(MspStreamTest, LostMediaCloseARunningPathAndAFilterThatCannotStopIsLetGoAllTheSame)
{
    Connect();
    const std::uint32_t running = Running();
    ASSERT_EQ(stream_->SelectTerminal(terminal_.Get()), Platform::S_OK);
    Until("SelectResource " + kPlayerClass + " 60000");
    ASSERT_EQ(stream_->OnResourceSelected(call_.Get(), 1, Resource()), Platform::S_OK);
    Until("Event 4 3 00000000");

    // The call's media go while the path is open: the resource goes back to the call, the
    // path closes and is reported inactive, and the stream waits for the media again.
    ASSERT_EQ(stream_->BeforeMediaDisabled(call_.Get()), Platform::S_OK);
    EXPECT_EQ(Until("Event 5 3 00000000"), (Lines{"Filter Stop", "Filter Stop", "SetSink null", "UnselectResource",
                                                  "Terminal Stop", "Event 5 3 00000000"}));
    EXPECT_EQ(stream_->State(), ActStartPending);
    EXPECT_EQ(Running(), running);
    // They return: a new resource is asked for and opens the path again.
    ASSERT_EQ(stream_->AfterMediaEnabled(call_.Get()), Platform::S_OK);
    EXPECT_EQ(Until("SelectResource " + kPlayerClass + " 60000"), Lines{"SelectResource " + kPlayerClass + " 60000"});
    ASSERT_EQ(stream_->OnResourceSelected(call_.Get(), 2, Resource()), Platform::S_OK);
    EXPECT_EQ(Until("Event 4 3 00000000"),
              (Lines{"Init", "SetSink", "Terminal Start 00000000", "Event 4 3 00000000"}));
    EXPECT_EQ(Running(), running + 1);

    // The filter cannot stop: it is released and its resource given back all the same, the
    // terminal stops, and the report carries the filter's error.
    filter_->stopResult = kRefused;
    ASSERT_EQ(stream_->StopStream(), Platform::S_OK);
    EXPECT_EQ(Until("Event 5 3 80040777"), (Lines{"Filter Stop", "Filter Stop", "SetSink null", "UnselectResource",
                                                  "Terminal Stop", "Event 5 3 80040777"}));
    EXPECT_EQ(stream_->State(), ActStopped);
    // So the next start binds a new resource.
    filter_->stopResult = Platform::S_OK;
    ASSERT_EQ(stream_->StartStream(), Platform::S_OK);
    Until("SelectResource " + kPlayerClass + " 60000");
    ASSERT_EQ(stream_->OnResourceSelected(call_.Get(), 3, Resource()), Platform::S_OK);
    EXPECT_EQ(Until("Event 4 3 00000000"),
              (Lines{"Init", "SetSink", "Terminal Start 00000000", "Event 4 3 00000000"}));
    EXPECT_EQ(stream_->State(), ActRunning);
}

TEST_F(MspStreamTest, APauseBeforeTheResourceOpensThePathQueuingAndTheMediaGatesTheRequest)
{
    call_->mediaEnabled = false;
    Connect();
    const std::uint32_t paused = Paused();
    // Only a terminal can be selected.
    auto foreign = CForeignTerminal::Make();
    for (ITTerminal* notATerminal : {static_cast<ITTerminal*>(foreign.Get()), static_cast<ITTerminal*>(nullptr)}) {
        EXPECT_EQ(stream_->SelectTerminal(notATerminal), static_cast<HRESULT>(0x8004003B));
        EXPECT_EQ(Description(), "Assertion failed - pT");
    }
    // Without the call's media the selected terminal's start requests nothing.
    ASSERT_EQ(stream_->SelectTerminal(terminal_.Get()), Platform::S_OK);
    ASSERT_EQ(stream_->PauseStream(), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return stream_->State() == ActPausePending; }));
    EXPECT_EQ(journal_->Take(), Lines{"Connect"});
    ASSERT_EQ(stream_->AfterMediaEnabled(call_.Get()), Platform::S_OK);
    Until("SelectResource " + kPlayerClass + " 60000");

    // The resource arriving while paused opens the path, but samples wait for the start.
    ASSERT_EQ(stream_->OnResourceSelected(call_.Get(), 1, Resource()), Platform::S_OK);
    EXPECT_EQ(Until("Event 4 3 00000000"),
              (Lines{"Init", "SetSink", "Terminal Start 00000000", "Event 4 3 00000000"}));
    EXPECT_EQ(stream_->State(), ActPaused);
    EXPECT_EQ(Paused(), paused + 1);
    ComPtr<_ISamplesSink> sink;
    ASSERT_EQ(terminal_->control->GetSamplesSink(sink.Put()), Platform::S_OK);
    EXPECT_EQ(terminal_->control->GetSamplesSink(nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(terminal_->control->IsActive(nullptr), Platform::E_INVALIDARG);
    auto sample = CTestSample::Make("a", journal_, 8, 3);
    ASSERT_EQ(sink->Submit(sample.Get()), Platform::S_OK);
    ASSERT_EQ(stream_->StartStream(), Platform::S_OK);
    EXPECT_EQ(Until("Push 3 1"), Lines{"Push 3 1"});
    EXPECT_EQ(Paused(), paused);

    ASSERT_EQ(filter_->sink->OnBufferComplete(1, Platform::S_OK), Platform::S_OK);
    Until("Confirm a 00000000 0");

    // The call going idle shuts the stream down: the path closes and the call is let go.
    ASSERT_EQ(stream_->OnIdle(call_.Get()), Platform::S_OK);
    EXPECT_EQ(Until("Event 5 3 00000000"), (Lines{"Filter Stop", "Filter Stop", "SetSink null", "UnselectResource",
                                                  "Terminal Stop", "Event 5 3 00000000"}));
    ASSERT_TRUE(Testing::Eventually([&] { return !call_->Advised(); }));
    EXPECT_EQ(stream_->State(), ActShutDown);
    EXPECT_EQ(stream_->SelectTerminal(CTerminal::Make(journal_).Get()), static_cast<HRESULT>(0x80040042));
}

TEST_F(MspStreamTest, AConnectionStepThatCannotReadTheMediaShutsTheStreamDown)
{
    call_->mediaResult = kRefused;
    ASSERT_EQ(stream_->Initialize(call_.Get(), Platform::Bstr(u"Capture"), events_.Get(), TD_CAPTURE), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return stream_->State() == ActShutDown; }));
    EXPECT_TRUE(Testing::Eventually([&] { return !call_->Advised(); })); // the close follows the state
    EXPECT_EQ(stream_->SelectTerminal(terminal_.Get()), static_cast<HRESULT>(0x80040010));
    EXPECT_EQ(stream_->StartStream(), Platform::S_OK);
    EXPECT_EQ(journal_->Take(), Lines{});
    std::int32_t media = 0;
    TERMINAL_DIRECTION direction = TD_RENDER;
    Platform::Bstr name;
    EXPECT_EQ(stream_->get_MediaType(&media), Platform::S_OK);
    EXPECT_EQ(media, Platform::Telephony::TAPIMEDIATYPE_AUDIO);
    EXPECT_EQ(stream_->get_Direction(&direction), Platform::S_OK);
    EXPECT_EQ(direction, TD_CAPTURE);
    EXPECT_EQ(stream_->get_Name(&name), Platform::S_OK);
    EXPECT_EQ(name.Utf8(), "Capture");
    EXPECT_EQ(stream_->get_Name(nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(stream_->EnumerateTerminals(nullptr), Platform::E_INVALIDARG);
    // Initialisation refuses what it cannot work without.
    auto other = CSwitchboardStream::Make();
    EXPECT_EQ(other->Initialize(nullptr, Platform::Bstr(u"x"), events_.Get(), TD_RENDER), Platform::E_INVALIDARG);
    EXPECT_EQ(other->Initialize(call_.Get(), Platform::Bstr(), events_.Get(), TD_RENDER), Platform::E_INVALIDARG);
    EXPECT_EQ(other->Initialize(call_.Get(), Platform::Bstr(u"x"), nullptr, TD_RENDER), Platform::E_INVALIDARG);
}

TEST_F(MspStreamTest, ACaptureTerminalsSamplesReachTheFilterByteForByteWhileTheStreamRuns)
{
    Connect();
    auto terminal = CSwitchboardTerminal::Make(CLSID_MediaStreamTerminal, TAPIMEDIATYPE_AUDIO, TD_CAPTURE);
    Platform::Bstr text;
    ASSERT_EQ(terminal->get_TerminalClass(&text), Platform::S_OK);
    EXPECT_EQ(text.Utf8(), "{E2F7AEF7-4971-11D1-A671-006097C9A2E8}");
    ASSERT_EQ(terminal->get_Name(&text), Platform::S_OK);
    EXPECT_EQ(text.Utf8(), "Kelvo Brennet Terminal");
    TERMINAL_STATE state = TS_INUSE;
    ASSERT_EQ(terminal->get_State(&state), Platform::S_OK);
    EXPECT_EQ(state, TS_NOTINUSE);
    Platform::STREAM_TYPE type = Platform::STREAMTYPE_READ;
    ASSERT_EQ(terminal->GetInformation(nullptr, &type), Platform::S_OK);
    EXPECT_EQ(type, Platform::STREAMTYPE_WRITE);
    EXPECT_EQ(terminal->SendEndOfStream(0), Platform::E_FAIL);

    // A sample made before the stream runs is busy; it is attached once the path opens.
    ASSERT_EQ(terminal->SetBufferSize(4), Platform::S_OK);
    ComPtr<Platform::IStreamSample> sample;
    ASSERT_EQ(terminal->AllocateSample(0, sample.Put()), Platform::S_OK);
    EXPECT_EQ(sample->Update(Platform::SSUPDATE_ASYNC, nullptr, nullptr, 0), Platform::MS_E_BUSY);
    ASSERT_EQ(stream_->SelectTerminal(terminal.Get()), Platform::S_OK);
    ASSERT_EQ(terminal->get_State(&state), Platform::S_OK);
    EXPECT_EQ(state, TS_INUSE);
    Until("SelectResource " + kPlayerClass + " 60000");
    ASSERT_EQ(stream_->OnResourceSelected(call_.Get(), 1, Resource()), Platform::S_OK);
    EXPECT_EQ(Until("Event 4 3 00000000"), (Lines{"Init", "SetSink", "SetFormat", "Event 4 3 00000000"}));
    Platform::WAVEFORMATEX format{};
    EXPECT_EQ(terminal->SetWaveFormat(&format), Platform::E_FAIL); // not while the path is open

    // The client's valid bytes go to the player as they were written.
    ComPtr<Platform::IMemoryData> memory;
    ASSERT_EQ(sample->QueryInterface(Platform::IMemoryData::iid, memory.PutVoid()), Platform::S_OK);
    std::uint32_t length = 0;
    std::uint8_t* buffer = nullptr;
    ASSERT_EQ(memory->GetInfo(&length, &buffer, nullptr), Platform::S_OK);
    ASSERT_EQ(length, 4u);
    const std::uint8_t pcm[] = {0x11, 0x22, 0x33, 0x44};
    std::memcpy(buffer, pcm, sizeof pcm);
    ASSERT_EQ(memory->SetActual(3), Platform::S_OK);
    ASSERT_EQ(sample->Update(Platform::SSUPDATE_ASYNC, nullptr, nullptr, 0), Platform::S_OK); // what the sink answered
    EXPECT_EQ(Until("Push 3 1"), Lines{"Push 3 1"});
    EXPECT_EQ(filter_->pushed, (std::vector<std::uint8_t>{0x11, 0x22, 0x33}));
    ASSERT_EQ(filter_->sink->OnBufferComplete(1, Platform::S_OK), Platform::S_OK);
    EXPECT_EQ(sample->CompletionStatus(Platform::COMPSTAT_WAIT, 0xFFFFFFFF), Platform::S_OK);

    // The end of the stream drains the player and stops the stream; the sample is detached.
    ASSERT_EQ(terminal->SendEndOfStream(0), Platform::S_OK);
    EXPECT_EQ(Until("Push 0 null 0"), Lines{"Push 0 null 0"});
    ASSERT_EQ(filter_->sink->OnBufferComplete(0, Platform::S_OK), Platform::S_OK);
    Until("Event 5 3 00000000");
    EXPECT_EQ(sample->Update(Platform::SSUPDATE_ASYNC, nullptr, nullptr, 0), Platform::MS_E_BUSY);
    EXPECT_EQ(terminal->SetWaveFormat(&format), Platform::E_FAIL); // not PCM
    ASSERT_EQ(stream_->UnselectTerminal(terminal.Get()), Platform::S_OK);
    ASSERT_EQ(terminal->get_State(&state), Platform::S_OK);
    EXPECT_EQ(state, TS_NOTINUSE);
}

} // namespace
} // namespace KELvo::Msp::Tests

namespace KELvo::Msp::Tests {
namespace {

// The terminal's format as a media type: what it gives, and which types it takes.
TEST(MspTerminalFormat, TheMediaFormatIsAPcmWaveFormatAndOnlyAnotherPcmOneIsTaken)
{
    auto terminal = CSwitchboardTerminal::Make(CLSID_MediaStreamTerminal, TAPIMEDIATYPE_AUDIO, TD_RENDER);
    Platform::AM_MEDIA_TYPE* given = nullptr;
    ASSERT_EQ(terminal->get_MediaFormat(&given), Platform::S_OK);
    EXPECT_EQ(given->majortype, Platform::MEDIATYPE_Audio);
    EXPECT_EQ(given->subtype, Platform::MEDIASUBTYPE_PCM);
    EXPECT_EQ(given->formattype, Platform::FORMAT_WaveFormatEx);
    EXPECT_EQ(given->bFixedSizeSamples, 1);
    EXPECT_EQ(given->lSampleSize, 2u);
    ASSERT_EQ(given->cbFormat, 18u);
    Platform::WAVEFORMATEX format;
    std::memcpy(&format, given->pbFormat, sizeof format);
    EXPECT_EQ(format.nSamplesPerSec, 8000u);
    EXPECT_EQ(format.nAvgBytesPerSec, 16000u);
    EXPECT_EQ(format.wBitsPerSample, 16);
    Platform::STREAM_TYPE type = Platform::STREAMTYPE_WRITE;
    ASSERT_EQ(terminal->GetInformation(nullptr, &type), Platform::S_OK);
    EXPECT_EQ(type, Platform::STREAMTYPE_READ);

    struct Case {
        const char* what;
        Platform::GUID major;
        Platform::GUID formatType;
        bool block;
        std::uint32_t size;
        std::uint16_t tag;
        std::uint16_t extra;
        HRESULT expected;
    };
    const Case cases[] = {
        {"PCM at 16 kHz", Platform::MEDIATYPE_Audio, Platform::FORMAT_WaveFormatEx, true, 18, 1, 0, Platform::S_OK},
        {"not audio", Platform::FORMAT_WaveFormatEx, Platform::FORMAT_WaveFormatEx, true, 18, 1, 0, Platform::E_INVALIDARG},
        {"not a wave format", Platform::MEDIATYPE_Audio, Platform::MEDIATYPE_Audio, true, 18, 1, 0, Platform::E_INVALIDARG},
        {"no block", Platform::MEDIATYPE_Audio, Platform::FORMAT_WaveFormatEx, false, 18, 1, 0, Platform::E_POINTER},
        {"short block", Platform::MEDIATYPE_Audio, Platform::FORMAT_WaveFormatEx, true, 17, 1, 0, Platform::E_INVALIDARG},
        {"not PCM", Platform::MEDIATYPE_Audio, Platform::FORMAT_WaveFormatEx, true, 18, 3, 0, Platform::E_INVALIDARG},
        {"extra bytes", Platform::MEDIATYPE_Audio, Platform::FORMAT_WaveFormatEx, true, 18, 1, 2, Platform::E_INVALIDARG},
    };
    for (const Case& c : cases) {
        Platform::AM_MEDIA_TYPE type = *given;
        Platform::WAVEFORMATEX wave = format;
        wave.nSamplesPerSec = 16000;
        wave.wFormatTag = c.tag;
        wave.cbSize = c.extra;
        type.majortype = c.major;
        type.formattype = c.formatType;
        type.pbFormat = c.block ? reinterpret_cast<std::uint8_t*>(&wave) : nullptr;
        type.cbFormat = c.size;
        EXPECT_EQ(terminal->put_MediaFormat(&type), c.expected) << c.what;
    }
    EXPECT_EQ(terminal->put_MediaFormat(nullptr), Platform::E_INVALIDARG);
    Platform::WAVEFORMATEX now{};
    ASSERT_EQ(terminal->GetWaveFormat(&now), Platform::S_OK);
    EXPECT_EQ(now.nSamplesPerSec, 16000u); // the one case taken
    Platform::FreeMediaType(*given);
    Platform::CoTaskMemFree(given);

    // Allocator properties are kept as given; only the buffer size is used.
    Platform::Telephony::ALLOCATOR_PROPERTIES properties{};
    ASSERT_EQ(terminal->GetAllocatorProperties(&properties), Platform::S_OK);
    EXPECT_EQ(properties.cBuffers, 5);
    EXPECT_EQ(properties.cbBuffer, 8192);
    ASSERT_EQ(terminal->SetAllocateBuffers(false), Platform::S_OK);
    ComPtr<Platform::IStreamSample> sample;
    ASSERT_EQ(terminal->AllocateSample(0, sample.Put()), Platform::S_OK);
    ComPtr<Platform::IMemoryData> memory;
    ASSERT_EQ(sample->QueryInterface(Platform::IMemoryData::iid, memory.PutVoid()), Platform::S_OK);
    std::uint32_t length = 1;
    ASSERT_EQ(memory->GetInfo(&length, nullptr, nullptr), Platform::S_OK);
    EXPECT_EQ(length, 0u); // the client brings its own buffer
    EXPECT_EQ(terminal->AllocateSample(0, nullptr), Platform::E_INVALIDARG);
}

} // namespace
} // namespace KELvo::Msp::Tests
