// The fixture of the internal line's cases: a scenario with internal lines on the software
// provider's phone stations, a virtual caller line, and assistant lines whose services answer
// (the dial assistant collects digits and transfers). The test drives the handsets through
// the provider's station events and waits until the lines have handled them.
#pragma once
#include "Components/Switchboard/Engine/EngineCounters.h"
#include "Components/Switchboard/tests/EngineQueueGate.h"
#include "Testing/SwitchboardScenario/SourceLineService.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace Testing::Internal {

using KELvo::CInternalLine;
using KELvo::CVirtualLine;
using KELvo::EngineCounter;
using Platform::ComPtr;

// Ringing lines, off-hook lines, off-hook events, hook flashes: the phone lines' counters,
// at byte offsets 64, 68, 72 and 76 of the engine's block.
using PhoneCounters = std::array<std::int32_t, 4>;

inline PhoneCounters ReadPhoneCounters()
{
    return {KELvo::ReadCounter(EngineCounter::RingingPhoneLines), KELvo::ReadCounter(EngineCounter::OffHookPhoneLines),
            KELvo::ReadCounter(EngineCounter::OffHookEvents), KELvo::ReadCounter(EngineCounter::HookFlashes)};
}

// The creations, state changes and deletions among a line's private events, the operations
// masks left out: the calls' story as a subscriber hears it.
inline std::vector<std::string> CallStory(const std::vector<std::string>& events)
{
    std::vector<std::string> story;
    for (const auto& e : events) {
        if (e.rfind("OnCallStateChanged ", 0) == 0)
            story.push_back(e.substr(0, e.rfind(' ')));
        else if (e.rfind("OnCallCreated ", 0) == 0 || e.rfind("OnCallDeleted ", 0) == 0 ||
                 e.rfind("OnRingModeChanged ", 0) == 0 || e.rfind("OnIsBusyChanged ", 0) == 0)
            story.push_back(e);
    }
    return story;
}

class InternalLineFixture : public TempStateRootTest {
protected:
    void SetUp() override
    {
        TempStateRootTest::SetUp();
        scenario_ = std::make_unique<SwitchboardScenario>();
        AddLines();
        scenario_->Load();
        for (auto& [line, service] : assistants_) service->Subscribe(line.Get());
    }
    void TearDown() override
    {
        // Every handset goes down first, so each case ends with idle phones before the
        // virtual PBX unloads.
        for (int round = 0; round < 2; ++round) {
            for (auto& phone : phones_)
                if (phone->Hook() == KELvo::HookState::OffHook) Hook(phone.Get(), false);
            SettleAll();
        }
        for (auto& [line, service] : assistants_) service->Unsubscribe();
        for (auto& [line, standIn] : standIns_) standIn->Unsubscribe();
        assistants_.clear();
        standIns_.clear();
        phones_.clear();
        scenario_.reset();
        TempStateRootTest::TearDown();
    }

    // The lines of the case; the default: phone 101, caller 301 and the dial assistant 800.
    virtual void AddLines()
    {
        phone_ = AddPhone(u"Phone101", u"101");
        caller_ = scenario_->AddLine(u"Caller", u"301");
        dialAssistant_ = AddAssistant(u"DialAssistant", u"800", CSourceLineService::Mode::Dial);
    }

    ComPtr<CInternalLine> AddPhone(std::u16string name, std::u16string address, const InternalLineSettings& settings = {})
    {
        ComPtr<CInternalLine> phone = scenario_->AddInternalLine(std::move(name), std::move(address), settings);
        phones_.push_back(phone);
        return phone;
    }

    ComPtr<CSourceLineService> AddAssistant(std::u16string name, std::u16string address, CSourceLineService::Mode mode)
    {
        ComPtr<CVirtualLine> line = scenario_->AddLine(std::move(name), std::move(address));
        ComPtr<CSourceLineService> service = CSourceLineService::Make();
        service->SetMode(mode);
        assistants_.emplace_back(line, service);
        return service;
    }

    // A subscriber of the line, recording its events from now on.
    ComPtr<CServiceStandIn> Listen(KELvo::ISwitchboardPrivateLine* line)
    {
        ComPtr<CServiceStandIn> standIn = CServiceStandIn::Make();
        standIn->Subscribe(line);
        standIns_.emplace_back(ComPtr<KELvo::ISwitchboardPrivateLine>(line), standIn);
        return standIn;
    }

    // Every event raised so far has reached the line and the work it queued (and what that
    // work queued in turn) has run.
    void Settle(KELvo::CLineBase* line)
    {
        ASSERT_TRUE(scenario_->ProviderControl().WaitForEvents());
        ASSERT_TRUE(DrainQueue(line->WorkQueue()));
    }

    // Settle for every line of the case, twice over with the provider's events between, so
    // that what one line's work asked of the provider and another line has come back.
    void SettleAll()
    {
        for (int round = 0; round < 2; ++round) {
            for (auto& [line, service] : assistants_) Settle(line.Get());
            for (auto& [line, standIn] : standIns_)
                if (auto* base = dynamic_cast<KELvo::CLineBase*>(line.Get())) Settle(base);
            for (auto& phone : phones_) Settle(phone.Get());
        }
    }

    void Hook(CInternalLine* line, bool offHook)
    {
        ASSERT_EQ(scenario_->ProviderControl().RaiseHookState(scenario_->StationOf(line), offHook), Platform::S_OK);
        Settle(line);
    }
    void Flash(CInternalLine* line)
    {
        ASSERT_EQ(scenario_->ProviderControl().RaiseHookFlash(scenario_->StationOf(line)), Platform::S_OK);
        Settle(line);
    }

    // The provider's requests after the first `from`.
    std::vector<std::string> RequestsSince(std::size_t from, const std::string& prefix = "Ring ")
    {
        std::vector<std::string> all = scenario_->ProviderControl().Requests(), picked;
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].rfind(prefix, 0) == 0) picked.push_back(all[i]);
        return picked;
    }
    std::size_t RequestCount() { return scenario_->ProviderControl().Requests().size(); }

    std::unique_ptr<SwitchboardScenario> scenario_;
    ComPtr<CInternalLine> phone_;
    ComPtr<CVirtualLine> caller_;
    ComPtr<CSourceLineService> dialAssistant_;
    std::vector<ComPtr<CInternalLine>> phones_;
    std::vector<std::pair<ComPtr<CVirtualLine>, ComPtr<CSourceLineService>>> assistants_;
    std::vector<std::pair<ComPtr<KELvo::ISwitchboardPrivateLine>, ComPtr<CServiceStandIn>>> standIns_;
};

} // namespace Testing::Internal
