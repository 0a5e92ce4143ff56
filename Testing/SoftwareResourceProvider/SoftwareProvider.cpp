// The software resource provider: configuration, pools, groups, hubs, and what the tests
// drive through ISoftwareProviderControl.
#include "Components/Common/Module/ComErrors.h"
#include "Components/Switchboard/Resources/ResourceRecords.h"
#include "Testing/SoftwareResourceProvider/SnapshotEnums.h"
#include "Testing/SoftwareResourceProvider/SoftwareObjects.h"
#include "Testing/SoftwareResourceProvider/SoftwareProviderModule.h"

#include <algorithm>
#include <charconv>
#include <future>
#include <memory>

namespace KELvo::Software {

// Configures a set of software pools from text, hands out groups and switch hubs, and lets a test
// raise events on single resources and read back what was asked of them. Load builds the pools and
// gives every resource its number; the test calls use that number to reach the resource through
// FindResource, check its class or filter state, and act on it. Name, pools, hubs, failures and
// logs share one state lock, which is dropped before hubs or pools are shut down. Unload stops the
// event thread first and then empties the lists.
HRESULT RaiseChannelStateOn(CResourceCore& resource, CCR_STATE state);
// These functions are declared before the unnamed namespace on purpose: declared inside it they
// would be different functions, private to this source, and the calls further down would not link
// to the real ones.
HRESULT OfferCallOn(CResourceCore& resource, const CallChannelInfoEvent& info);
HRESULT OfferCallOnRequestOn(CResourceCore& resource, const CallChannelInfoEvent& info);
HRESULT SetChannelBehaviourOn(CResourceCore& resource, const ISoftwareProviderControl::ChannelBehaviour& behaviour);

namespace {

using Platform::Bstr;
using Platform::Variant;

constexpr std::int32_t kRegisterFlags = 0x111;
constexpr std::int32_t kReadFlags = 1;
constexpr std::int32_t kReadOptional = 2;

// An optional property of the configuration object; empty when it is missing.
Variant ReadOptional(IConfigObjectReader* reader, const char16_t* name, Platform::VARTYPE type)
{
    // A missing property must not count as an error, so callers look at the variant's type before
    // they use it. A read that does fail throws, which ends the whole Load.
    Variant value;
    HRESULT hr = reader->GetPropertyValue(Bstr(name), type, kReadFlags | kReadOptional, &value);
    if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
    return value;
}

// Strips plain spaces only. A tab or line break stays in the text and becomes part of a name, or
// makes a class or capacity fail to parse. Text made of spaces alone comes back empty.
std::u16string Trim(std::u16string_view s)
{
    while (!s.empty() && s.front() == u' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == u' ') s.remove_suffix(1);
    return std::u16string(s);
}

// One parsed entry. It lives only until Load has made the pool from it; a capacity of 0 is
// accepted and uses up no resource numbers.
struct PoolEntry {
    std::u16string name;
    GUID resourceClass;
    bool isStatic;
    ULONG capacity;
};

// "<name>=<class>:<capacity>" entries separated by ';'.
std::vector<PoolEntry> ParsePools(std::u16string_view text)
{
    std::vector<PoolEntry> pools;
    while (!text.empty()) {
        std::size_t end = text.find(u';');
        std::u16string_view entry = text.substr(0, end);
        // Without a further ';' the rest is set to empty, which ends the loop; npos + 1 would wrap
        // to 0 and parse the same text for ever.
        text = end == std::u16string_view::npos ? std::u16string_view() : text.substr(end + 1);
        // Blank entries are skipped, so a trailing ';' or a doubled ";;" does no harm.
        if (Trim(entry).empty()) continue;
        // The first '=' and the last ':' are the separators, so a pool name may itself hold a
        // colon. In "A:B=PhoneStation:4" the '=' is at 3 and the last ':' at 16, which gives the
        // name "A:B", the 12 characters of "PhoneStation" and the capacity 4.
        const std::size_t eq = entry.find(u'='), colon = entry.rfind(u':');
        PoolEntry pool{};
        bool good = eq != std::u16string_view::npos && colon != std::u16string_view::npos && eq < colon;
        if (good) {
            pool.name = Trim(entry.substr(0, eq));
            good = !pool.name.empty() &&
                   ResourceClassFromName(Trim(entry.substr(eq + 1, colon - eq - 1)), &pool.resourceClass,
                                         &pool.isStatic);
        }
        if (good) {
            const std::string digits = Bstr(Trim(entry.substr(colon + 1))).Utf8();
            auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pool.capacity);
            // The number must use up all the digits text: "4x" parses as 4 but stops early and is
            // refused. A sign, an empty text or a value too large for ULONG is refused as well.
            good = ec == std::errc() && ptr == digits.data() + digits.size() && !digits.empty();
        }
        // One bad entry rejects the whole list, and the message quotes that entry as it was
        // written, spaces included.
        if (!good) ThrowComErrorDescription(Platform::E_INVALIDARG, "Bad pool entry '" + Bstr(entry).Utf8() + "'");
        pools.push_back(std::move(pool));
    }
    return pools;
}

// Both parameters must give the same T, so callers convert first, as get_Name does with
// Bstr(name_). The value is built before the null check, which costs only a wasted copy.
template <class T>
HRESULT Out(T* ret, T value)
{
    if (!ret) return Platform::E_POINTER;
    *ret = std::move(value);
    return Platform::S_OK;
}

} // namespace

// The name set here is what get_Name reports until a Load finds a "Name" property.
CSoftwareProvider::CSoftwareProvider() : serverLock_(SoftwareProviderModule()), name_(u"Software Resource Provider")
{
    // Providers build their records by the records' identifiers.
    RegisterResourceRecordTypes();
}

CSoftwareProvider::~CSoftwareProvider()
{
    // Covers a provider that was never unloaded. It runs in the destructor's body, while the event
    // thread, lock and lists still exist. After an earlier Unload the lists are already empty.
    Unload();
}

ULONG CSoftwareProvider::Tick() const
{
    using namespace std::chrono;
    // The time comes from the event thread's clock, so ticks follow the clock that tests set. The
    // cast keeps only the low bits: with a 32-bit ULONG, 4294967301 ms becomes 5. Compare ticks by
    // unsigned difference, not by size.
    return static_cast<ULONG>(duration_cast<milliseconds>(events_.Clock().now().time_since_epoch()).count());
}

void CSoftwareProvider::Log(std::string line)
{
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(line));
    }
    // Notified after the lock is released, so a woken WaitForRequest can take the lock at once.
    logged_.notify_all();
}

// Wakes no one, because WaitForRequest looks at requests_ only.
void CSoftwareProvider::LogGeneration(std::string line)
{
    std::lock_guard lock(mutex_);
    generations_.push_back(std::move(line));
}

bool CSoftwareProvider::WaitForRequest(const std::string& request, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    // The log is searched before the first wait, so a request logged earlier succeeds at once, and
    // an old line also satisfies a wait for a new identical one. The whole line must match. A
    // timeout gives false.
    return logged_.wait_for(lock, timeout, [&] {
        return std::find(requests_.begin(), requests_.end(), request) != requests_.end();
    });
}

std::vector<ComPtr<CSoftwarePool>> CSoftwareProvider::PoolsOf(const GUID& resourceClass, bool dynamicOnly)
{
    // The result holds references of its own, so callers can use the pools after the state lock is
    // released, even if Unload empties the list meanwhile.
    std::vector<ComPtr<CSoftwarePool>> found;
    std::lock_guard lock(mutex_);
    for (const auto& pool : pools_)
        if (pool->Class() == resourceClass && !(dynamicOnly && pool->Static())) found.push_back(pool);
    return found;
}

// Load numbers resources across all pools without repeats, so the first match is the only one. The
// result is a bare pointer with no reference added for the caller.
CResourceCore* CSoftwareProvider::FindResource(ULONG id)
{
    std::lock_guard lock(mutex_);
    for (const auto& pool : pools_)
        if (CResourceCore* r = pool->Find(id)) return r;
    return nullptr;
}

std::chrono::milliseconds CSoftwareProvider::SelectionDelay()
{
    std::lock_guard lock(mutex_);
    return selectionDelay_;
}

std::u16string CSoftwareProvider::SelectionFailure(const GUID& resourceClass)
{
    std::lock_guard lock(mutex_);
    auto it = failures_.find(resourceClass);
    // Empty means that selections may succeed. FailSelections keeps this unambiguous by erasing
    // the entry when it is given an empty reason.
    return it == failures_.end() ? std::u16string() : it->second;
}

// ---- IResourceProvider ------------------------------------------------------------------

HRESULT CSoftwareProvider::get_Name(Bstr* ret)
{
    std::lock_guard lock(mutex_);
    return Out(ret, Bstr(name_));
}

ComPtr<IEnumRSRCID> CSoftwareProvider::ClassesEnum(bool statics)
{
    std::vector<GUID> classes;
    std::lock_guard lock(mutex_);
    // Each class is listed once, at the place of its first pool: pools of classes A, B, A give A,
    // B.
    for (const auto& pool : pools_)
        if (pool->Static() == statics && std::find(classes.begin(), classes.end(), pool->Class()) == classes.end())
            classes.push_back(pool->Class());
    return MakeGuidEnum<IEnumRSRCID>(std::move(classes));
}

HRESULT CSoftwareProvider::EnumerateSResourceClasses(IEnumRSRCID** ret)
{
    if (!ret) return Platform::E_POINTER;
    return Platform::ComBoundary([&] { *ret = ClassesEnum(true).Detach(); });
}

HRESULT CSoftwareProvider::EnumerateDResourceClasses(IEnumRSRCID** ret)
{
    if (!ret) return Platform::E_POINTER;
    return Platform::ComBoundary([&] { *ret = ClassesEnum(false).Detach(); });
}

HRESULT CSoftwareProvider::EnumerateResourcePools(const GUID* ResourceClass, IEnumResourcePool** ret)
{
    if (!ResourceClass || !ret) return Platform::E_POINTER;
    return Platform::ComBoundary([&] {
        std::vector<ComPtr<IResourcePool>> pools;
        for (const auto& pool : PoolsOf(*ResourceClass, false)) pools.emplace_back(pool.Get());
        *ret = MakeEnum<IEnumResourcePool>(std::move(pools)).Detach();
    });
}

HRESULT CSoftwareProvider::FindResourcePool(const Bstr& bstrResourcePoolName, const GUID* ResourceClass,
                                            IResourcePool** ret)
{
    if (!ResourceClass || !ret) return Platform::E_POINTER;
    *ret = nullptr;
    // No name: the first pool of the class, as lines ask for the media pools' capabilities.
    for (const auto& pool : PoolsOf(*ResourceClass, false))
        if (bstrResourcePoolName.IsNull() || pool->PoolName() == bstrResourcePoolName.View()) {
            *ret = ComPtr<IResourcePool>(pool.Get()).Detach();
            return Platform::S_OK;
        }
    return Platform::E_INVALIDARG;
}

HRESULT CSoftwareProvider::CreateGroup(IResourceEventNotification* pSink, ULONG ulContext, IResourceGroup** ret)
{
    if (!pSink || !ret) return Platform::E_POINTER;
    return Platform::ComBoundary([&] {
        ULONG number;
        {
            std::lock_guard lock(mutex_);
            // Only the number needs the lock, so the group is made outside it. Simultaneous calls
            // get different numbers. The provider keeps no reference to the group.
            number = nextGroup_++;
        }
        *ret = CSoftwareGroup::Make(*this, pSink, ulContext, number).Detach();
    });
}

HRESULT CSoftwareProvider::get_MaxPartiesInSwitchHub(ULONG* ret)
{
    std::lock_guard lock(mutex_);
    return Out(ret, maxParties_);
}

HRESULT CSoftwareProvider::CreateSwitchHub(ISwitchHub** ret)
{
    if (!ret) return Platform::E_POINTER;
    return Platform::ComBoundary([&] {
        std::lock_guard lock(mutex_);
        ComPtr<CSoftwareSwitchHub> hub = CSoftwareSwitchHub::Make(*this, nextHub_++, maxParties_);
        // The list keeps its own reference besides the one handed to the caller, so a hub stays
        // alive until Unload even if the client releases it.
        hubs_.push_back(hub);
        *ret = hub.Detach();
    });
}

HRESULT CSoftwareProvider::EnumerateSwitchHubs(IEnumSwitchHub** ret)
{
    if (!ret) return Platform::E_POINTER;
    return Platform::ComBoundary([&] {
        std::vector<ComPtr<ISwitchHub>> hubs;
        {
            std::lock_guard lock(mutex_);
            for (const auto& hub : hubs_) hubs.emplace_back(hub.Get());
        }
        // IsShutDown is asked after the state lock is released, since a hub's lock must be taken
        // before that one, not after. The cast holds because the list was filled from hubs_ alone.
        // Hubs that were shut down stay in hubs_ and are only hidden here.
        std::erase_if(hubs, [](const ComPtr<ISwitchHub>& h) { return static_cast<CSoftwareSwitchHub*>(h.Get())->IsShutDown(); });
        *ret = MakeEnum<IEnumSwitchHub>(std::move(hubs)).Detach();
    });
}

// The cast picks one of the several interfaces the provider inherits, as IUnknown alone would be
// ambiguous. The added reference belongs to the caller.
HRESULT CSoftwareProvider::Get(Platform::IUnknown** ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = static_cast<IResourceProvider*>(this);
    AddRef();
    return Platform::S_OK;
}

// ---- IActiveObject ----------------------------------------------------------------------

HRESULT CSoftwareProvider::Load(IConfigObjectReader* pReader, std::int32_t* plRegisterFlags)
{
    // Set before anything is read, so the caller has the flags even when the configuration is
    // rejected.
    if (plRegisterFlags) *plRegisterFlags = kRegisterFlags;
    return Platform::ComBoundary([&] {
        KELVO_ASSERT_ARG(pReader);
        Variant name = ReadOptional(pReader, u"Name", Platform::VT_BSTR);
        Variant parties = ReadOptional(pReader, u"MaxPartiesInSwitchHub", Platform::VT_I4);
        Variant pools = ReadOptional(pReader, u"Pools", Platform::VT_BSTR);
        std::vector<PoolEntry> entries =
            pools.Type() == Platform::VT_BSTR ? ParsePools(pools.Str().View()) : std::vector<PoolEntry>();
        // Checked before the cast to unsigned below, where -1 would turn into a huge limit. A
        // missing property passes and leaves the present limit, 8 at first.
        if (parties.Type() == Platform::VT_I4 && parties.I4() <= 0) ThrowComError(Platform::E_INVALIDARG);
        std::vector<ComPtr<CSoftwarePool>> made;
        // Numbers start at 1 and run on from pool to pool in configuration order: capacities 4 and
        // 2 give 1 to 4 and 5 to 6. Reordering or resizing pools therefore changes the numbers
        // that tests use.
        ULONG nextId = 1;
        for (const PoolEntry& e : entries) {
            made.push_back(CSoftwarePool::Make(*this, e.name, e.resourceClass, e.isStatic));
            made.back()->Populate(nextId, e.capacity);
            nextId += e.capacity;
        }
        // The provider's state changes only from here on, after everything that can reject the
        // configuration, so a bad one leaves name, limit and pools as they were. The pools are
        // also filled before this lock is taken, because a pool's lock comes first in the lock
        // order.
        std::lock_guard lock(mutex_);
        if (name.Type() == Platform::VT_BSTR) name_ = std::u16string(name.Str().View());
        if (parties.Type() == Platform::VT_I4) maxParties_ = static_cast<ULONG>(parties.I4());
        pools_ = std::move(made);
    });
}

HRESULT CSoftwareProvider::BeforeReload(IConfigObjectReader*)
{
    return Platform::S_OK; // a new configuration takes effect at the next load
}

// Succeeds without reading anything; the loaded name, limit and pools stay in use.
HRESULT CSoftwareProvider::Reload(IConfigObjectReader*)
{
    return Platform::S_OK;
}

HRESULT CSoftwareProvider::Unload()
{
    // The thread goes first, so that no delivery runs while hubs and pools are being taken apart.
    events_.Stop();
    std::vector<ComPtr<CSoftwarePool>> pools;
    std::vector<ComPtr<CSoftwareSwitchHub>> hubs;
    {
        std::lock_guard lock(mutex_);
        // Swapping the lists out lets the work below run without the state lock, as hubs and pools
        // take their own locks. It also makes a second Unload find nothing to do. The logs are
        // kept and can still be read.
        pools.swap(pools_);
        hubs.swap(hubs_);
    }
    for (const auto& hub : hubs) hub->Shutdown();
    for (const auto& pool : pools) pool->Clear();
    return Platform::S_OK;
}

HRESULT CSoftwareProvider::Ping()
{
    return Platform::S_OK;
}

// ---- ISoftwareProviderControl -----------------------------------------------------------

void CSoftwareProvider::SetClock(Platform::Sync::Clock& clock)
{
    events_.SetClock(clock);
}

void CSoftwareProvider::SetSelectionDelay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(mutex_);
    selectionDelay_ = delay;
}

void CSoftwareProvider::FailSelections(const GUID& resourceClass, const std::u16string& reason)
{
    std::lock_guard lock(mutex_);
    if (reason.empty())
        failures_.erase(resourceClass);
    else
        failures_[resourceClass] = reason;
}

HRESULT CSoftwareProvider::RaiseOn(ULONG resource, const GUID& resourceClass, Variant record)
{
    CResourceCore* r = FindResource(resource);
    // An unknown number and a resource of another class get the same answer. The class check keeps
    // a record from reaching a sink that expects another kind of resource.
    if (!r || r->Pool().Class() != resourceClass) return Platform::E_INVALIDARG;
    return r->Raise(std::move(record));
}

HRESULT CSoftwareProvider::RaiseHookState(ULONG resource, bool offHook)
{
    // The 64-bit count is split into low and high halves: 0x0000000500000007 gives 7 and 5. It is
    // read from the steady clock directly, so a clock set by a test does not change it.
    const auto counter = std::chrono::steady_clock::now().time_since_epoch().count();
    PhoneStationHookStateEvent e{offHook ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE,
                                 static_cast<std::uint32_t>(counter), static_cast<std::int32_t>(counter >> 32)};
    return Platform::ComBoundary([&] { return RaiseOn(resource, CLSID_PhoneStation, MakeResourceRecord(e)); });
}

bool CSoftwareProvider::WaitForEvents()
{
    // The thread delivers what is due in posting order: a marker posted now comes after them.
    auto delivered = std::make_shared<std::promise<void>>();
    std::future<void> done = delivered->get_future();
    events_.Post([delivered] { delivered->set_value(); });
    // The wait is in real time, whatever clock is set. The promise is shared so that a marker run
    // after the timeout still has something to set. Calling this on the event thread would block
    // the marker itself and give false after 30 seconds.
    return done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

HRESULT CSoftwareProvider::RaiseHookFlash(ULONG resource)
{
    return Platform::ComBoundary(
        [&] { return RaiseOn(resource, CLSID_PhoneStation, MakeResourceRecord(PhoneStationHookFlashEvent{})); });
}

HRESULT CSoftwareProvider::OfferCall(ULONG resource, const std::u16string& callerId, const std::u16string& callerName,
                                     const std::u16string& calledId, const std::u16string& calledName)
{
    // Does not go through RaiseOn, as the call is passed to the channel's own code instead of
    // being raised here as one ready record.
    CResourceCore* r = FindResource(resource);
    if (!r || r->Pool().Class() != CLSID_CallChannel) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        return OfferCallOn(*r, CallChannelInfoEvent{Bstr(callerId), Bstr(callerName), Bstr(calledId), Bstr(calledName)});
    });
}

HRESULT CSoftwareProvider::OfferCallOnRequest(ULONG resource, const std::u16string& callerId,
                                              const std::u16string& callerName, const std::u16string& calledId,
                                              const std::u16string& calledName)
{
    CResourceCore* r = FindResource(resource);
    if (!r || r->Pool().Class() != CLSID_CallChannel) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        return OfferCallOnRequestOn(*r,
                                    CallChannelInfoEvent{Bstr(callerId), Bstr(callerName), Bstr(calledId), Bstr(calledName)});
    });
}

HRESULT CSoftwareProvider::SetChannelBehaviour(ULONG resource, const ChannelBehaviour& behaviour)
{
    CResourceCore* r = FindResource(resource);
    if (!r || r->Pool().Class() != CLSID_CallChannel) return Platform::E_INVALIDARG;
    return SetChannelBehaviourOn(*r, behaviour);
}

HRESULT CSoftwareProvider::RaiseChannelState(ULONG resource, CCR_STATE state)
{
    CResourceCore* r = FindResource(resource);
    if (!r || r->Pool().Class() != CLSID_CallChannel) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] { return RaiseChannelStateOn(*r, state); });
}

HRESULT CSoftwareProvider::RaiseDigit(ULONG resource, char digit, SDT_MODE mode)
{
    return Platform::ComBoundary([&] {
        // The detector reports the character's code, not its value: '5' goes out as 53. The cast
        // is needed because braces do not allow the narrowing from char.
        return RaiseOn(resource, CLSID_SignalDetector,
                       MakeResourceRecord(SignalDetectorToneDetectedEvent{static_cast<std::uint8_t>(digit), mode}));
    });
}

HRESULT CSoftwareProvider::RaiseCustomTone(ULONG resource, ULONG cookie)
{
    return Platform::ComBoundary([&] {
        return RaiseOn(resource, CLSID_SignalDetector, MakeResourceRecord(SignalDetectorCustomToneDetectedEvent{cookie}));
    });
}

// Only the resource's class is checked here; the reason and cookie go into the record as given, so
// the test must pass the cookie its client expects.
HRESULT CSoftwareProvider::CompleteGeneration(ULONG resource, CE_REASON reason, ULONG cookie)
{
    return Platform::ComBoundary([&] {
        return RaiseOn(resource, CLSID_SignalGenerator, MakeResourceRecord(SignalGeneratorCompleteEvent{reason, cookie}));
    });
}

std::vector<std::string> CSoftwareProvider::Requests()
{
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::string> CSoftwareProvider::RequestsSince(std::size_t first)
{
    std::lock_guard lock(mutex_);
    // Lets a test note the log's size, act, and read only what came after: with 5 lines, first = 3
    // gives the last two. A start at or past the end gives an empty list, which also keeps the
    // iterator below in range.
    if (first >= requests_.size()) return {};
    return std::vector<std::string>(requests_.begin() + static_cast<std::ptrdiff_t>(first), requests_.end());
}

std::vector<std::string> CSoftwareProvider::Generations()
{
    std::lock_guard lock(mutex_);
    return generations_;
}

} // namespace KELvo::Software

namespace KELvo::Software {

namespace {

// The filter state of a stream player or recorder, or null.
std::shared_ptr<CFilterState> FilterStateOf(CSoftwareProvider& provider, ULONG resource)
{
    CResourceCore* r = provider.FindResource(resource);
    // Null stands for both an unknown number and a class without filters, and the callers answer
    // E_INVALIDARG for either. The shared pointer keeps the state alive for the caller even if the
    // resource goes.
    return r ? r->FilterState() : nullptr;
}

} // namespace

HRESULT CSoftwareProvider::SetFilterBehaviour(ULONG resource, const FilterBehaviour& behaviour)
{
    auto state = FilterStateOf(*this, resource);
    if (!state) return Platform::E_INVALIDARG;
    std::lock_guard lock(state->mutex);
    state->behaviour = behaviour;
    // Called after the assignment and under the same lock, so it works on the new behaviour.
    state->WithholdChanged();
    return Platform::S_OK;
}

HRESULT CSoftwareProvider::SetRecorderSignal(ULONG resource, std::vector<std::uint8_t> signal)
{
    auto state = FilterStateOf(*this, resource);
    if (!state) return Platform::E_INVALIDARG;
    std::lock_guard lock(state->mutex);
    state->signal = std::move(signal);
    // The position must restart together with the new signal, under one lock. A position of 800
    // left from a longer signal would lie past the end of a new one of 160 bytes.
    state->signalAt = 0;
    return Platform::S_OK;
}

HRESULT CSoftwareProvider::PlayedAudio(ULONG resource, std::vector<std::uint8_t>* audio)
{
    auto state = FilterStateOf(*this, resource);
    if (!state || !audio) return Platform::E_INVALIDARG;
    // Copied under the lock and not cleared, so a later call returns the same audio again plus
    // whatever was added since.
    std::lock_guard lock(state->mutex);
    *audio = state->played;
    return Platform::S_OK;
}

HRESULT CSoftwareProvider::FilterReports(ULONG resource, std::vector<std::string>* reports)
{
    auto state = FilterStateOf(*this, resource);
    if (!state || !reports) return Platform::E_INVALIDARG;
    // The caller gets a copy of all reports so far; reading does not remove them.
    std::lock_guard lock(state->mutex);
    *reports = state->reports;
    return Platform::S_OK;
}

} // namespace KELvo::Software
