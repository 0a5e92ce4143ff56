// The desktop client access server as the client-access module meets it, until that
// server is built: it makes managers in process, connects a desktop client under a caller's
// peer token, and plays the client's sink, which writes down every notification as a text
// ("OnLineAdded L1 'Line one' 1 0x0 kind 4") and answers each with the next result the test
// queued (S_OK once they run out), so a test can have the desktop busy or gone on cue.
#pragma once
#include "Components/CallAssistant/LineGate/LineGateManager.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Platform/Com/Object.h"
#include "Testing/Wait.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

namespace Testing {

class CDesktopSink final
    : public Platform::ComObject<CDesktopSink, KELvo::ISwitchboardClientLinesSink, KELvo::ISwitchboardClientCallSink,
                                 KELvo::ISwitchboardClientUserSink> {
public:
    using Clock = std::chrono::steady_clock;

    // Results of the next calls, in order.
    void Answer(std::vector<Platform::HRESULT> results)
    {
        std::lock_guard g(m_);
        for (auto hr : results) answers_.push_back(hr);
    }
    // Every call made, answered or not, with the module clock's reading supplied by the test.
    std::vector<std::string> Calls() const
    {
        std::lock_guard g(m_);
        return calls_;
    }
    // Waits until n calls arrived (or the patience ran out) and gives them all.
    std::vector<std::string> Wait(std::size_t n, std::chrono::milliseconds patience = kPatience)
    {
        std::unique_lock g(m_);
        cv_.wait_for(g, patience, [&] { return calls_.size() >= n; });
        return calls_;
    }
    // Runs on each call before it is answered (for a test that reads its clock).
    void OnCall(std::function<void(const std::string&)> hook)
    {
        std::lock_guard g(m_);
        hook_ = std::move(hook);
    }

    Platform::HRESULT OnLineAdded(const Platform::Bstr& id, const KELvo::ClientLineInfo* info) override
    {
        char props[32];
        std::snprintf(props, sizeof props, "%#x", static_cast<unsigned>(info ? info->lineProperties : 0));
        return Record("OnLineAdded " + id.Utf8() + " '" + (info ? info->lineDisplayName.Utf8() : "") + "' " +
                      (info ? info->DialableAddress.Utf8() : "") + " " + props + " kind " +
                      std::to_string(info ? info->lineKind : -1));
    }
    Platform::HRESULT OnLineRemoved(const Platform::Bstr& id) override { return Record("OnLineRemoved " + id.Utf8()); }
    Platform::HRESULT OnAllLinesRemoved() override { return Record("OnAllLinesRemoved"); }
    Platform::HRESULT OnDoNotDisturbChanged(Platform::VARIANT_BOOL dnd) override
    {
        return Record(std::string("OnDoNotDisturbChanged ") + (dnd ? "true" : "false"));
    }
    Platform::HRESULT OnCallAdded(const Platform::Bstr& id) override { return Record("OnCallAdded " + id.Utf8()); }
    Platform::HRESULT OnCallRemoved(const Platform::Bstr& id) override { return Record("OnCallRemoved " + id.Utf8()); }
    Platform::HRESULT OnAllCallsRemoved() override { return Record("OnAllCallsRemoved"); }
    Platform::HRESULT OnPartyAdded(const Platform::Bstr& call, const KELvo::ClientPartyInfo* party) override
    {
        return Record("OnPartyAdded " + call.Utf8() + " " + PartyText(party), party);
    }
    Platform::HRESULT OnPartyRemoved(const Platform::Bstr& call, const Platform::Bstr& party) override
    {
        return Record("OnPartyRemoved " + call.Utf8() + " " + party.Utf8());
    }
    Platform::HRESULT OnAllPartiesRemoved(const Platform::Bstr& call) override
    {
        return Record("OnAllPartiesRemoved " + call.Utf8());
    }
    Platform::HRESULT OnPartyInfoChanged(const Platform::Bstr& call, const KELvo::ClientPartyInfo* party) override
    {
        return Record("OnPartyInfoChanged " + call.Utf8() + " " + PartyText(party), party);
    }
    // "OnUserInfoChanged U-BOB busy 1 dnd 0 ringing 0 line 1"
    Platform::HRESULT OnUserInfoChanged(const Platform::Bstr& user, const KELvo::LineGateUserInfo* info) override
    {
        auto flag = [](Platform::VARIANT_BOOL v) { return v == Platform::VARIANT_TRUE ? "1" : v ? "?" : "0"; };
        std::string text = "OnUserInfoChanged " + user.Utf8();
        if (info)
            text += std::string(" busy ") + flag(info->isBusy) + " dnd " + flag(info->isDND) + " ringing " +
                    flag(info->isRinging) + " line " + flag(info->haveLine);
        return Record(std::move(text));
    }
    // The party records of OnPartyAdded and OnPartyInfoChanged, in the order they came.
    std::vector<KELvo::ClientPartyInfo> Parties() const
    {
        std::lock_guard g(m_);
        return parties_;
    }

private:
    // "<party> line <line> props <callProperties> state <state> muted <0|1>"
    static std::string PartyText(const KELvo::ClientPartyInfo* party)
    {
        if (!party) return "";
        char state[16];
        std::snprintf(state, sizeof state, "%#x", static_cast<unsigned>(party->state));
        return party->partyID.Utf8() + " line " + party->lineID.Utf8() + " props " +
               std::to_string(party->callProperties) + " state " + state + " muted " + (party->muted ? "1" : "0");
    }
    Platform::HRESULT Record(std::string text, const KELvo::ClientPartyInfo* party)
    {
        if (party) {
            std::lock_guard g(m_);
            parties_.push_back(*party);
        }
        return Record(std::move(text));
    }
    Platform::HRESULT Record(std::string text)
    {
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard g(m_);
            hook = hook_;
        }
        if (hook) hook(text);
        std::lock_guard g(m_);
        calls_.push_back(std::move(text));
        cv_.notify_all();
        if (answers_.empty()) return Platform::S_OK;
        Platform::HRESULT hr = answers_.front();
        answers_.pop_front();
        return hr;
    }

    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> calls_;
    std::vector<KELvo::ClientPartyInfo> parties_;
    std::deque<Platform::HRESULT> answers_;
    std::function<void(const std::string&)> hook_;
};

// A sink object that answers only the lines sink: a client missing the other two.
class CPartialDesktopSink final
    : public Platform::ComObject<CPartialDesktopSink, KELvo::ISwitchboardClientLinesSink> {
public:
    Platform::HRESULT OnLineAdded(const Platform::Bstr&, const KELvo::ClientLineInfo*) override { return Platform::S_OK; }
    Platform::HRESULT OnLineRemoved(const Platform::Bstr&) override { return Platform::S_OK; }
    Platform::HRESULT OnAllLinesRemoved() override { return Platform::S_OK; }
};

// The server side: a manager of its own and Connect under the caller's token (none: the
// process itself).
class DeskGateStandIn {
public:
    DeskGateStandIn() : manager_(KELvo::LineGate::CLineGateManager::Make()) {}

    KELvo::ILineGateManager& Manager() { return *manager_; }

    Platform::HRESULT Connect(const char16_t* user, Platform::IUnknown* sink, Platform::ComPtr<KELvo::ILineGate>* client,
                              const Platform::Security::Token* caller = nullptr, std::uint32_t versionMS = 0x00030000,
                              std::uint32_t versionLS = 0)
    {
        std::optional<KELvo::Security::CPeerTokenScope> scope;
        if (caller) scope.emplace(*caller);
        *client = nullptr;
        return manager_->Connect(Platform::Bstr(user), Platform::Bstr(u"DESK-7"), versionMS, versionLS, sink,
                                 client->Put());
    }

private:
    Platform::ComPtr<KELvo::LineGate::CLineGateManager> manager_;
};

} // namespace Testing
