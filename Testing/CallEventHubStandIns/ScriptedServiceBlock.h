// A service block for the telephony event handler's sessions whose Run follows a script: a
// table of steps done in order on the session's telephony context, each noted as a text, so
// that a case compares what the block saw with a table of its own.
//
//   auto block = Testing::CScriptedServiceBlock::Make(std::vector<Testing::ServiceStep>{
//       {Testing::ServiceStep::Answer}, {Testing::ServiceStep::Digits, "", 2},
//       {Testing::ServiceStep::Protect}, {Testing::ServiceStep::Return}});
//   ... block->Runs()[0] == {"state 4", "answer 0x00000000", "connected", "digits 12", "protect", "return 0x00000000"}
//
// Every run of the block goes through the same script; the notes of each run are kept apart.
#pragma once
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Switchboard/CallEventHub/ClassCaches.h"
#include "Components/Switchboard/CallEventHub/KELvoTAPIContext.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Expando.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/Variant.h"
#include "Testing/CallEventHubStandIns/CallEventHubStandIns.h"
#include "Testing/Wait.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Testing {

struct ServiceStep {
    enum Kind {
        Answer,    // answers the call and waits until it is connected: "answer 0x…", then "connected"
        Digits,    // waits for `count` digits of the buffer: "digits 123" (or "digits 1 of 3" on time-out)
        Play,      // plays `argument` (a file name) and waits for its finish event: "play 0x…", "played";
                   // with `count` (the prompt's length in ms) it plays without one, and Play itself
                   // returns when done: "play 0x…", then "returned after the prompt" (or "returned early")
        Record,    // records into `argument` for `count` seconds and waits for its end: "record 0x…", "recorded"
        StartPlay,   // plays `argument` with a finish event and goes on at once: "play 0x…"
        StartRecord, // records into `argument` for `count` seconds with a finish event and goes on at
                     // once: "record 0x…"
        Hold,      // holds the call: "hold 0x…"
        PlaceCall, // places a call to `argument` from the session's line: "place call 0x…" (" placed")
        Protect,   // sets "TAPICallProtection": "protect"
        WaitStop,  // waits for the session's stop event: "stopped" or "not stopped"
        Gate,      // waits until the case calls OpenGate (AtGate tells it is there): "gate" or "gate shut"
        SaveDigits, // saves the digit buffer into the call's data until it holds `count` digits: "saved 123"
        RunSession, // asks the line for another session on this call with this block:
                    // "run session 0x…", then "context kept" or "context replaced"
        SetData,   // sets the call's data to `argument`: "data 0x…"
        Buffer,    // takes every digit buffered now: "buffer 123" or "buffer empty"
        Suspended, // waits until the context says the session is suspended (at most `count` ms, 20 s
                   // when 0): "suspended", "suspended late" (it was before the block listened) or
                   // "not suspended"
        Resumed,   // waits until the context says the session is resumed: "resumed" or "not resumed",
                   // then "not stopped" or "stopped" (whether the stop event had fired by then)
        FindLine,  // asks the context for the address named `argument`: "line <argument> 0x…", then
                   // " <the address's name>" when it answered one
        Return,    // returns `result`: "return 0x…"
    };
    ServiceStep(Kind k, std::string arg = {}, std::int32_t n = 0, Platform::HRESULT r = Platform::S_OK)
        : kind(k), argument(std::move(arg)), count(n), result(r)
    {
    }
    Kind kind;
    std::string argument;
    std::int32_t count;
    Platform::HRESULT result;
};

// The session-state sink of the Suspended and Resumed steps: counts what the context told it.
class CStateTaker final : public Platform::ComObject<CStateTaker, KELvo::ITAPISessionStateNotification> {
public:
    Platform::HRESULT OnSuspend(Platform::VARIANT_BOOL late) override
    {
        ++suspends;
        lateAdvise = late != Platform::VARIANT_FALSE;
        return Platform::S_OK;
    }
    Platform::HRESULT OnResume() override
    {
        ++resumes;
        return Platform::S_OK;
    }
    std::atomic<int> suspends{0}, resumes{0};
    std::atomic<bool> lateAdvise{false};
};

// The digit sink of a Digits step.
class CDigitTaker final : public Platform::ComObject<CDigitTaker, KELvo::ITAPIDigitSink> {
public:
    explicit CDigitTaker(std::int32_t wanted) : wanted_(wanted) {}
    Platform::HRESULT OnDigit(unsigned char digit, Platform::VARIANT_BOOL* more) override
    {
        std::lock_guard g(lock_);
        if (static_cast<std::int32_t>(digits_.size()) >= wanted_) {
            *more = Platform::VARIANT_FALSE; // not this step's: it goes back to the buffer
            return Platform::S_OK;
        }
        digits_.push_back(static_cast<char>(digit));
        *more = Platform::VARIANT_TRUE;
        return Platform::S_OK;
    }
    std::string Digits()
    {
        std::lock_guard g(lock_);
        return digits_;
    }

private:
    const std::int32_t wanted_;
    std::mutex lock_;
    std::string digits_;
};

class CScriptedServiceBlock final : public Platform::ComObject<CScriptedServiceBlock, KELvo::IServiceBlock> {
public:
    explicit CScriptedServiceBlock(std::vector<ServiceStep> script) : script_(std::move(script)) {}

    Platform::HRESULT Run(Platform::IDispatchEx*, Platform::IDispatchEx* session, Platform::IDispatchEx*,
                          KELvo::IEventObject* stop) override
    {
        namespace T = Platform::Telephony;
        std::vector<std::string> seen;
        Platform::HRESULT result = Platform::S_OK;
        Platform::ComPtr<KELvo::ITAPIContext> context;
        Platform::ComPtr<T::ITCallInfo> call;
        {
            const Platform::Variant held = Member(session, KELvo::c_strTAPIContextKey);
            if (held.Type() == Platform::VT_DISPATCH && held.Dispatch())
                held.Dispatch()->QueryInterface(Platform::IidOf<KELvo::ITAPIContext>(), context.PutVoid());
        }
        if (!context || context->get_Call(call.Put()) != Platform::S_OK || !call) {
            seen.push_back("no context");
            Keep(std::move(seen));
            return Platform::S_OK;
        }
        T::CALL_STATE state = T::CS_IDLE;
        call->get_CallState(&state);
        seen.push_back("state " + std::to_string(state));
        Platform::ComPtr<T::ITBasicCallControl> control;
        call->QueryInterface(Platform::IidOf<T::ITBasicCallControl>(), control.PutVoid());
        {
            std::lock_guard g(lock_);
            lastCall_ = control;
        }
        // Listened to from the first Suspended step on, until the run ends.
        struct StateListener {
            Platform::ComPtr<CStateTaker> sink;
            Platform::ComPtr<Platform::IConnectionPoint> point;
            Platform::DWORD cookie = 0;
            ~StateListener()
            {
                if (point && cookie)
                    point->Unadvise(cookie);
            }
        } states;
        for (const ServiceStep& step : script_) {
            stepsDone_ = static_cast<int>(&step - script_.data());
            switch (step.kind) {
            case ServiceStep::Answer: {
                seen.push_back("answer " + Hex(control ? control->Answer() : Platform::E_NOINTERFACE));
                const bool connected = Eventually([&] {
                    T::CALL_STATE now = T::CS_IDLE;
                    call->get_CallState(&now);
                    return now == T::CS_CONNECTED;
                }, std::chrono::seconds(20));
                seen.push_back(connected ? "connected" : "not connected");
                break;
            }
            case ServiceStep::Digits: {
                // Taken through the context's digit point, as a block takes them: the sink
                // takes `count` digits and gives back any after those.
                auto sink = CDigitTaker::Make(step.count);
                Platform::ComPtr<Platform::IConnectionPointContainer> container;
                Platform::ComPtr<Platform::IConnectionPoint> point;
                Platform::DWORD cookie = 0;
                if (Platform::FAILED(context->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid())) ||
                    Platform::FAILED(container->FindConnectionPoint(Platform::IidOf<KELvo::ITAPIDigitSink>(), point.Put())) ||
                    Platform::FAILED(point->Advise(static_cast<KELvo::ITAPIDigitSink*>(sink.Get()), &cookie))) {
                    seen.push_back("no digit point");
                    break;
                }
                Eventually([&] { return static_cast<std::int32_t>(sink->Digits().size()) >= step.count; },
                           std::chrono::seconds(20));
                point->Unadvise(cookie);
                const std::string digits = sink->Digits();
                seen.push_back(static_cast<std::int32_t>(digits.size()) >= step.count
                                   ? "digits " + digits
                                   : "digits " + digits + " of " + std::to_string(step.count));
                break;
            }
            case ServiceStep::Play:
                if (step.count > 0) {
                    const std::uint32_t began = KELvo::ModuleTickCount();
                    Platform::Variant list(Platform::Bstr::FromUtf8(step.argument));
                    const Platform::HRESULT hr = context->Play(&list, nullptr);
                    const std::uint32_t took = KELvo::ModuleTickCount() - began;
                    std::function<bool()> promptOut;
                    {
                        std::lock_guard g(lock_);
                        promptOut = promptOut_;
                    }
                    // A media provider that takes samples as fast as they come says by what it
                    // has received whether the prompt is out; the clock only counts for one that
                    // plays them out in time.
                    const bool out = promptOut ? promptOut() : took >= static_cast<std::uint32_t>(step.count);
                    seen.push_back("play " + Hex(hr) + Described(hr));
                    seen.push_back(out ? "returned after the prompt" : "returned early");
                    break;
                }
                [[fallthrough]];
            case ServiceStep::StartPlay:
            case ServiceStep::StartRecord:
            case ServiceStep::Record: {
                Platform::ComPtr<KELvo::IEventObject> finished;
                MakeFinishEvent(finished);
                Platform::HRESULT hr;
                const Platform::Bstr name = Platform::Bstr::FromUtf8(step.argument);
                const bool playing = step.kind == ServiceStep::Play || step.kind == ServiceStep::StartPlay;
                if (playing) {
                    Platform::Variant list(name);
                    hr = context->Play(&list, finished.Get());
                } else {
                    hr = context->Record(name, step.count, 0, finished.Get());
                }
                seen.push_back((playing ? "play " : "record ") + Hex(hr) + Described(hr));
                const bool waits = step.kind == ServiceStep::Play || step.kind == ServiceStep::Record;
                if (!waits) {
                    std::lock_guard g(lock_);
                    lastFinish_ = finished;
                }
                if (waits && Platform::SUCCEEDED(hr) && finished) {
                    const bool ended = finished->Wait(20000) == Platform::S_OK;
                    seen.push_back(step.kind == ServiceStep::Play ? (ended ? "played" : "still playing")
                                                                  : (ended ? "recorded" : "still recording"));
                }
                break;
            }
            case ServiceStep::Hold: {
                Platform::HRESULT hr = control ? control->Hold(Platform::VARIANT_TRUE) : Platform::E_NOINTERFACE;
                seen.push_back("hold " + Hex(hr));
                break;
            }
            case ServiceStep::PlaceCall: {
                Platform::ComPtr<KELvo::ITAPILineAccess> access;
                Platform::ComPtr<T::ITBasicCallControl> placed;
                Platform::HRESULT hr = context->get_TAPILineAccess(access.Put());
                if (Platform::SUCCEEDED(hr) && access)
                    hr = access->PlaceCall(Platform::Bstr::FromUtf8(step.argument), nullptr, nullptr,
                                           Platform::MakeExpando().Get(), nullptr, nullptr, placed.Put());
                seen.push_back("place call " + Hex(hr) + (placed ? " placed" : ""));
                break;
            }
            case ServiceStep::Protect:
                SetMember(session, KELvo::c_strTAPICallProtectKey, Platform::Variant(true));
                seen.push_back("protect");
                break;
            case ServiceStep::WaitStop:
                seen.push_back(stop && stop->Wait(20000) == Platform::S_OK ? "stopped" : "not stopped");
                break;
            case ServiceStep::Gate: {
                atGate_ = true;
                const bool opened = Eventually([&] { return gateOpen_.load(); }, std::chrono::seconds(20));
                atGate_ = false;
                seen.push_back(opened ? "gate" : "gate shut");
                break;
            }
            case ServiceStep::SetData: {
                const Platform::HRESULT hr = context->put_CallData(call.Get(), Platform::Bstr::FromUtf8(step.argument));
                seen.push_back("data " + Hex(hr));
                break;
            }
            case ServiceStep::Buffer: {
                std::string digits;
                unsigned char digit = 0;
                while (context->GetNextDigit(&digit) == Platform::S_OK)
                    digits.push_back(static_cast<char>(digit));
                seen.push_back(digits.empty() ? "buffer empty" : "buffer " + digits);
                break;
            }
            case ServiceStep::SaveDigits: {
                // The digits come on their own time: saved again until the data holds them all.
                std::string saved;
                Eventually([&] {
                    if (Platform::FAILED(context->SaveDigitsBuffer()))
                        return false;
                    Platform::Bstr data;
                    if (Platform::FAILED(context->get_CallData(call.Get(), &data)))
                        return false;
                    const std::string text = data.Utf8();
                    const std::string mark = "<DigitsBuffer _s=\"";
                    const auto at = text.find(mark);
                    if (at == std::string::npos)
                        return false;
                    const auto end = text.find('"', at + mark.size());
                    saved = text.substr(at + mark.size(), end == std::string::npos ? std::string::npos : end - at - mark.size());
                    return static_cast<std::int32_t>(saved.size()) >= step.count;
                }, std::chrono::seconds(20));
                seen.push_back("saved " + saved);
                break;
            }
            case ServiceStep::RunSession: {
                Platform::ComPtr<KELvo::ITAPILineAccess> access;
                Platform::HRESULT hr = context->get_TAPILineAccess(access.Put());
                if (Platform::SUCCEEDED(hr) && access) {
                    auto pool = CObjectPool::Make(Platform::ComPtr<Platform::IUnknown>(static_cast<KELvo::IServiceBlock*>(this)));
                    hr = access->RunSessionForCall(control.Get(), pool.Get(), Platform::MakeExpando().Get(), nullptr,
                                                   nullptr);
                }
                seen.push_back("run session " + Hex(hr));
                const Platform::Variant now = Member(session, KELvo::c_strTAPIContextKey);
                Platform::ComPtr<KELvo::ITAPIContext> current;
                if (now.Type() == Platform::VT_DISPATCH && now.Dispatch())
                    now.Dispatch()->QueryInterface(Platform::IidOf<KELvo::ITAPIContext>(), current.PutVoid());
                seen.push_back(current.Get() == context.Get() ? "context kept" : "context replaced");
                break;
            }
            case ServiceStep::Suspended: {
                if (!states.sink) {
                    auto sink = CStateTaker::Make();
                    Platform::ComPtr<Platform::IConnectionPointContainer> container;
                    if (Platform::FAILED(context->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid())) ||
                        Platform::FAILED(container->FindConnectionPoint(
                            Platform::IidOf<KELvo::ITAPISessionStateNotification>(), states.point.Put())) ||
                        Platform::FAILED(states.point->Advise(static_cast<KELvo::ITAPISessionStateNotification*>(sink.Get()),
                                                              &states.cookie))) {
                        seen.push_back("no state point");
                        break;
                    }
                    states.sink = sink;
                }
                const bool suspended = Eventually([&] { return states.sink->suspends > 0; },
                                                  std::chrono::milliseconds(step.count > 0 ? step.count : 20000));
                seen.push_back(!suspended ? "not suspended" : states.sink->lateAdvise ? "suspended late" : "suspended");
                break;
            }
            case ServiceStep::Resumed: {
                const bool resumed =
                    states.sink && Eventually([&] { return states.sink->resumes > 0; }, std::chrono::seconds(20));
                seen.push_back(resumed ? "resumed" : "not resumed");
                Platform::VARIANT_BOOL fired = Platform::VARIANT_FALSE;
                if (stop)
                    stop->get_IsFired(&fired);
                seen.push_back(fired ? "stopped" : "not stopped");
                break;
            }
            case ServiceStep::FindLine: {
                Platform::ComPtr<T::ITAddress> address;
                const Platform::HRESULT hr = context->get_TAPILine(Platform::Bstr::FromUtf8(step.argument), address.Put());
                Platform::Bstr name;
                if (address)
                    address->get_AddressName(&name);
                seen.push_back("line " + step.argument + " " + Hex(hr) + (address ? " " + name.Utf8() : ""));
                break;
            }
            case ServiceStep::Return:
                result = step.result;
                seen.push_back("return " + Hex(result));
                Keep(std::move(seen));
                return result;
            }
        }
        Keep(std::move(seen));
        return result;
    }

    // Whether a run waits at a Gate step; opening the gate lets every run at it go on.
    bool AtGate() const { return atGate_; }
    void OpenGate() { gateOpen_ = true; }
    // How many steps of the latest run are done while it runs its next. A case that changes the
    // call waits for the steps that watch it: an Answer step sees only the states it polls.
    int StepsDone() const { return stepsDone_; }

    // The finish event of the latest StartPlay or StartRecord step.
    Platform::ComPtr<KELvo::IEventObject> LastFinish()
    {
        std::lock_guard g(lock_);
        return lastFinish_;
    }
    // The call of the latest run.
    Platform::ComPtr<Platform::Telephony::ITBasicCallControl> LastCall()
    {
        std::lock_guard g(lock_);
        return lastCall_;
    }
    // Whether the prompt of a Play without a finish event is out when Play returns, asked of
    // the case instead of the module clock.
    void SetPromptOut(std::function<bool()> promptOut)
    {
        std::lock_guard g(lock_);
        promptOut_ = std::move(promptOut);
    }
    // The notes of each run, in the order the runs ended.
    std::vector<std::vector<std::string>> Runs()
    {
        std::lock_guard g(lock_);
        return runs_;
    }

private:
    static std::string Hex(Platform::HRESULT hr)
    {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
        return text;
    }
    // A failure's description, when it left one: " (text)".
    static std::string Described(Platform::HRESULT hr)
    {
        Platform::ComPtr<Platform::IErrorInfo> info;
        if (Platform::SUCCEEDED(hr) || Platform::GetErrorInfo(0, info.Put()) != Platform::S_OK || !info)
            return "";
        Platform::Bstr text;
        info->GetDescription(&text);
        return text.Empty() ? "" : " (" + text.Utf8() + ")";
    }
    static Platform::Variant Member(Platform::IDispatchEx* bag, const char16_t* name)
    {
        Platform::Variant value;
        Platform::DISPID id = 0;
        if (!bag || Platform::FAILED(bag->GetDispID(Platform::Bstr(name), 0, &id)))
            return value;
        Platform::DISPPARAMS none;
        bag->InvokeEx(id, 1024, Platform::DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
        return value;
    }
    static void SetMember(Platform::IDispatchEx* bag, const char16_t* name, const Platform::Variant& value)
    {
        Platform::DISPID id = 0;
        if (!bag || Platform::FAILED(bag->GetDispID(Platform::Bstr(name), Platform::fdexNameEnsure, &id)))
            return;
        Platform::Variant argument = value;
        Platform::DISPID named = Platform::DISPID_PROPERTYPUT;
        Platform::DISPPARAMS params;
        params.rgvarg = &argument;
        params.rgdispidNamedArgs = &named;
        params.cArgs = params.cNamedArgs = 1;
        bag->InvokeEx(id, 1024, Platform::DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
    }
    // The suite's event object, when its class is there; else the step runs without one.
    static void MakeFinishEvent(Platform::ComPtr<KELvo::IEventObject>& event)
    {
        Platform::CoCreateInstance(KELvo::CLSID_EventObjectClass, nullptr, Platform::CLSCTX_INPROC_SERVER,
                                   Platform::IidOf<KELvo::IEventObject>(), event.PutVoid());
    }
    void Keep(std::vector<std::string> seen)
    {
        std::lock_guard g(lock_);
        runs_.push_back(std::move(seen));
    }

    const std::vector<ServiceStep> script_;
    Platform::ComPtr<KELvo::IEventObject> lastFinish_;
    std::atomic<bool> atGate_{false}, gateOpen_{false};
    std::atomic<int> stepsDone_{0};
    std::mutex lock_;
    std::vector<std::vector<std::string>> runs_;
    Platform::ComPtr<Platform::Telephony::ITBasicCallControl> lastCall_;
    std::function<bool()> promptOut_;
};

} // namespace Testing
