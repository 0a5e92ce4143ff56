// The objects the channel's tests, fuzzer and benchmark call from other processes: a
// probe with one method per kind of value, and a sink that counts what it is told.
#pragma once
#include "Platform/Ipc/tests/IpcTest.h"

#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace IpcTest {

using namespace Platform;

// Probes alive in this process; each change is also reported to the watcher, if any.
int LiveProbes();
void SetProbeWatcher(std::function<void(int live)> watcher);
// What Pause(token) does; by default nothing.
void SetPauseHandler(std::function<void(std::int32_t token)> handler);

class CProbe final
    : public ComObject<CProbe, DispatchImpl<IProbe>, Via<IDispatch, DispatchImpl<IProbe>>, IShaper, ICatalog> {
public:
    explicit CProbe(Bstr name = Bstr(u"probe"));
    ~CProbe();

    HRESULT Sum(std::int32_t a, std::int64_t b, std::uint16_t c, std::uint8_t d, std::int64_t* total) override;
    HRESULT Echo(const Bstr& text, Bstr* same, std::int32_t* length) override;
    HRESULT Swap(Variant* value, std::int32_t* counter) override;
    HRESULT Reverse(const Variant& list, Variant* reversed) override;
    HRESULT Advise(ISink* sink, std::int32_t times) override;
    HRESULT Child(const Bstr& name, IProbe** child) override;
    HRESULT get_Name(Bstr* name) override;
    HRESULT Keep(IUnknown* object) override;
    HRESULT Kept(IUnknown** object) override;
    HRESULT Fail(std::int32_t code, const Bstr& description) override;
    HRESULT Caller(std::int32_t* pid, std::int32_t* uid) override;
    HRESULT Pause(std::int32_t token) override;
    HRESULT Touch(IUnknown* object) override;
    HRESULT Doubled(const Sample* sample, Sample* doubled) override;
    HRESULT Kept2(Sample* sample) override;
    HRESULT Scale(const Sample& sample, std::int32_t factor, Sample* scaled) override;
    HRESULT Numbers(std::int32_t count, IEnumVARIANT** items) override;
    HRESULT Probes(std::int32_t count, IEnumUnknown** items) override;
    HRESULT Events(IUnknown** container) override;
    HRESULT Find(REFIID riid, void** found) override;
    HRESULT Shades(std::uint32_t room, std::uint32_t count, Shade* shades) override;

private:
    Bstr name_;
    std::mutex mutex_;
    ComPtr<IUnknown> kept_;
};

// The class object of Probe.
ComPtr<IClassFactory> ProbeClassFactory();

class CSink final : public ComObject<CSink, ISink> {
public:
    HRESULT Notify(std::int32_t value, const Bstr& text) override;
    // What it was told, in order, as "value:text".
    std::vector<std::string> Heard();
    // The process of the caller of the last Notify; 0 when it came from inside this one.
    int LastCallerPid() const { return callerPid_; }

private:
    std::mutex mutex_;
    std::vector<std::string> heard_;
    std::atomic<int> callerPid_{0};
};

} // namespace IpcTest
