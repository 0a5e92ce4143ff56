// A speech-recognition engine for the tests of the speech block. While a FakeSpeechEngines
// lives, the engine class name "KELvo.SpeechEngine" creates a CFakeSpeechEngine in this
// process and the fake lists every engine made, in order. An engine takes the call's audio
// through _IMmOutputFile and, on the cue its test set for that engine, raises its events
// when the first audio reaches it; the test may also raise them itself at any time. Events
// go to the subscribers on the raising thread, with no lock of the fake held.
#pragma once
#include "Components/ServiceBlocks/Tapi/KELvoCallControl.h"
#include "Components/Switchboard/CallEventHub/KELvoTAPIContext.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Guid.h"
#include "Platform/Com/RegistrationStore.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace Testing {

class CFakeSpeechEngine;
// What an engine does when audio first reaches it.
using SpeechCue = std::function<void(CFakeSpeechEngine&)>;

class CFakeSpeechEngine final
    : public Platform::ComObject<CFakeSpeechEngine, KELvo::IASREngine, KELvo::_IMmOutputFile,
                                 Platform::ConnectionPointContainerImpl> {
public:
    CFakeSpeechEngine() { events_ = &AddConnectionPoint(KELvo::IASREngineEvents::iid); }

    // The engine's global configuration, as the block's load and unload gave it.
    struct Configuration {
        std::int32_t maxChannels = 0;
        std::u16string cfgPath;
    };

    // IASREngine
    HRESULT ConfigureEngine(std::int32_t maxChannels, const Platform::Bstr& cfgPath) override
    {
        std::lock_guard g(lock_);
        configured_.push_back({maxChannels, std::u16string(cfgPath.View())});
        return Platform::S_OK;
    }
    HRESULT ShutdownEngine() override
    {
        ++shutdowns_;
        return Platform::S_OK;
    }
    HRESULT SetConfidence(std::int32_t confidence) override
    {
        std::lock_guard g(lock_);
        confidences_.push_back(confidence);
        return Platform::S_OK;
    }
    HRESULT StopRecognition() override
    {
        ++stops_;
        return Platform::S_OK;
    }

    // _IMmOutputFile: the audio is counted; the first of it runs the cue.
    HRESULT Initialize(const std::uint8_t*, std::uint32_t, std::uint32_t, const Platform::Bstr&, const std::uint8_t*,
                       std::uint32_t) override
    {
        ++initialized_;
        return Platform::S_OK;
    }
    HRESULT WriteSample(const std::uint8_t* sample, std::uint32_t length) override
    {
        if (!sample && length) return Platform::E_POINTER;
        SpeechCue cue;
        {
            std::lock_guard g(lock_);
            audioBytes_ += length;
            cue = std::exchange(cue_, nullptr);
        }
        if (cue) cue(*this);
        return Platform::S_OK;
    }
    HRESULT Close() override
    {
        ++closed_;
        return Platform::S_OK;
    }

    void SetCue(SpeechCue cue)
    {
        std::lock_guard g(lock_);
        cue_ = std::move(cue);
    }

    // The events, to every subscriber.
    void Notify()
    {
        events_->Fire<KELvo::IASREngineEvents>([](KELvo::IASREngineEvents* s) { return s->OnNotify(); });
    }
    void NoResult()
    {
        events_->Fire<KELvo::IASREngineEvents>([](KELvo::IASREngineEvents* s) { return s->OnNoResult(); });
    }
    void SpeechStart()
    {
        events_->Fire<KELvo::IASREngineEvents>([](KELvo::IASREngineEvents* s) { return s->OnSpeechStart(); });
    }
    void Result(const Platform::Variant& result)
    {
        events_->Fire<KELvo::IASREngineEvents>([&](KELvo::IASREngineEvents* s) { return s->OnResult(&result); });
    }

    std::vector<Configuration> Configured()
    {
        std::lock_guard g(lock_);
        return configured_;
    }
    std::vector<std::int32_t> Confidences()
    {
        std::lock_guard g(lock_);
        return confidences_;
    }
    std::size_t AudioBytes()
    {
        std::lock_guard g(lock_);
        return audioBytes_;
    }
    int Shutdowns() const { return shutdowns_; }
    int RecognitionStops() const { return stops_; }
    std::size_t Subscribers() const { return events_->Sinks().size(); }

private:
    std::mutex lock_;
    Platform::ConnectionPoint* events_;
    std::vector<Configuration> configured_;
    std::vector<std::int32_t> confidences_;
    std::size_t audioBytes_ = 0;
    SpeechCue cue_;
    std::atomic<int> shutdowns_{0}, stops_{0}, initialized_{0}, closed_{0};
};

class FakeSpeechEngines {
public:
    static constexpr Platform::GUID kClsid = Platform::MakeGuid("{6A1F0C52-3B7E-4D21-9C5A-7E0B4F2D8E11}");

    FakeSpeechEngines()
    {
        {
            std::lock_guard g(CurrentLock());
            if (Current()) throw std::runtime_error("one fake speech engine class at a time");
            Current() = this;
        }
        auto factory = Platform::MakeClassFactory(&Create, Platform::FactoryKind::Normal);
        if (Platform::CoRegisterClassObject(kClsid, factory.Get(), Platform::CLSCTX_ALL, Platform::REGCLS_MULTIPLEUSE,
                                            &cookie_) != Platform::S_OK)
            throw std::runtime_error("the fake speech engine cannot be registered");
        Platform::GetRegistrationStore()->SetValue("KELvo.SpeechEngine\\CLSID", "", Platform::GuidToString(kClsid));
    }
    ~FakeSpeechEngines()
    {
        Platform::GetRegistrationStore()->DeleteTree("KELvo.SpeechEngine");
        Platform::CoRevokeClassObject(cookie_);
        std::lock_guard g(CurrentLock());
        Current() = nullptr;
    }
    FakeSpeechEngines(const FakeSpeechEngines&) = delete;
    FakeSpeechEngines& operator=(const FakeSpeechEngines&) = delete;

    // The cue of the n-th engine made from now on counted from the first (0).
    void CueEngine(std::size_t n, SpeechCue cue)
    {
        std::lock_guard g(lock_);
        if (cues_.size() <= n) cues_.resize(n + 1);
        cues_[n] = std::move(cue);
    }
    // Creations fail with this result (S_OK: they succeed again).
    void FailCreation(HRESULT hr) { failure_ = hr; }
    std::vector<Platform::ComPtr<CFakeSpeechEngine>> Made()
    {
        std::lock_guard g(lock_);
        return made_;
    }
    std::size_t Count()
    {
        std::lock_guard g(lock_);
        return made_.size();
    }

private:
    static std::mutex& CurrentLock()
    {
        static std::mutex lock;
        return lock;
    }
    static FakeSpeechEngines*& Current()
    {
        static FakeSpeechEngines* current = nullptr;
        return current;
    }
    static HRESULT Create(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
    {
        if (!ppv) return Platform::E_POINTER;
        *ppv = nullptr;
        if (outer) return Platform::CLASS_E_NOAGGREGATION;
        std::lock_guard g(CurrentLock());
        FakeSpeechEngines* self = Current();
        if (!self) return Platform::REGDB_E_CLASSNOTREG;
        if (Platform::FAILED(self->failure_)) return self->failure_;
        auto engine = CFakeSpeechEngine::Make();
        {
            std::lock_guard made(self->lock_);
            const std::size_t n = self->made_.size();
            if (n < self->cues_.size() && self->cues_[n]) engine->SetCue(self->cues_[n]);
            self->made_.push_back(engine);
        }
        return engine->QueryInterface(riid, ppv);
    }

    std::mutex lock_;
    std::vector<Platform::ComPtr<CFakeSpeechEngine>> made_;
    std::vector<SpeechCue> cues_;
    std::atomic<HRESULT> failure_{Platform::S_OK};
    Platform::DWORD cookie_ = 0;
};

} // namespace Testing
