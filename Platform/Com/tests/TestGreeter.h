// The objects the class tests call: a greeter with a dual interface and events, and
// a counter. Built into the test program and into the test module.
#pragma once
#include "Platform/Com/tests/TestObjects.h"

#include "Platform/Com/ClassDescription.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"

#include <atomic>
#include <mutex>
#include <optional>

namespace ComTest {

using namespace Platform;

constexpr HRESULT E_GREETER_REFUSED = KELVO_HR(0x80040A01);

class CGreeter final : public ComObject<CGreeter, DispatchImpl<IGreeter>, Via<IDispatch, DispatchImpl<IGreeter>>,
                                        ICounter, ConnectionPointContainerImpl, ProvideClassInfoImpl<CLSID_Greeter>> {
public:
    explicit CGreeter(ServerLockSink* module = nullptr)
    {
        if (module) lock_.emplace(*module);
        events_ = &AddConnectionPoint(DIID__DGreeterEvents);
    }

    HRESULT get_Value(Bstr* value) override
    {
        std::lock_guard lock(mutex_);
        *value = Bstr(u"Hello, " + std::u16string(name_.View()));
        return S_OK;
    }
    HRESULT get_Name(Bstr* name) override
    {
        std::lock_guard lock(mutex_);
        *name = name_;
        return S_OK;
    }
    HRESULT put_Name(const Bstr& name) override
    {
        std::lock_guard lock(mutex_);
        name_ = name;
        return S_OK;
    }
    HRESULT Greet(std::int32_t times, Tone tone, Bstr* text) override
    {
        return ComBoundary([&] {
            if (times < 0) throw ComError(E_INVALIDARG, "times must not be negative");
            if (times > MaxGreetings) throw ComError(E_INVALIDARG, "too many greetings");
            Bstr one;
            get_Value(&one);
            std::u16string all;
            for (std::int32_t i = 0; i < times; ++i)
                all += std::u16string(one.View()) + (tone == ToneWarm ? u"!" : u".");
            *text = Bstr(all);
            // The sinks run without any lock of ours held.
            Variant args[] = {Variant(*text), Variant(times)};
            events_->FireDispatch(1, args, 2);
            return S_OK;
        });
    }
    HRESULT Add(std::int32_t a, double b, double* sum) override
    {
        *sum = a + b;
        return S_OK;
    }
    HRESULT Fail(const Bstr& why) override
    {
        return ComBoundary([&]() -> HRESULT { throw ComError(E_GREETER_REFUSED, why.View()); });
    }
    HRESULT Swap(Variant* a, std::int32_t* b) override
    {
        Variant old = *a;
        *a = Variant(*b);
        Variant n;
        HRESULT hr = ChangeType(n, old, VT_I4);
        if (FAILED(hr)) return hr;
        *b = n.I4();
        return S_OK;
    }
    HRESULT get_Self(IGreeter** self) override
    {
        *self = this;
        AddRef();
        return S_OK;
    }
    HRESULT Flag(VARIANT_BOOL on, const Variant& extra, VARIANT_BOOL* was) override
    {
        lastExtra_ = extra;
        *was = flag_.exchange(on);
        return S_OK;
    }

    HRESULT Increment(std::int32_t by, std::int32_t* now) override
    {
        *now = count_ += by;
        return S_OK;
    }
    HRESULT Range(Span* span) override
    {
        span->first = 0;
        span->last = count_;
        return S_OK;
    }

    Variant lastExtra_;

private:
    std::optional<ServerLock> lock_;
    std::mutex mutex_;
    Bstr name_{u"world"};
    std::atomic<VARIANT_BOOL> flag_{VARIANT_FALSE};
    std::atomic<std::int32_t> count_{0};
    ConnectionPoint* events_ = nullptr;
};

class CCounter final : public ComObject<CCounter, ICounter> {
public:
    explicit CCounter(ServerLockSink* module = nullptr)
    {
        if (module) lock_.emplace(*module);
    }
    HRESULT Increment(std::int32_t by, std::int32_t* now) override
    {
        *now = count_ += by;
        return S_OK;
    }
    HRESULT Range(Span* span) override
    {
        span->first = 0;
        span->last = count_;
        return S_OK;
    }

private:
    std::optional<ServerLock> lock_;
    std::atomic<std::int32_t> count_{0};
};

} // namespace ComTest
