// The data path of a media stream: samples handed to a low-level filter under cookies and
// completed by its reports, queued while paused, drained and stopped; a filter that keeps
// its buffers past the stop's bound is released and its samples aborted.
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Switchboard/Model/KELvoSwitchboard_proxy.h"
#include "Components/Switchboard/Switchboard_MSP/MspEvents.h"
#include "Components/Switchboard/Switchboard_MSP/SampleSink.h"
#include "Components/Switchboard/tests/MspTestSamples.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Object.h"
#include "Platform/EventLog/EventLog.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace KELvo::Msp::Tests {
namespace {

using Platform::HRESULT;

// Notes every call; Push answers pushResult, Stop stopResult.
class CFilter final : public Platform::ComObject<CFilter, Platform::ILowLevelPlayer, Platform::ILowLevelRecorder> {
public:
    explicit CFilter(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
    HRESULT pushResult = Platform::S_OK;
    HRESULT stopResult = Platform::S_OK;
    Platform::AM_MEDIA_TYPE lastType{};
    std::vector<std::uint8_t> lastBlock;

    HRESULT Init(Platform::IUnknown*) override { return Platform::S_OK; }
    HRESULT SetSink(Platform::IUnknown* sink) override { return journal_->Note(sink ? "SetSink" : "SetSink null"); }
    HRESULT GetFormat(const void*, Platform::AM_MEDIA_TYPE*) override { return Platform::E_NOTIMPL; }
    HRESULT SetFormat(const Platform::AM_MEDIA_TYPE* type) override
    {
        lastType = *type;
        lastBlock.assign(type->pbFormat, type->pbFormat + type->cbFormat);
        return journal_->Note("SetFormat " + std::to_string(type->cbFormat));
    }
    HRESULT Push(std::uint32_t size, std::uint8_t* buffer, std::uint32_t cookie) override
    {
        journal_->Note("Push " + std::to_string(size) + (buffer ? " " : " null ") + std::to_string(cookie));
        return pushResult;
    }
    HRESULT Stop() override
    {
        journal_->Note("Stop");
        return stopResult;
    }

private:
    std::shared_ptr<Journal> journal_;
};

// The Switchboard call: only the resource's return is of interest.
class CCall final : public ISwitchboardCallForwarder {
public:
    explicit CCall(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
    HRESULT UnselectResource(Platform::IUnknown* resource) override
    {
        return journal_->Note(resource ? "UnselectResource" : "UnselectResource null");
    }

private:
    std::shared_ptr<Journal> journal_;
};

class CSink final : public CSampleSinkImpl {};

class MspSampleSinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetModuleClock(&clock_);
        call_ = ComPtr<CCall>(new CCall(journal_));
        filter_ = CFilter::Make(journal_);
        resource_ = CFilter::Make(journal_); // any object stands for the resource
        sink_.SetCall(call_.Get());
        sink_.SetSinkName("Capture");
    }
    void TearDown() override
    {
        sink_.SetCall(nullptr);
        SetModuleClock(nullptr);
    }
    ComPtr<CTestSample> Sample(const char* name, std::uint32_t length = 8, std::uint32_t valid = 3)
    {
        return CTestSample::Make(name, journal_, length, valid);
    }
    Platform::IUnknown* Resource() { return static_cast<Platform::ILowLevelPlayer*>(resource_.Get()); }
    void BindPlayer() { sink_.Bind(static_cast<Platform::ILowLevelPlayer*>(filter_.Get()), Resource()); }
    void BindRecorder() { sink_.Bind(static_cast<Platform::ILowLevelRecorder*>(filter_.Get()), Resource()); }
    // The HRESULT an operation raised, S_OK when none.
    template <class F>
    static HRESULT Raised(F&& f)
    {
        return Platform::ComBoundary([&] {
            f();
            return Platform::S_OK;
        });
    }

    Testing::VirtualClock clock_;
    std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
    ComPtr<CCall> call_;
    ComPtr<CFilter> filter_;
    ComPtr<CFilter> resource_;
    CSink sink_;
};

using Lines = std::vector<std::string>;

TEST_F(MspSampleSinkTest, ACaptureSinkHandsValidBytesOverQueuesWhilePausedAndDrainsWithTheMarker)
{
    // Not started: nothing is taken, and without a filter it cannot start.
    ComPtr<CTestSample> a = Sample("a"), b = Sample("b"), c = Sample("c"), d = Sample("d"), e = Sample("e");
    EXPECT_EQ(sink_.Submit(a.Get()), MS_S_ENDOFSTREAM);
    EXPECT_EQ(Raised([&] { sink_.Start(); }), Platform::E_FAIL);
    BindPlayer();
    sink_.Start();
    EXPECT_EQ(Raised([&] { BindPlayer(); }), Platform::E_FAIL); // not while started

    ASSERT_EQ(sink_.Submit(a.Get()), Platform::S_OK);
    ASSERT_EQ(sink_.Submit(b.Get()), Platform::S_OK);
    EXPECT_EQ(journal_->Take(), (Lines{"Push 3 1", "Push 3 2"}));
    EXPECT_FALSE(sink_.OnSampleReply(2, 0));
    EXPECT_FALSE(sink_.OnSampleReply(9, 0)); // not pending: ignored
    EXPECT_EQ(journal_->Take(), (Lines{"Confirm b 00000000 0"}));

    // Paused: queued in order, one taken back; resuming hands the rest over.
    sink_.SetPaused(true);
    ASSERT_EQ(sink_.Submit(c.Get()), Platform::S_OK);
    ASSERT_EQ(sink_.Submit(d.Get()), Platform::S_OK);
    ASSERT_EQ(sink_.Remove(d.Get()), Platform::S_OK);
    ASSERT_EQ(sink_.Remove(a.Get()), Platform::S_OK); // held by the filter: untouched
    sink_.SetPaused(false);
    EXPECT_EQ(journal_->Take(), (Lines{"Confirm d 00000000 0", "Push 3 3"}));

    // A refused hand-over completes the sample at once; its cookie is free again.
    filter_->pushResult = Platform::E_UNEXPECTED;
    EXPECT_EQ(sink_.Submit(e.Get()), Platform::E_UNEXPECTED);
    filter_->pushResult = Platform::S_OK;
    EXPECT_EQ(journal_->Take(), (Lines{"Push 3 4", "Confirm e 8000FFFF 0"}));

    // The drain ends with the marker's report, not before.
    EXPECT_FALSE(sink_.Drain());
    EXPECT_EQ(sink_.Submit(e.Get()), MS_S_ENDOFSTREAM);
    EXPECT_FALSE(sink_.OnSampleReply(1, 0));
    EXPECT_FALSE(sink_.OnSampleReply(3, 0));
    EXPECT_TRUE(sink_.OnSampleReply(0, 0));
    EXPECT_EQ(journal_->Take(), (Lines{"Push 0 null 0", "Confirm a 00000000 0", "Confirm c 00000000 0"}));

    // Nothing held: the stop releases the filter and gives the resource back.
    sink_.Stop();
    EXPECT_EQ(journal_->Take(), (Lines{"Stop", "Stop", "SetSink null", "UnselectResource"}));
    EXPECT_FALSE(sink_.IsInitialized());
}

TEST_F(MspSampleSinkTest, ARenderSinkOffersWholeBuffersAndTakesTheWrittenBytesAsValid)
{
    BindRecorder();
    sink_.Start();
    ComPtr<CTestSample> a = Sample("a", 160, 0);
    ASSERT_EQ(sink_.Submit(a.Get()), Platform::S_OK);
    EXPECT_FALSE(sink_.OnSampleReply(1, 120));
    // No marker for a recorder: with nothing held the drain is done at once.
    EXPECT_TRUE(sink_.Drain());
    EXPECT_TRUE(sink_.OnSampleReply(7, 0)); // a stray report while drained and empty
    EXPECT_EQ(journal_->Take(), (Lines{"Push 160 1", "Confirm a 00000000 120"}));
    sink_.Stop();
}

TEST_F(MspSampleSinkTest, CookiesSkipZeroAndThoseStillPendingAcrossTheWrap)
{
    BindPlayer();
    sink_.Start();
    ComPtr<CTestSample> a = Sample("a"), b = Sample("b"), c = Sample("c");
    ASSERT_EQ(sink_.Submit(a.Get()), Platform::S_OK); // cookie 1, kept pending
    sink_.SetLastCookie(0xFFFFFFFEu);
    ASSERT_EQ(sink_.Submit(b.Get()), Platform::S_OK);
    ASSERT_EQ(sink_.Submit(c.Get()), Platform::S_OK);
    EXPECT_EQ(journal_->Take(), (Lines{"Push 3 1", "Push 3 4294967295", "Push 3 2"}));
    // A sample whose buffer cannot be had is completed with that failure.
    ComPtr<CTestSample> d = Sample("d");
    d->infoResult = Platform::E_POINTER;
    EXPECT_EQ(sink_.Submit(d.Get()), Platform::E_POINTER);
    EXPECT_EQ(journal_->Take(), (Lines{"Confirm d 80004003 0"}));
    for (std::uint32_t cookie : {1u, 0xFFFFFFFFu, 2u}) sink_.OnSampleReply(cookie, 0);
    sink_.Stop();
}

TEST_F(MspSampleSinkTest, StopEndsQueuedSamplesAndWaitsForHeldBuffersUpToItsBound)
{
    auto events = std::make_shared<Platform::EventLog::MemorySink>();
    Platform::EventLog::AddSink(events);
    BindPlayer();
    sink_.Start();
    ComPtr<CTestSample> a = Sample("a"), b = Sample("b"), c = Sample("c"), d = Sample("d");
    ASSERT_EQ(sink_.Submit(a.Get()), Platform::S_OK);
    ASSERT_EQ(sink_.Submit(b.Get()), Platform::S_OK);
    sink_.SetPaused(true);
    ASSERT_EQ(sink_.Submit(c.Get()), Platform::S_OK);
    ASSERT_EQ(sink_.Submit(d.Get()), Platform::S_OK);
    journal_->Take();

    // The filter reports one buffer in time; the other it keeps past the bound.
    auto stopped = std::async(std::launch::async, [&] { sink_.Stop(); });
    ASSERT_TRUE(clock_.waitForSleepers(1));
    EXPECT_FALSE(sink_.OnSampleReply(1, 0));
    const std::uint64_t begun = clock_.sleepsBegun();
    clock_.advance(CSampleSinkImpl::kStopPatience - std::chrono::milliseconds(1));
    ASSERT_TRUE(Testing::Eventually([&] { return clock_.sleepsBegun() > begun; })); // it waits on
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    clock_.advance(std::chrono::milliseconds(1));
    stopped.get();
    EXPECT_EQ(journal_->Take(), (Lines{"Confirm c 00040003 0", "Confirm d 00040003 0", "Stop", "Confirm a 00000000 0",
                                       "Stop", "SetSink null", "UnselectResource", "Confirm b 80004004 0"}));
    const auto entries = events->Entries();
    Platform::EventLog::RemoveSink(events);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].source, kMspEventSource);
    EXPECT_EQ(entries[0].id, MSG_MSP_FILTER_STOP_TIMEOUT);
    EXPECT_EQ(entries[0].inserts, (Lines{"Capture", "1", "10"}));

    // The released filter's late report finds nothing; a new filter starts afresh.
    EXPECT_FALSE(sink_.IsInitialized());
    EXPECT_TRUE(sink_.OnSampleReply(2, 0));
    BindPlayer();
    sink_.SetPaused(false); // the stop left the pause as it was
    sink_.Start();
    ASSERT_EQ(sink_.Submit(a.Get()), Platform::S_OK);
    EXPECT_EQ(journal_->Take(), (Lines{"Push 3 1"}));
    // A filter whose stop fails is let go as at the bound: released before its held buffer's
    // sample is aborted, the failure raised, and the next bind and start proceed.
    filter_->stopResult = Platform::E_FAIL;
    EXPECT_EQ(Raised([&] { sink_.Stop(); }), Platform::E_FAIL);
    EXPECT_EQ(journal_->Take(), (Lines{"Stop", "Stop", "SetSink null", "UnselectResource", "Confirm a 80004004 0"}));
    EXPECT_FALSE(sink_.IsInitialized());
    EXPECT_TRUE(sink_.OnSampleReply(1, 0)); // the released filter's late report finds nothing
    EXPECT_TRUE(journal_->Take().empty());
    filter_->stopResult = Platform::S_OK;
    BindPlayer();
    sink_.Start();
    ASSERT_EQ(sink_.Submit(a.Get()), Platform::S_OK);
    EXPECT_EQ(journal_->Take(), (Lines{"Push 3 1"}));
    EXPECT_FALSE(sink_.OnSampleReply(1, 0));
    sink_.Stop();
    journal_->Take();
}

TEST_F(MspSampleSinkTest, TheFormatIsSetOnTheFilterAsAMediaTypeOfItsWaveFormat)
{
    Platform::WAVEFORMATEX pcm{Platform::WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 5};
    EXPECT_EQ(sink_.SetFormat(&pcm), Platform::E_FAIL); // no filter bound
    EXPECT_EQ(sink_.SetFormat(nullptr), Platform::E_INVALIDARG);
    BindPlayer();
    journal_->Take();

    ASSERT_EQ(sink_.SetFormat(&pcm), Platform::S_OK);
    EXPECT_EQ(filter_->lastType.majortype, Platform::MEDIATYPE_Audio);
    EXPECT_EQ(filter_->lastType.subtype, Platform::MEDIASUBTYPE_PCM);
    EXPECT_EQ(filter_->lastType.formattype, Platform::FORMAT_WaveFormatEx);
    EXPECT_EQ(filter_->lastType.bFixedSizeSamples, 1);
    EXPECT_EQ(filter_->lastType.bTemporalCompression, 0);
    EXPECT_EQ(filter_->lastType.lSampleSize, 2u);
    EXPECT_EQ(filter_->lastType.pUnk, nullptr);
    ASSERT_EQ(filter_->lastBlock.size(), 18u); // PCM carries nothing after the record
    Platform::WAVEFORMATEX sent;
    std::memcpy(&sent, filter_->lastBlock.data(), sizeof sent);
    EXPECT_EQ(sent.nSamplesPerSec, 8000u);
    EXPECT_EQ(sent.cbSize, 0);

    // Other tags keep their extra bytes; the extensible form names its own subtype.
    Platform::WAVEFORMATEXTENSIBLE ext{};
    ext.Format = {Platform::WAVE_FORMAT_EXTENSIBLE, 1, 8000, 16000, 2, 16, 22};
    ext.SubFormat = Platform::WaveFormatSubtype(3);
    ASSERT_EQ(sink_.SetFormat(&ext.Format), Platform::S_OK);
    EXPECT_EQ(filter_->lastType.subtype, Platform::WaveFormatSubtype(3));
    EXPECT_EQ(filter_->lastBlock.size(), 40u);
    EXPECT_EQ(std::memcmp(filter_->lastBlock.data(), &ext, 40), 0);
    EXPECT_EQ(journal_->Take(), (Lines{"SetFormat 18", "SetFormat 40"}));
    sink_.Stop();
}

} // namespace
} // namespace KELvo::Msp::Tests
