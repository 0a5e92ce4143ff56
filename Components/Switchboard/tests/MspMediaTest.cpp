// Media through a stream of the media stream provider over the engine's call and the
// software provider's own player: what a client writes into a capture terminal is played
// as written, between CALL_STREAM_ACTIVE and CALL_STREAM_INACTIVE; a render terminal's
// samples carry what the provider's recorder records; a format the player refuses fails
// the terminal's start; a buffer the player keeps ends the stop at its bound.
#include "Components/Switchboard/Switchboard_MSP/Stream.h"
#include "Components/Switchboard/Switchboard_MSP/Terminal.h"
#include "Components/Switchboard/tests/EngineMediaTest.h"
#include "Components/Switchboard/tests/MspTestSamples.h"

#include <cstring>
#include <utility>

namespace Testing::Media {
namespace {

using KELvo::Msp::CSwitchboardStream;
using KELvo::Msp::CSwitchboardTerminal;
using KELvo::Msp::Tests::CEvents;
using KELvo::Msp::Tests::Journal;

// A stream of one direction on a new engine call, its events in a journal, and a terminal
// of the same direction, not yet selected.
class MspMediaTest : public CallMediaTest {
protected:
    void OpenStream(Platform::Telephony::TERMINAL_DIRECTION direction)
    {
        ComPtr<ISwitchboardCall> call;
        ASSERT_EQ(NewCall()->QueryInterface(ISwitchboardCall::iid, call.PutVoid()), Platform::S_OK);
        stream = CSwitchboardStream::Make();
        const Bstr name(direction == KELvo::Msp::TD_CAPTURE ? u"Kelvo Switchboard MSP Capturing Stream"
                                                              : u"Kelvo Switchboard MSP Rendering Stream");
        ASSERT_EQ(stream->Initialize(call.Get(), name, events.Get(), direction), Platform::S_OK);
        terminal = CSwitchboardTerminal::Make(KELvo::Msp::CLSID_MediaStreamTerminal,
                                              Platform::Telephony::TAPIMEDIATYPE_AUDIO, direction);
    }

    // True once the journal holds at least `count` lines.
    bool EventsArrive(std::size_t count = 1)
    {
        return Testing::Eventually([&] {
            std::lock_guard g(journal->lock);
            return journal->lines.size() >= count;
        });
    }

    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    ComPtr<CEvents> events = CEvents::Make(journal);
    ComPtr<CSwitchboardStream> stream;
    ComPtr<CSwitchboardTerminal> terminal;
};

TEST_F(MspMediaTest, PcmWrittenIntoACaptureTerminalIsPlayedByTheProvidersPlayerAsWritten)
{
    ASSERT_NO_FATAL_FAILURE(OpenStream(KELvo::Msp::TD_CAPTURE));
    ASSERT_EQ(terminal->SetBufferSize(160), Platform::S_OK);
    ASSERT_EQ(stream->SelectTerminal(terminal.Get()), Platform::S_OK);
    Run(1); // the provider's answer to the stream's selection
    ASSERT_TRUE(EventsArrive());
    EXPECT_EQ(journal->Take(), Lines{"Event 4 3 00000000"});
    // A monitoring tool in a process of its own sees the running capture stream.
    using KELvo::Msp::MspCounter;
    using KELvo::Msp::Tests::ReadMspCounterElsewhere;
    EXPECT_EQ(ReadMspCounterElsewhere(MspCounter::CaptureRunning), 1);

    std::vector<std::uint8_t> written;
    ComPtr<Platform::IStreamSample> sample;
    ASSERT_EQ(terminal->AllocateSample(0, sample.Put()), Platform::S_OK);
    ComPtr<Platform::IMemoryData> memory;
    ASSERT_EQ(sample->QueryInterface(Platform::IMemoryData::iid, memory.PutVoid()), Platform::S_OK);
    for (int round = 0; round < 3; ++round) {
        std::uint8_t* buffer = nullptr;
        ASSERT_EQ(memory->GetInfo(nullptr, &buffer, nullptr), Platform::S_OK);
        const std::uint32_t valid = 100 + 20 * round;
        for (std::uint32_t i = 0; i < valid; ++i) buffer[i] = static_cast<std::uint8_t>(i * 7 + round);
        written.insert(written.end(), buffer, buffer + valid);
        ASSERT_EQ(memory->SetActual(valid), Platform::S_OK);
        // Without SSUPDATE_ASYNC it returns once the player reported the buffer.
        ASSERT_EQ(sample->Update(0, nullptr, nullptr, 0), Platform::S_OK);
    }

    ASSERT_EQ(stream->StopStream(), Platform::S_OK);
    ASSERT_TRUE(EventsArrive());
    EXPECT_EQ(journal->Take(), Lines{"Event 5 3 00000000"});
    EXPECT_EQ(ReadMspCounterElsewhere(MspCounter::CaptureRunning), 0);
    std::vector<std::uint8_t> played;
    for (ULONG resource = 1; resource <= 8 && played.empty(); ++resource) control_->PlayedAudio(resource, &played);
    EXPECT_EQ(played, written);

    ASSERT_EQ(stream->UnselectTerminal(terminal.Get()), Platform::S_OK);
    ASSERT_EQ(stream->Shutdown(), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return stream->State() == KELvo::Msp::ActShutDown; }));
}

TEST_F(MspMediaTest, ARenderTerminalsSamplesCarryTheProvidersRecorderSignal)
{
    const std::vector<std::uint8_t> signal = {1, 2, 3, 4, 5, 6, 7};
    for (ULONG resource = 1; resource <= 8; ++resource) control_->SetRecorderSignal(resource, signal);
    ASSERT_NO_FATAL_FAILURE(OpenStream(KELvo::Msp::TD_RENDER));
    ASSERT_EQ(terminal->SetBufferSize(20), Platform::S_OK);
    ComPtr<Platform::IStreamSample> sample;
    ASSERT_EQ(terminal->AllocateSample(0, sample.Put()), Platform::S_OK);
    ASSERT_EQ(stream->SelectTerminal(terminal.Get()), Platform::S_OK);
    Run(1);
    ASSERT_TRUE(EventsArrive());
    EXPECT_EQ(journal->Take(), Lines{"Event 4 3 00000000"});

    // A whole buffer is offered; what the recorder wrote becomes the sample's valid bytes.
    ASSERT_EQ(sample->Update(0, nullptr, nullptr, 0), Platform::S_OK);
    ComPtr<Platform::IMemoryData> memory;
    ASSERT_EQ(sample->QueryInterface(Platform::IMemoryData::iid, memory.PutVoid()), Platform::S_OK);
    std::uint32_t length = 0, valid = 0;
    std::uint8_t* buffer = nullptr;
    ASSERT_EQ(memory->GetInfo(&length, &buffer, &valid), Platform::S_OK);
    ASSERT_EQ(valid, 20u);
    for (std::uint32_t i = 0; i < valid; ++i) EXPECT_EQ(buffer[i], signal[i % signal.size()]) << i;

    ASSERT_EQ(stream->Shutdown(), Platform::S_OK);
    ASSERT_TRUE(EventsArrive());
    EXPECT_EQ(journal->Take(), Lines{"Event 5 3 00000000"});
    // The terminal and the stream hold each other until the terminal is unselected, which
    // a shut-down stream still does.
    EXPECT_EQ(stream->UnselectTerminal(terminal.Get()), Platform::S_OK);
    Platform::Telephony::TERMINAL_STATE state = Platform::Telephony::TS_INUSE;
    ASSERT_EQ(terminal->get_State(&state), Platform::S_OK);
    EXPECT_EQ(state, Platform::Telephony::TS_NOTINUSE);
}

TEST_F(MspMediaTest, APausedStreamOpensItsPathWhenTheResourceComesAndTheEndOfStreamDrainsThePlayer)
{
    ASSERT_NO_FATAL_FAILURE(OpenStream(KELvo::Msp::TD_CAPTURE));
    ASSERT_EQ(terminal->SetBufferSize(80), Platform::S_OK);
    ComPtr<Platform::IStreamSample> sample;
    ASSERT_EQ(terminal->AllocateSample(0, sample.Put()), Platform::S_OK);
    // Paused before any resource: the player arrives and the path opens, but the sample waits.
    ASSERT_EQ(stream->SelectTerminal(terminal.Get()), Platform::S_OK);
    ASSERT_EQ(stream->PauseStream(), Platform::S_OK);
    Run(1);
    ASSERT_TRUE(EventsArrive());
    EXPECT_EQ(journal->Take(), Lines{"Event 4 3 00000000"});
    EXPECT_EQ(stream->State(), KELvo::Msp::ActPaused);
    ComPtr<Platform::IMemoryData> memory;
    ASSERT_EQ(sample->QueryInterface(Platform::IMemoryData::iid, memory.PutVoid()), Platform::S_OK);
    std::uint8_t* buffer = nullptr;
    ASSERT_EQ(memory->GetInfo(nullptr, &buffer, nullptr), Platform::S_OK);
    for (std::uint32_t i = 0; i < 80; ++i) buffer[i] = static_cast<std::uint8_t>(255 - i);
    const std::vector<std::uint8_t> written(buffer, buffer + 80);
    ASSERT_EQ(memory->SetActual(80), Platform::S_OK);
    ASSERT_EQ(sample->Update(Platform::SSUPDATE_ASYNC, nullptr, nullptr, 0), Platform::S_OK); // queued
    EXPECT_EQ(sample->CompletionStatus(0, 0), Platform::MS_S_PENDING);

    // Started: the queued sample is played; the end of the stream drains the player and its
    // report stops the stream.
    ASSERT_EQ(stream->StartStream(), Platform::S_OK);
    EXPECT_EQ(sample->CompletionStatus(Platform::COMPSTAT_WAIT, 0xFFFFFFFF), Platform::S_OK);
    ASSERT_EQ(terminal->SendEndOfStream(0), Platform::S_OK);
    ASSERT_TRUE(EventsArrive());
    EXPECT_EQ(journal->Take(), Lines{"Event 5 3 00000000"});
    EXPECT_EQ(stream->State(), KELvo::Msp::ActStopped);
    std::vector<std::uint8_t> played;
    for (ULONG resource = 1; resource <= 8 && played.empty(); ++resource) control_->PlayedAudio(resource, &played);
    EXPECT_EQ(played, written);

    ASSERT_EQ(stream->UnselectTerminal(terminal.Get()), Platform::S_OK);
    ASSERT_EQ(stream->Shutdown(), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return stream->State() == KELvo::Msp::ActShutDown; }));
}

TEST_F(MspMediaTest, ASelectionTheEngineCannotServeIsReportedAsAStreamFailure)
{
    // The provider's one recorder goes to a first call's render stream.
    ASSERT_NO_FATAL_FAILURE(OpenStream(KELvo::Msp::TD_RENDER));
    ASSERT_EQ(stream->SelectTerminal(terminal.Get()), Platform::S_OK);
    Run(1);
    ASSERT_TRUE(EventsArrive());
    EXPECT_EQ(journal->Take(), Lines{"Event 4 3 00000000"});
    auto first = std::exchange(stream, nullptr);
    auto firstTerminal = std::exchange(terminal, nullptr);

    // A second call's render stream gets none: CALL_STREAM_FAIL with E_FAIL and cause 2, and
    // it waits, pending, until the client stops it.
    ASSERT_NO_FATAL_FAILURE(OpenStream(KELvo::Msp::TD_RENDER));
    ASSERT_EQ(stream->SelectTerminal(terminal.Get()), Platform::S_OK);
    Run(1);
    ASSERT_TRUE(EventsArrive());
    EXPECT_EQ(journal->Take(), Lines{"Event 1 2 80004005"});
    EXPECT_EQ(stream->State(), KELvo::Msp::ActStartPending);

    for (const auto& pair : {std::pair{stream, terminal}, std::pair{first, firstTerminal}}) {
        const ComPtr<CSwitchboardStream>& each = pair.first;
        ASSERT_EQ(each->UnselectTerminal(pair.second.Get()), Platform::S_OK);
        ASSERT_EQ(each->Shutdown(), Platform::S_OK);
        ASSERT_TRUE(Testing::Eventually([&] { return each->State() == KELvo::Msp::ActShutDown; }));
    }
}

TEST_F(MspMediaTest, AFormatThePlayerRefusesFailsTheTerminalsStartInOrder)
{
    constexpr HRESULT kRefused = static_cast<HRESULT>(0x80040777);
    ISoftwareProviderControl::FilterBehaviour refuse;
    refuse.format = kRefused;
    for (ULONG resource = 1; resource <= 8; ++resource) control_->SetFilterBehaviour(resource, refuse);
    ASSERT_NO_FATAL_FAILURE(OpenStream(KELvo::Msp::TD_CAPTURE));
    ASSERT_EQ(stream->SelectTerminal(terminal.Get()), Platform::S_OK);
    Run(1);
    ASSERT_TRUE(EventsArrive(3));
    EXPECT_EQ(journal->Take(), (Lines{"Event 5 3 00000000", "Event 2 2 80040777 terminal", "Event 1 2 80040777"}));
    EXPECT_EQ(stream->State(), KELvo::Msp::ActStartPending);

    ASSERT_EQ(stream->UnselectTerminal(terminal.Get()), Platform::S_OK);
    ASSERT_EQ(stream->Shutdown(), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return stream->State() == KELvo::Msp::ActShutDown; }));
}

TEST_F(MspMediaTest, AStopEndsAtTheBoundWhenThePlayerWithholdsABuffer)
{
    ASSERT_NO_FATAL_FAILURE(OpenStream(KELvo::Msp::TD_CAPTURE));
    ComPtr<Platform::IStreamSample> sample;
    ASSERT_EQ(terminal->AllocateSample(0, sample.Put()), Platform::S_OK);
    ASSERT_EQ(stream->SelectTerminal(terminal.Get()), Platform::S_OK);
    Run(1);
    ASSERT_TRUE(EventsArrive());
    EXPECT_EQ(journal->Take(), Lines{"Event 4 3 00000000"});

    // The player keeps the buffer: the stop waits for it on the module clock, at most its bound,
    // and then ends the sample with E_ABORT.
    ISoftwareProviderControl::FilterBehaviour withhold;
    withhold.withhold = true;
    for (ULONG resource = 1; resource <= 8; ++resource) control_->SetFilterBehaviour(resource, withhold);
    ComPtr<Platform::IMemoryData> memory;
    ASSERT_EQ(sample->QueryInterface(Platform::IMemoryData::iid, memory.PutVoid()), Platform::S_OK);
    ASSERT_EQ(memory->SetActual(10), Platform::S_OK);
    ASSERT_EQ(sample->Update(Platform::SSUPDATE_ASYNC, nullptr, nullptr, 0), Platform::S_OK);
    ASSERT_EQ(stream->StopStream(), Platform::S_OK);
    EXPECT_EQ(sample->CompletionStatus(0, 0), Platform::MS_S_PENDING);
    ASSERT_TRUE(Testing::Eventually([&] {
        clock_.advance(std::chrono::seconds(1));
        std::lock_guard g(journal->lock);
        return !journal->lines.empty();
    }));
    EXPECT_EQ(journal->Take(), Lines{"Event 5 3 00000000"});
    EXPECT_EQ(sample->CompletionStatus(0, 0), Platform::E_ABORT);

    for (ULONG resource = 1; resource <= 8; ++resource) control_->SetFilterBehaviour(resource, {});
    ASSERT_EQ(stream->UnselectTerminal(terminal.Get()), Platform::S_OK);
    ASSERT_EQ(stream->Shutdown(), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return stream->State() == KELvo::Msp::ActShutDown; }));
}

} // namespace
} // namespace Testing::Media
