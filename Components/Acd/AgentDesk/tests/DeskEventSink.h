// A desktop's event sink for the facade objects' cases: it answers one event dispinterface,
// writes down every event it is called with (DISPID and arguments in declaration order),
// and answers each call with the result the case cued (busy, disconnected), S_OK once the
// cues run out.
#pragma once
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Testing/Wait.h"

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace KELvo::Acd::Desk::Tests {

// Records the events a connection point delivers, so that a case can script the answers and check
// the calls afterwards. The delivering thread comes in through Invoke, which first waits at the
// gate if one is set, then picks an answer, and stores the event if that answer is S_OK. The
// case's thread sets cues and reads copies of the records, and one mutex guards all of that state.
// The `received` counter lets a case wait for deliveries before it reads.
struct ReceivedEvent {
    Platform::DISPID id = 0;
    std::vector<Platform::Variant> args;
};

class CDeskEventSink final : public Platform::ComObject<CDeskEventSink, Platform::IDispatch> {
public:
    explicit CDeskEventSink(const Platform::IID& events) : events_(events) {}

    void CueAnswers(std::initializer_list<Platform::HRESULT> answers)
    {
        std::lock_guard g(lock_);
        answers_.insert(answers_.end(), answers);
    }
    // Every later call answers this until the case says otherwise.
    void AnswerAlways(Platform::HRESULT hr)
    {
        std::lock_guard g(lock_);
        always_ = hr;
    }
    void HoldAt(Testing::Gate* gate)
    {
        std::lock_guard g(lock_);
        gate_ = gate;
    }

    Platform::HRESULT GetTypeInfoCount(Platform::UINT*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT GetTypeInfo(Platform::UINT, Platform::LCID, Platform::ITypeInfo**) override
    {
        return Platform::E_NOTIMPL;
    }
    Platform::HRESULT GetIDsOfNames(Platform::REFIID, const char16_t* const*, Platform::UINT, Platform::LCID,
                                    Platform::DISPID*) override
    {
        return Platform::E_NOTIMPL;
    }
    Platform::HRESULT Invoke(Platform::DISPID id, Platform::REFIID, Platform::LCID lcid, Platform::WORD,
                             Platform::DISPPARAMS* params, Platform::Variant*, Platform::EXCEPINFO*,
                             Platform::UINT*) override
    {
        // The gate pointer is copied under the lock but waited on outside it; waiting inside would
        // block HoldAt, the cue methods and the readers for as long as the call is held. The gate
        // must outlive a call held at it.
        Testing::Gate* gate;
        {
            std::lock_guard g(lock_);
            gate = gate_;
        }
        if (gate) gate->Wait();
        std::lock_guard g(lock_);
        ++calls_;
        lcids_.push_back(lcid);
        // A cue goes before the standing answer. With two busy cues and always_ at S_OK, calls one
        // and two are refused and the third is recorded.
        Platform::HRESULT answer = always_;
        if (!answers_.empty()) {
            answer = answers_.front();
            answers_.pop_front();
        }
        if (answer == Platform::S_OK) {
            ReceivedEvent e;
            e.id = id;
            // DISPPARAMS holds arguments last first, so the walk runs down from cArgs: for (a, b)
            // the array is {b, a}, and i = 2 stores a, then i = 1 stores b. Null params give an
            // event without arguments.
            for (Platform::UINT i = params ? params->cArgs : 0; i > 0; --i) e.args.push_back(params->rgvarg[i - 1]);
            received_.push_back(std::move(e));
            // Counted after the event is stored, so a case woken at n finds n events in
            // Received().
            received.Add();
        }
        return answer;
    }

    std::vector<ReceivedEvent> Received()
    {
        std::lock_guard g(lock_);
        return received_;
    }
    int Calls()
    {
        std::lock_guard g(lock_);
        return calls_;
    }
    std::vector<Platform::LCID> Locales()
    {
        std::lock_guard g(lock_);
        return lcids_;
    }

    Testing::Counter received; // events taken with S_OK

protected:
    Platform::HRESULT QueryMore(Platform::REFIID riid, void** ppv) override
    {
        // The accepted interface is chosen per sink, so a case can make one that a connection
        // point must refuse.
        if (riid != events_) return Platform::E_NOINTERFACE;
        AddRef();
        *ppv = static_cast<Platform::IDispatch*>(this);
        return Platform::S_OK;
    }

private:
    Platform::IID events_;
    std::mutex lock_;
    std::deque<Platform::HRESULT> answers_;
    Platform::HRESULT always_ = Platform::S_OK;
    Testing::Gate* gate_ = nullptr;
    int calls_ = 0;
    std::vector<Platform::LCID> lcids_;
    std::vector<ReceivedEvent> received_;
};

} // namespace KELvo::Acd::Desk::Tests
