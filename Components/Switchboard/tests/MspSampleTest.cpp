// A terminal's sample: busy until attached, handed to the sink by Update and completed by
// its confirmation (the caller's event set once, the valid length from the filter), waits on
// the module clock, an abort that takes a queued sample back, and the holder that hands the
// sample out only while it lives, even to a terminal that stops while its client lets the
// sample go.
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Switchboard/Switchboard_MSP/AudioData.h"
#include "Components/Switchboard/Switchboard_MSP/Sample.h"
#include "Components/Switchboard/Switchboard_MSP/Terminal.h"
#include "Platform/Com/TaskMemory.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace KELvo::Msp::Tests {
namespace {

using Platform::ComPtr;
using Platform::HRESULT;

// Takes what it is given; a removal completes the sample as the real sink does.
class CRecordingSink final : public Platform::ComObject<CRecordingSink, _ISamplesSink> {
public:
    HRESULT submitResult = Platform::S_OK;
    std::vector<std::string> calls;
    HRESULT Submit(_ISample*) override
    {
        calls.push_back("Submit");
        return submitResult;
    }
    HRESULT Remove(_ISample* sample) override
    {
        calls.push_back("Remove");
        return sample->Confirm(Platform::S_OK, 0);
    }
};

class MspSampleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetModuleClock(&clock_);
        auto* block = static_cast<std::uint8_t*>(Platform::CoTaskMemAlloc(8));
        ASSERT_TRUE(block);
        data_ = CAudioData::Make(block, 8, Platform::WAVEFORMATEX{Platform::WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0});
        holder_ = CSampleHolder::Create(data_.Get(), nullptr);
        ASSERT_EQ(holder_->GetSample(raw_.Put()), Platform::S_OK);
        ASSERT_EQ(raw_->QueryInterface(Platform::IID_IStreamSample, sample_.PutVoid()), Platform::S_OK);
        sink_ = CRecordingSink::Make();
    }
    void TearDown() override
    {
        sample_ = nullptr;
        raw_ = nullptr;
        holder_ = nullptr;
        SetModuleClock(nullptr);
    }
    SampleState State() { return static_cast<CSample*>(raw_.Get())->State(); }

    Testing::VirtualClock clock_;
    ComPtr<CAudioData> data_;
    ComPtr<CSampleHolder> holder_;
    ComPtr<_ISample> raw_;
    ComPtr<Platform::IStreamSample> sample_;
    ComPtr<CRecordingSink> sink_;
};

TEST_F(MspSampleTest, AnAttachedSampleIsSubmittedAndCompletedByItsConfirmation)
{
    // Not attached: busy; never updated: aborted.
    EXPECT_EQ(sample_->Update(Platform::SSUPDATE_ASYNC, nullptr, nullptr, 0), Platform::MS_E_BUSY);
    EXPECT_EQ(sample_->CompletionStatus(0, 0), Platform::E_ABORT);
    EXPECT_EQ(sample_->Update(Platform::SSUPDATE_CONTINUOUS, nullptr, nullptr, 0), Platform::MS_E_UPDATE_NOT_SUPPORTED);
    EXPECT_EQ(sample_->Update(0, nullptr, [](std::uintptr_t) {}, 0), Platform::MS_E_UPDATE_NOT_SUPPORTED);
    Platform::IMediaStream* stream = nullptr;
    EXPECT_EQ(sample_->GetMediaStream(nullptr), Platform::E_POINTER);
    EXPECT_EQ(sample_->GetMediaStream(&stream), Platform::S_OK);

    ASSERT_EQ(raw_->SetSink(sink_.Get()), Platform::S_OK);
    EXPECT_EQ(State(), SampleIdle);
    Platform::Sync::Event done;
    ASSERT_EQ(Platform::Sync::Event::Create(true, false, "", done), Platform::S_OK);
    ASSERT_EQ(sample_->Update(Platform::SSUPDATE_ASYNC, &done, nullptr, 0), Platform::S_OK);
    EXPECT_EQ(sink_->calls, std::vector<std::string>{"Submit"});
    EXPECT_EQ(sample_->CompletionStatus(0, 0), Platform::MS_S_PENDING);
    EXPECT_EQ(sample_->Update(Platform::SSUPDATE_ASYNC, nullptr, nullptr, 0), Platform::MS_E_BUSY);

    // The recorder wrote 6 bytes: that much is valid; the caller's event is set.
    ASSERT_EQ(raw_->Confirm(Platform::S_OK, 6), Platform::S_OK);
    EXPECT_EQ(State(), SampleCompleted);
    EXPECT_EQ(sample_->CompletionStatus(0, 0), Platform::S_OK);
    EXPECT_EQ(Platform::Sync::Wait(done, 0), Platform::Sync::WAIT_OBJECT_0);
    std::uint32_t actual = 0;
    ASSERT_EQ(raw_->GetInfo(nullptr, nullptr, &actual), Platform::S_OK);
    EXPECT_EQ(actual, 6u);
    EXPECT_EQ(raw_->Confirm(Platform::S_OK, 0), Platform::E_FAIL); // not pending

    // More than the buffer holds: the success becomes the length's refusal.
    ASSERT_EQ(sample_->Update(Platform::SSUPDATE_ASYNC, nullptr, nullptr, 0), Platform::S_OK);
    ASSERT_EQ(raw_->Confirm(Platform::S_OK, 9), Platform::S_OK);
    EXPECT_EQ(sample_->CompletionStatus(0, 0), Platform::E_INVALIDARG);

    // A stream that drains answers end of stream: the sample completes with it at once.
    sink_->submitResult = Platform::MS_S_ENDOFSTREAM;
    EXPECT_EQ(sample_->Update(Platform::SSUPDATE_ASYNC, nullptr, nullptr, 0), Platform::MS_S_ENDOFSTREAM);
    EXPECT_EQ(sample_->CompletionStatus(0, 0), Platform::MS_S_ENDOFSTREAM);
    EXPECT_EQ(State(), SampleCompleted);
}

TEST_F(MspSampleTest, WaitsRunOnTheModuleClockAndAnAbortTakesAQueuedSampleBack)
{
    ASSERT_EQ(raw_->SetSink(sink_.Get()), Platform::S_OK);
    // A synchronous update waits for its confirmation from another thread.
    auto updated = std::async(std::launch::async, [&] { return sample_->Update(0, nullptr, nullptr, 0); });
    ASSERT_TRUE(Testing::Eventually([&] { return State() == SamplePending; }));
    ASSERT_EQ(raw_->Confirm(Platform::S_FALSE, 2), Platform::S_OK);
    EXPECT_EQ(updated.get(), Platform::S_FALSE);

    // A bounded wait ends at its time on the module clock, still pending.
    ASSERT_EQ(sample_->Update(Platform::SSUPDATE_ASYNC, nullptr, nullptr, 0), Platform::S_OK);
    auto waited = std::async(std::launch::async, [&] { return sample_->CompletionStatus(Platform::COMPSTAT_WAIT, 500); });
    ASSERT_TRUE(clock_.waitForSleepers(1));
    clock_.advance(std::chrono::milliseconds(500));
    EXPECT_EQ(waited.get(), Platform::MS_S_PENDING);

    // Detached while pending it stays pending; the abort asks the sink to take it back.
    ASSERT_EQ(raw_->SetSink(nullptr), Platform::S_OK);
    EXPECT_EQ(State(), SamplePendingDetached);
    ASSERT_EQ(raw_->SetSink(sink_.Get()), Platform::S_OK);
    EXPECT_EQ(State(), SamplePending);
    EXPECT_EQ(sample_->CompletionStatus(Platform::COMPSTAT_ABORT | Platform::COMPSTAT_WAIT, 0xFFFFFFFFu), Platform::S_OK);
    EXPECT_EQ(sink_->calls, (std::vector<std::string>{"Submit", "Submit", "Remove"}));
    ASSERT_EQ(raw_->SetSink(nullptr), Platform::S_OK);
    EXPECT_EQ(State(), SampleDetached);
}

TEST_F(MspSampleTest, TheHolderHandsTheSampleOutOnlyWhileSomethingElseHoldsIt)
{
    ComPtr<_ISample> again;
    ASSERT_EQ(holder_->GetSample(again.Put()), Platform::S_OK);
    EXPECT_EQ(again.Get(), raw_.Get());
    again = nullptr;
    sample_ = nullptr;
    raw_ = nullptr; // the client's last reference
    EXPECT_EQ(holder_->GetSample(again.Put()), Platform::E_FAIL);
    EXPECT_EQ(holder_->GetSample(nullptr), Platform::E_POINTER);
}

// The stream side a terminal needs to start: the format is taken and the samples go to one
// sink.
class CBareStream final : public Platform::ComObject<CBareStream, _IStreamConnectionInit, _IStreamControl> {
public:
    HRESULT SetFormat(const Platform::WAVEFORMATEX*) override { return Platform::S_OK; }
    HRESULT Stop() override { return Platform::S_OK; }
    HRESULT Start() override { return Platform::S_OK; }
    HRESULT EndOfStream() override { return Platform::S_OK; }
    HRESULT IsActive(Platform::VARIANT_BOOL* active) override
    {
        *active = Platform::VARIANT_TRUE;
        return Platform::S_OK;
    }
    HRESULT GetSamplesSink(_ISamplesSink** sink) override
    {
        *sink = ComPtr<_ISamplesSink>(sink_).Detach();
        return Platform::S_OK;
    }

private:
    const ComPtr<_ISamplesSink> sink_ = ComPtr<_ISamplesSink>(CRecordingSink::Make().Get());
};

// A client lets its samples go while the stream starts and stops its terminal, which attaches
// and detaches every sample it still holds: a sample whose last reference is going is left
// alone (the sanitizer sees any touch of one already freed).
TEST(MspTerminalSamples, SamplesLetGoWhileTheTerminalStopsAreNotTouchedOnceGone)
{
    auto terminal = CSwitchboardTerminal::Make(CLSID_MediaStreamTerminal, Platform::Telephony::TAPIMEDIATYPE_AUDIO,
                                               Platform::Telephony::TD_CAPTURE);
    auto stream = CBareStream::Make();
    ASSERT_EQ(terminal->Connect(stream.Get()), Platform::S_OK);
    ASSERT_EQ(terminal->SetAllocateBuffers(false), Platform::S_OK);
    for (int round = 0; round < 2000; ++round) {
        std::vector<ComPtr<Platform::IStreamSample>> samples(16);
        for (auto& sample : samples) ASSERT_EQ(terminal->AllocateSample(0, sample.Put()), Platform::S_OK);
        ASSERT_EQ(terminal->Start(stream.Get()), Platform::S_OK);
        std::atomic<bool> done{false};
        std::thread client([&] {
            for (auto& sample : samples) {
                sample = nullptr;
                std::this_thread::yield();
            }
            done = true;
        });
        // Each stop detaches and each start attaches every sample the terminal still holds.
        while (!done.load()) {
            ASSERT_EQ(terminal->Stop(), Platform::S_OK);
            ASSERT_EQ(terminal->Start(stream.Get()), Platform::S_OK);
        }
        client.join();
        ASSERT_EQ(terminal->Stop(), Platform::S_OK);
    }
    EXPECT_EQ(terminal->Disconnect(), Platform::S_OK);
}

} // namespace
} // namespace KELvo::Msp::Tests
