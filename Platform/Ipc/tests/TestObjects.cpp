/*
 * Gives tests predictable results to compare after a call has crossed processes: the probe
 * computes, echoes or keeps what it is given and hands out further objects, and the sink records
 * what it hears. Creating and destroying probes moves a process-wide count, which shares one mutex
 * with the watcher and the pause handler. These hooks are copied under that lock and run after it
 * is released, so they may block or call back into this code. Each probe and each sink also has a
 * mutex of its own for the object it keeps or the list it builds.
 */
#include "Platform/Ipc/tests/TestObjects.h"

#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Enum.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Ipc/CallContext.h"

#include <algorithm>

namespace IpcTest {

namespace {
std::mutex g_mutex; // guards the hooks
int g_live = 0;
std::function<void(int)> g_watcher;
std::function<void(std::int32_t)> g_pause;

// The watcher gets the count as this change left it, which may be out of date by the time it runs
// if another thread creates or destroys a probe.
void CountProbe(int delta)
{
    std::function<void(int)> watcher;
    int live;
    {
        std::lock_guard lock(g_mutex);
        live = g_live += delta;
        watcher = g_watcher;
    }
    if (watcher)
        watcher(live);
}

// What Events hands out: connection points and nothing else.
class CEvents final : public ComObject<CEvents, ConnectionPointContainerImpl> {
public:
    CEvents()
    {
        for (const IID& iid : {IID_ISink, IID_IProbe, IID_IShaper, IID_ICatalog})
            AddConnectionPoint(iid);
    }
};
} // namespace

int LiveProbes()
{
    std::lock_guard lock(g_mutex);
    return g_live;
}

void SetProbeWatcher(std::function<void(int)> watcher)
{
    std::lock_guard lock(g_mutex);
    g_watcher = std::move(watcher);
}

void SetPauseHandler(std::function<void(std::int32_t)> handler)
{
    std::lock_guard lock(g_mutex);
    g_pause = std::move(handler);
}

CProbe::CProbe(Bstr name) : name_(std::move(name)) { CountProbe(1); }
CProbe::~CProbe() { CountProbe(-1); }

// A negative a keeps its sign when widened: -1 becomes 2^64 - 1, and adding b = 3 wraps round to
// 2.
HRESULT CProbe::Sum(std::int32_t a, std::int64_t b, std::uint16_t c, std::uint8_t d, std::int64_t* total)
{
    if (!total)
        return E_POINTER;
    // Wraps like the peer's arithmetic would instead of overflowing.
    *total = static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b) + c + d);
    return S_OK;
}

// The copy is optional, the length is not. A null string reports -1 and an empty one 0, so a
// caller can see whether that difference survived the trip.
HRESULT CProbe::Echo(const Bstr& text, Bstr* same, std::int32_t* length)
{
    if (!length)
        return E_POINTER;
    if (same)
        *same = text;
    *length = text.IsNull() ? -1 : static_cast<std::int32_t>(text.Length());
    return S_OK;
}

HRESULT CProbe::Swap(Variant* value, std::int32_t* counter)
{
    if (!value || !counter)
        return E_POINTER;
    // Saved first because the next line overwrites it. With value 7 and counter 3 the caller gets
    // value 3 and counter 7; if the conversion fails, value has already changed and counter has
    // not.
    Variant old = *value;
    *value = Variant(*counter);
    Variant n;
    HRESULT hr = ChangeType(n, old, VT_I4);
    if (FAILED(hr))
        return hr;
    *counter = n.I4();
    return S_OK;
}

HRESULT CProbe::Reverse(const Variant& list, Variant* reversed)
{
    // A one-dimensional array comes back in reverse order; anything else as it came.
    if (!reversed)
        return E_POINTER;
    if (!list.IsArray() || list.Array()->Dims() != 1) {
        *reversed = list;
        return S_OK;
    }
    // The input is const, so the reversal works on a copy: 1, 2, 3 comes back as 3, 2, 1.
    SafeArray copy = *list.Array();
    std::reverse(copy.Elements().begin(), copy.Elements().end());
    *reversed = Variant::FromArray(std::move(copy));
    return S_OK;
}

// Calls back with 0 to times - 1 and stops at the first failure, which becomes the result. Zero or
// negative times makes no call.
HRESULT CProbe::Advise(ISink* sink, std::int32_t times)
{
    if (!sink)
        return E_POINTER;
    for (std::int32_t i = 0; i < times; ++i) {
        HRESULT hr = sink->Notify(i, name_);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT CProbe::Child(const Bstr& name, IProbe** child)
{
    // The temporary pointer keeps the new probe alive until QueryInterface has added the caller's
    // reference; after that the caller's is the one that holds it.
    return CProbe::Make(name)->QueryInterface(IID_IProbe, reinterpret_cast<void**>(child));
}

HRESULT CProbe::get_Name(Bstr* name)
{
    if (!name)
        return E_POINTER;
    *name = name_;
    return S_OK;
}

HRESULT CProbe::Keep(IUnknown* object)
{
    std::lock_guard lock(mutex_);
    kept_ = object;
    return S_OK;
}

HRESULT CProbe::Kept(IUnknown** object)
{
    if (!object)
        return E_POINTER;
    // The reference is added under the lock, or a concurrent Keep could release the object between
    // the read and the AddRef. With nothing kept, the result is null and still S_OK.
    std::lock_guard lock(mutex_);
    *object = kept_.Get();
    if (*object)
        (*object)->AddRef();
    return S_OK;
}

HRESULT CProbe::Fail(std::int32_t code, const Bstr& description)
{
    return ComBoundary([&]() -> HRESULT { throw ComError(code, description.View()); });
}

HRESULT CProbe::Caller(std::int32_t* pid, std::int32_t* uid)
{
    if (!pid || !uid)
        return E_POINTER;
    // Without a caller token the uid is -1, because 0 is a real user, root.
    const Security::Token* caller = Ipc::CallerToken();
    *pid = caller ? static_cast<std::int32_t>(caller->Pid()) : 0;
    *uid = caller ? static_cast<std::int32_t>(caller->Uid()) : -1;
    return S_OK;
}

HRESULT CProbe::Pause(std::int32_t token)
{
    std::function<void(std::int32_t)> pause;
    {
        std::lock_guard lock(g_mutex);
        pause = g_pause;
    }
    if (pause)
        pause(token);
    return S_OK;
}

HRESULT CProbe::Touch(IUnknown* object) { return object ? S_OK : E_POINTER; }

HRESULT CProbe::Doubled(const Sample* sample, Sample* doubled)
{
    if (!sample || !doubled)
        return E_POINTER;
    return Scale(*sample, 2, doubled);
}

HRESULT CProbe::Kept2(Sample* sample)
{
    if (!sample)
        return E_POINTER;
    sample->count = 1;
    return S_OK;
}

// Works when sample and scaled are the same object, since shade is read before it is replaced.
HRESULT CProbe::Scale(const Sample& sample, std::int32_t factor, Sample* scaled)
{
    if (!scaled)
        return E_POINTER;
    *scaled = sample;
    // Multiplied as unsigned so that it wraps: 0x40000000 times 2 gives the most negative count,
    // where signed overflow would be undefined.
    scaled->count = static_cast<std::int32_t>(static_cast<std::uint32_t>(scaled->count) * static_cast<std::uint32_t>(factor));
    for (double& w : scaled->weights)
        w *= factor;
    scaled->shade = sample.shade == ShadeLight ? ShadeDark : ShadeLight;
    return S_OK;
}

HRESULT CProbe::Numbers(std::int32_t count, IEnumVARIANT** items)
{
    if (!items)
        return E_POINTER;
    std::vector<Variant> numbers;
    for (std::int32_t i = 0; i < count; ++i)
        numbers.emplace_back(i);
    const ComPtr<CProbe> tail = CProbe::Make(Bstr(u"tail"));
    // One item more than count: for 3 the caller gets 0, 1, 2 and then a probe. The inner cast
    // chooses the base through which IDispatch is reached.
    numbers.emplace_back(static_cast<IDispatch*>(static_cast<IProbe*>(tail.Get())));
    *items = MakeEnumVariant(std::move(numbers)).Detach();
    return S_OK;
}

HRESULT CProbe::Probes(std::int32_t count, IEnumUnknown** items)
{
    if (!items)
        return E_POINTER;
    // Owns the probes while the second list holds bare pointers to them, so it has to last until
    // the enumerator has been made.
    std::vector<ComPtr<CProbe>> made;
    std::vector<IUnknown*> probes;
    for (std::int32_t i = 0; i < count; ++i) {
        made.push_back(CProbe::Make(Bstr::FromUtf8("p" + std::to_string(i))));
        probes.push_back(static_cast<IShaper*>(made.back().Get()));
    }
    *items = MakeEnumUnknown(probes).Detach();
    return S_OK;
}

HRESULT CProbe::Events(IUnknown** container)
{
    if (!container)
        return E_POINTER;
    *container = static_cast<IConnectionPointContainer*>(CEvents::Make().Detach());
    return S_OK;
}

HRESULT CProbe::Find(REFIID riid, void** found) { return QueryInterface(riid, found); }

// room is the capacity of the array and count the number wanted, checked before anything is
// written. For 3 the result is light, dark, light, and entries past count are left alone.
HRESULT CProbe::Shades(std::uint32_t room, std::uint32_t count, Shade* shades)
{
    if (!shades || count > room)
        return E_INVALIDARG;
    for (std::uint32_t i = 0; i < count; ++i)
        shades[i] = i % 2 == 0 ? ShadeLight : ShadeDark;
    return S_OK;
}

ComPtr<IClassFactory> ProbeClassFactory() { return MakeClassFactory(&CreatorOf<CProbe>, FactoryKind::Normal); }

HRESULT CSink::Notify(std::int32_t value, const Bstr& text)
{
    const Security::Token* caller = Ipc::CallerToken();
    // Atomic and set outside the lock, so the last caller can be read without taking the mutex.
    callerPid_ = caller ? caller->Pid() : 0;
    std::lock_guard lock(mutex_);
    heard_.push_back(std::to_string(value) + ":" + text.Utf8());
    return S_OK;
}

std::vector<std::string> CSink::Heard()
{
    // Returns a copy made under the lock, so the caller can go through it while more notifications
    // arrive.
    std::lock_guard lock(mutex_);
    return heard_;
}

} // namespace IpcTest
