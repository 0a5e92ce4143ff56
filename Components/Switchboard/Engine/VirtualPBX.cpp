/*
 * Keeps the running PBX: the registry of lines, the special lines with their agents, the locator
 * connection and the shared services that lines and calls ask for. Load and Reload read the
 * configuration into a local PBXConfiguration and publish it under lock_ only when the whole read
 * succeeded; lines start and stop with that lock free, because they call back in. Locator events
 * pass through OnLmEvent to the line they name. The agents, hub numbers and allocation reports
 * have locks of their own; where lock_ and agentsLock_ are both held, lock_ is taken first.
 */
#include "Components/Switchboard/Engine/VirtualPBX.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Common/Module/ModuleVersion.h"
#include "Components/Orb/EventConnectionPoint.h"
#include "Components/Orb/WorkingObjectPool.h"
#include "Components/Switchboard/Engine/EngineCounters.h"
#include "Components/Switchboard/Engine/EngineSettings.h"
#include "Components/Switchboard/Engine/LineCounters.h"
#include "Components/Switchboard/Engine/OverloadDetector.h"
#include "Components/Switchboard/Engine/SourceLineAgent.h"
#include "Components/Switchboard/Engine/SwitchboardModule.h"
#include "Components/Switchboard/Model/SwitchboardMessages.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Enum.h"
#include "Platform/Com/Guid.h"
#include "Platform/Com/Variant.h"
#include "Platform/EventLog/EventLog.h"

#include <cstdio>
#include <cstring>
#include <set>

namespace KELvo {

namespace {

using Platform::Bstr;
using Platform::Variant;
namespace Log = Platform::EventLog;

constexpr std::int32_t kReaderFlagsNone = 0;
constexpr std::int32_t kReaderFlagsList = 1; // the manager's own meaning
// Only a capacity set aside up front; more external lines than this still fit.
constexpr std::size_t kExternalLinesReserve = 300;

// The order is a contract: ReadConfiguration stores the special lines in this order, the index
// constants below and BeforeReload rely on it, and the first five match the agents' counters in
// CreateSourceLineAgents.
const char16_t* const kSpecialLineProperties[] = {
    u"MusicLine",   u"MusicLine2",   u"DisconnectionLine", u"ErrorLine", u"RingbackLine",
    u"ConferenceInAssistantLine", u"ConferenceOutAssistantLine", u"ParkLine",
};
constexpr std::size_t kConferenceInLineIndex = 5;
constexpr std::size_t kConferenceOutLineIndex = 6;
constexpr std::size_t kParkLineIndex = 7;

// Turns a failed HRESULT into an exception, which ComBoundary at the public methods turns back
// into a result. Success codes such as S_FALSE pass, so callers that need a pointer still test it.
void Check(HRESULT hr)
{
    if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
}

// The property as an object: the reader's failure passes on with its error information;
// anything but a non-null VT_UNKNOWN leaves the result null.
Variant ReadObjectProperty(IConfigObjectReader* reader, const char16_t* name, std::int32_t flags)
{
    Variant value;
    HRESULT hr = reader->GetPropertyValue(Bstr(name), Platform::VT_UNKNOWN, flags, &value);
    if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
    return value;
}

// Keeps two cases apart: a property without an object gives null, which the caller judges, while
// an object that lacks the interface throws.
template <class I>
ComPtr<I> QueryObject(const Variant& value)
{
    ComPtr<I> result;
    if (value.Type() == Platform::VT_UNKNOWN && value.Unknown())
        if (HRESULT hr = value.Unknown()->QueryInterface(Platform::IidOf<I>(), result.PutVoid()); Platform::FAILED(hr))
            ThrowComError(hr);
    return result;
}

template <class I>
ComPtr<I> FromPool(IWorkingObjectPool* pool)
{
    ComPtr<I> result;
    Check(Orb::WorkingObjectPoolGet2(pool, Platform::IidOf<I>(), result.PutVoid()));
    return result;
}

Bstr LineName(ISwitchboardLine* line)
{
    Bstr name;
    Check(line->get_Name(&name));
    return name;
}

Bstr LineGuid(ISwitchboardLine* line)
{
    Bstr guid;
    Check(line->get_Guid(&guid));
    return guid;
}

// Milliseconds as seconds with two decimals, for the start-up event: 1234 gives "1.23".
std::string Seconds(std::uint32_t ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", ms * 0.001);
    return text;
}

// Two nulls count as the same, and one null never matches an object. Interface pointers of one
// object may differ, so a plain pointer comparison would not do for two objects.
bool SameObject(IUnknown* a, IUnknown* b)
{
    if (!a || !b) return a == b;
    return Platform::IsSameObject(a, b);
}

// Orders by the bytes in memory, not by the printed form; a map only needs some strict order that
// tells distinct identifiers apart.
struct GuidLess {
    bool operator()(const Platform::GUID& a, const Platform::GUID& b) const
    {
        return std::memcmp(&a, &b, sizeof a) < 0;
    }
};

// Serves call identifiers too: ParkedCalls parses them with it so that they can be compared with
// the park table.
Platform::GUID ParseLineGuid(const Bstr& text)
{
    Platform::GUID g{};
    Platform::GuidFromString(text.View(), &g);
    return g;
}

} // namespace

// Holding serverLock_ keeps the module in use for the PBX's life. The counter blocks were opened
// by the module's Init; here they are reset for the new PBX.
CVirtualPBX::CVirtualPBX() : serverLock_(SwitchboardModule())
{
    timers_ = std::make_unique<Platform::Sync::TimerQueue>(ModuleClock());
    ResetEngineCounters();
    ResetLineCounterDirectory();
    OpenEngineSettings();
    callerIdReplacement_ = ReadCallerIdReplacement();
    detector_ = std::make_shared<COverloadDetector>();
}

CVirtualPBX::~CVirtualPBX()
{
    // The detector is stopped explicitly because it is shared, and another holder could outlive
    // this object. The timer queue goes next, while the other members still exist; default
    // destruction would follow the reverse order of declaration.
    detector_->Stop();
    timers_.reset();
}

// ---- IVirtualPBX ----

HRESULT CVirtualPBX::get_Info(Bstr* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    char text[96];
    std::snprintf(text, sizeof text, "Kelvo Virtual PBX\nBuild %d.%d.%d.%d\n", KELVO_VERSION_MAJOR, KELVO_VERSION_MINOR,
                  KELVO_VERSION_BUILD, KELVO_VERSION_REVISION);
    *pVal = Bstr::FromUtf8(text);
    return Platform::S_OK;
}

// The caller holds lock_. The copy holds a reference on each line, so a collection or enumerator
// made from it keeps its lines when a reload replaces lines_.
LineSnapshot CVirtualPBX::SnapshotLocked() const
{
    auto lines = std::make_shared<std::vector<ComPtr<ISwitchboardLine>>>();
    lines->reserve(lines_.size());
    for (const auto& [name, line] : lines_) lines->push_back(ComPtr<ISwitchboardLine>(line.Get()));
    return lines;
}

HRESULT CVirtualPBX::get_Lines(ISwitchboardLines** pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = nullptr;
    return Platform::ComBoundary([&] {
        std::lock_guard<std::mutex> g(lock_);
        *pVal = MakeLinesCollection(SnapshotLocked()).Detach();
    });
}

HRESULT CVirtualPBX::EnumerateLines(IEnumSwitchboardLine** ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = nullptr;
    return Platform::ComBoundary([&] {
        std::lock_guard<std::mutex> g(lock_);
        *ret = MakeLinesEnum(SnapshotLocked()).Detach();
    });
}

HRESULT CVirtualPBX::FindLineByGuid(const Bstr& strGuid, ISwitchboardLine** pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = nullptr;
    return Platform::ComBoundary([&] {
        std::lock_guard<std::mutex> g(lock_);
        for (const auto& [name, line] : lines_) {
            // Compares text, not parsed identifiers: strGuid has to be spelt as the line itself
            // gives it.
            if (LineGuid(line.Get()).View() == strGuid.View()) {
                *pVal = line.Get();
                (*pVal)->AddRef();
                return Platform::S_OK;
            }
        }
        return Platform::E_INVALIDARG;
    });
}

HRESULT CVirtualPBX::FindLineByName(const Bstr& strName, ISwitchboardLine** pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = nullptr;
    std::lock_guard<std::mutex> g(lock_);
    // The registry is keyed by the name the line had when the configuration was read, so no line
    // has to be called here.
    auto it = lines_.find(std::u16string(strName.View()));
    if (it == lines_.end()) return Platform::E_INVALIDARG;
    *pVal = it->second.Get();
    (*pVal)->AddRef();
    return Platform::S_OK;
}

HRESULT CVirtualPBX::_Ping() { return Platform::S_OK; }

HRESULT CVirtualPBX::Get(IUnknown** ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = static_cast<IVirtualPBX*>(this);
    AddRef();
    return Platform::S_OK;
}

HRESULT CVirtualPBX::EnumConnectionPoints(Platform::IEnumConnectionPoints** ppEnum)
{
    if (!ppEnum) return Platform::E_POINTER;
    *ppEnum = nullptr;
    return Platform::ComBoundary([&] {
        *ppEnum = Platform::NewConnectionPointsEnum({&events_, &events2_}).Detach();
    });
}

HRESULT CVirtualPBX::FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** ppCP)
{
    if (!ppCP) return Platform::E_POINTER;
    if (riid == events_.Interface()) return events_.Find(riid, ppCP);
    return events2_.Find(riid, ppCP);
}

HRESULT CVirtualPBX::GetClassInfo(Platform::ITypeInfo** ppTI)
{
    return Platform::MakeTypeInfo(Platform::TKIND_COCLASS, CLSID_VirtualPBX, u"VirtualPBX", 0, {}, ppTI);
}

HRESULT CVirtualPBX::GetGUID(DWORD dwGuidKind, Platform::GUID* pGUID)
{
    if (!pGUID) return Platform::E_POINTER;
    if (dwGuidKind != Platform::GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
        *pGUID = Platform::GUID_NULL;
        return Platform::E_INVALIDARG;
    }
    *pGUID = IID_ISwitchboardEventNotification;
    return Platform::S_OK;
}

HRESULT CVirtualPBX::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_IActiveObject || riid == IID_IVirtualPBX || riid == Platform::IID_IDispatch ? Platform::S_OK
                                                                                                    : Platform::S_FALSE;
}

// ---- Configuration ----

void CVirtualPBX::InvalidConfigParam(const char16_t* property)
{
    // Writes the event and then throws in every case; callers rely on it not returning and go on
    // to use the pointer they have just checked.
    const std::string name = Platform::Utf16ToUtf8(property);
    WriteEngineEvent(Log::CategoryConfiguration, MSG_SWITCHBOARD_E_INVALID_CONFIG_PARAM, {name});
    ThrowComErrorMessage(static_cast<HRESULT>(MSG_SWITCHBOARD_E_INVALID_CONFIG_PARAM), property);
}

// Fills out step by step and throws at the first bad entry, which leaves out half filled; the
// callers pass a local object and use it only after a normal return. Each line read is also
// attached to this engine, in BeforeReload as much as in Load.
void CVirtualPBX::ReadConfiguration(IConfigObjectReader* reader, PBXConfiguration& out)
{
    KELVO_ASSERT(reader);
    std::uint32_t started = ModuleTickCount();
    {
        ComPtr<IWorkingObjectPool> pool =
            QueryObject<IWorkingObjectPool>(ReadObjectProperty(reader, u"ResourceManager", kReaderFlagsNone));
        if (!pool) ThrowComError(Platform::E_UNEXPECTED);
        ComPtr<ISwitchboardResources> manager;
        if (HRESULT hr = Orb::WorkingObjectPoolGet2(pool.Get(), IID_ISwitchboardResources, manager.PutVoid());
            Platform::FAILED(hr))
            ThrowComError(hr);
        out.resourceManager = manager;
    }
    std::uint32_t now = ModuleTickCount();
    // Unsigned subtraction gives the right span even when the tick count wraps: from 0xFFFFFFF0 to
    // 0x10 is 32 ms.
    out.resourceManagerMs = now - started;
    started = now;

    std::set<std::u16string> loadedIds;
    {
        ComPtr<IValue> list = QueryObject<IValue>(ReadObjectProperty(reader, u"Lines", kReaderFlagsList));
        if (!list) ThrowComError(Platform::E_UNEXPECTED);
        ComPtr<IValueCollection> collection;
        Check(list->GetInterface(IID_IValueCollection, collection.PutVoid()));
        ComPtr<Platform::IEnumVARIANT> items;
        Check(collection->EnumerateValues(items.Put()));
        if (!items) ThrowComError(Platform::E_UNEXPECTED);
        for (;;) {
            Variant item;
            Platform::ULONG fetched = 0;
            Check(items->Next(1, &item, &fetched));
            // The end shows in the count: S_FALSE is no failure, so Check lets it pass.
            if (fetched < 1) break;
            Variant object;
            Check(Platform::ChangeType(object, item, Platform::VT_UNKNOWN));
            if (!object.Unknown()) ThrowComError(Platform::E_UNEXPECTED);
            ComPtr<IWorkingObjectPool> pool;
            Check(object.Unknown()->QueryInterface(IID_IWorkingObjectPool, pool.PutVoid()));
            ComPtr<ISwitchboardLine> publicLine = FromPool<ISwitchboardLine>(pool.Get());
            ComPtr<ISwitchboardLineInternal> line = FromPool<ISwitchboardLineInternal>(pool.Get());
            Check(line->AttachEngine(this));
            const Bstr name = LineName(line.Get());
            std::u16string key(name.View());
            // Names are the registry's keys, so emplace would drop a second line of the same name
            // without notice; the whole configuration is refused instead.
            if (out.lines.count(key)) {
                WriteEngineEvent(Log::CategoryConfiguration, MSG_SWITCHBOARD_E_DUPLICATED_LINE_NAME, {name.Utf8()});
                ThrowComErrorMessage(static_cast<HRESULT>(MSG_SWITCHBOARD_E_DUPLICATED_LINE_NAME), name);
            }
            loadedIds.insert(std::u16string(LineGuid(line.Get()).View()));
            out.lines.emplace(std::move(key), line);
        }
    }
    for (const char16_t* property : kSpecialLineProperties) {
        ComPtr<IWorkingObjectPool> pool =
            QueryObject<IWorkingObjectPool>(ReadObjectProperty(reader, property, kReaderFlagsNone));
        if (!pool) InvalidConfigParam(property);
        ComPtr<ISwitchboardLineInternal> line;
        if (Platform::FAILED(Orb::WorkingObjectPoolGet2(pool.Get(), IID_ISwitchboardLineInternal, line.PutVoid())) ||
            !line)
            InvalidConfigParam(property);
        // A special line must also stand in Lines: only the lines listed there are started,
        // stopped and found by name.
        if (!loadedIds.count(std::u16string(LineGuid(line.Get()).View()))) InvalidConfigParam(property);
        out.specialLines.push_back(pool);
    }
    out.linesMs = ModuleTickCount() - started;
}

// The caller holds lock_. This has to follow each replacement of lines_, since NextExternalLine
// looks only at this list. A line whose kind cannot be read is left out, and the cursor restarts
// because old positions mean nothing in the new list.
void CVirtualPBX::RebuildExternalLinesLocked()
{
    externalLines_.clear();
    externalLines_.reserve(kExternalLinesReserve);
    externalCursor_ = 0;
    for (const auto& [name, line] : lines_) {
        SwitchboardLineKind kind;
        if (Platform::SUCCEEDED(line->get_Kind(&kind)) && kind == SwitchboardLineKind_External)
            externalLines_.push_back(line);
    }
}

void CVirtualPBX::ConnectLocator()
{
    ComPtr<ILocationManagerLocalFactory> factory;
    HRESULT hr = Platform::CoCreateInstance(CLSID_LocationManagerLocalFactory, nullptr, Platform::CLSCTX_ALL,
                                            IID_ILocationManagerLocalFactory, factory.PutVoid());
    if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
    ComPtr<ILocationManager> locator;
    Check(factory->get_Locus(locator.Put()));
    if (!locator) ThrowComError(Platform::E_UNEXPECTED);
    ComPtr<Platform::IConnectionPointContainer> container;
    Check(locator->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()));
    ComPtr<Platform::IConnectionPoint> point;
    Check(container->FindConnectionPoint(IID_ILmNotificationEvent, point.Put()));
    DWORD cookie = 0;
    // From here the locator holds a reference to this object and may call OnLmEvent. The members
    // are set only after Advise worked, so an earlier failure leaves DisconnectLocator nothing to
    // undo.
    Check(point->Advise(static_cast<ILmNotificationEvent*>(this), &cookie));
    locator_ = locator;
    locatorPoint_ = point;
    locatorCookie_ = cookie;
}

// ---- IActiveObject ----

HRESULT CVirtualPBX::Load(IConfigObjectReader* pReader, std::int32_t* plRegisterFlags)
{
    if (plRegisterFlags) *plRegisterFlags = kVirtualPBXRegisterFlags;
    return Platform::ComBoundary([&] {
        const std::uint32_t started = ModuleTickCount();
        ConnectLocator();
        ComPtr<IPropertyManager> properties;
        HRESULT hr = Platform::CoCreateInstance(CLSID_PropertiesManager, nullptr, Platform::CLSCTX_ALL,
                                                IID_IPropertyManager, properties.PutVoid());
        if (Platform::FAILED(hr)) {
            // The try block below does not cover this failure, so the connection is taken down by
            // hand.
            DisconnectLocator();
            ThrowComErrorInfo(hr);
        }
        propertyManager_ = properties;
        const std::uint32_t connectionsMs = ModuleTickCount() - started;

        PBXConfiguration config;
        std::set<ISwitchboardLineInternal*> startedLines;
        try {
            ReadConfiguration(pReader, config);
            {
                // The locator may already call in (its filter is set last).
                std::lock_guard<std::mutex> g(lock_);
                // Published before any line starts, since a starting line calls back into this
                // object.
                resourceManager_ = config.resourceManager;
                specialLines_ = config.specialLines;
                lines_ = config.lines;
                RebuildExternalLinesLocked();
            }
            CreateSourceLineAgents(config.specialLines, config.resourceManager.Get());

            std::optional<ComError> firstFailure;
            for (const auto& [name, line] : config.lines) {
                // One failing line does not keep the others from their start. The first error is
                // saved together with its error object, which GetErrorInfo takes from the thread
                // and a later start could replace; it fails the load once every line has been
                // tried.
                HRESULT startHr = line->Start();
                if (Platform::FAILED(startHr)) {
                    // Releases threads that wait in WaitUntilStarted, as an offer to this line
                    // does.
                    line->AbandonStart();
                    if (!firstFailure) {
                        Platform::ComPtr<Platform::IErrorInfo> info;
                        Platform::GetErrorInfo(0, info.Put());
                        firstFailure.emplace(startHr, info);
                    }
                }
                // Inserted even when the start failed, as AbandonStart was already called for it;
                // the handler below then deals only with lines never tried.
                startedLines.insert(line.Get());
            }
            if (firstFailure) throw *firstFailure;

            detector_->Start();
            const std::uint32_t totalMs = ModuleTickCount() - started;
            WriteEngineEvent(Log::CategoryStartup, MSG_SWITCHBOARD_STARTED,
                             {Seconds(totalMs), Seconds(connectionsMs), Seconds(config.resourceManagerMs),
                              Seconds(config.linesMs)});
            // With the filter set last, the events the locator replays find every line in the
            // registry and past its start.
            Check(locator_->SetEventFilter(locatorCookie_, kLocatorEventFilter));
        } catch (const ComError&) {
            // No thread may wait for a start that will never come.
            for (const auto& [name, line] : config.lines)
                if (!startedLines.count(line.Get())) line->AbandonStart();
            // The locator would otherwise hold this object for ever: the manager only
            // releases an object whose Load failed.
            DisconnectLocator();
            throw;
        }
    });
}

HRESULT CVirtualPBX::BeforeReload(IConfigObjectReader* pReader)
{
    return Platform::ComBoundary([&] {
        // A trial read whose result is thrown away, so that a bad configuration is refused before
        // Reload touches the registry. The resource manager and the special lines must be the same
        // objects as now, because Reload does not replace them.
        PBXConfiguration config;
        ReadConfiguration(pReader, config);
        std::lock_guard<std::mutex> g(lock_);
        if (!SameObject(config.resourceManager.Get(), resourceManager_.Get())) InvalidConfigParam(u"ResourceManager");
        for (std::size_t i = 0; i < config.specialLines.size(); ++i) {
            IUnknown* running = i < specialLines_.size() ? specialLines_[i].Get() : nullptr;
            if (!SameObject(config.specialLines[i].Get(), running)) InvalidConfigParam(kSpecialLineProperties[i]);
        }
    });
}

HRESULT CVirtualPBX::Reload(IConfigObjectReader* pReader)
{
    return Platform::ComBoundary([&] {
        PBXConfiguration config;
        ReadConfiguration(pReader, config);

        // The new list is in place before lines stop and start, as at load; the lock is not
        // held across a line's Stop or Start, which call back into this object (the park line).
        std::map<Platform::GUID, ComPtr<ISwitchboardLineInternal>, GuidLess> running, fresh;
        std::vector<std::u16string> createdNames;
        {
            std::lock_guard<std::mutex> g(lock_);
            // Lines are matched by GUID, not by name: a renamed line keeps its GUID and is neither
            // stopped nor started, only listed under its new key, while a new GUID under an old
            // name counts as one line deleted and one created.
            for (const auto& [name, line] : lines_) running.emplace(ParseLineGuid(LineGuid(line.Get())), line);
            for (const auto& [name, line] : config.lines) {
                const Platform::GUID id = ParseLineGuid(LineGuid(line.Get()));
                fresh.emplace(id, line);
                // Names are collected now, since the move below takes the contents of
                // config.lines.
                if (!running.count(id)) createdNames.push_back(name);
            }
            lines_ = std::move(config.lines);
            RebuildExternalLinesLocked();
        }

        std::vector<ComPtr<ISwitchboardLine>> deleted, created;
        for (const auto& [id, line] : running) {
            if (fresh.count(id)) continue;
            deleted.push_back(ComPtr<ISwitchboardLine>(line.Get()));
            // The running map holds the reference that keeps the line alive here, since lines_ no
            // longer lists it.
            events_.Raise(&ISwitchboardEventNotification::OnLineDeleted, ComPtr<ISwitchboardLine>(line.Get()));
            line->Stop();
        }
        // A line that fails to start stays registered, as at load; the reload goes on so that
        // no stopped line stays registered and no started line is left out.
        std::optional<ComError> firstFailure;
        for (const auto& [id, line] : fresh) {
            if (running.count(id)) continue;
            created.push_back(ComPtr<ISwitchboardLine>(line.Get()));
            HRESULT hr = line->Start();
            if (Platform::FAILED(hr)) {
                line->AbandonStart();
                if (!firstFailure) {
                    Platform::ComPtr<Platform::IErrorInfo> info;
                    Platform::GetErrorInfo(0, info.Put());
                    firstFailure.emplace(hr, info);
                }
            }
            // Raised for a line that failed to start as well, since it stays in lines_.
            events_.Raise(&ISwitchboardEventNotification::OnLineCreated, ComPtr<ISwitchboardLine>(line.Get()));
        }
        // Has to come after the registry change, because OnLmEvent looks the line up in lines_,
        // and with lock_ free, because it takes that lock.
        ReplayLocatorTo(createdNames);

        auto raiseArray = [&](HRESULT (ISwitchboardEventNotification2::*method)(std::uint32_t, ISwitchboardLine**),
                              const std::vector<ComPtr<ISwitchboardLine>>& list) {
            // Each attempt gets a fresh array: a subscriber may keep or change what it was given.
            events2_.Raise([method, list](IUnknown* sink) {
                // The copy of list in the closure keeps the references; the array carries bare
                // pointers and ends with the call.
                std::vector<ISwitchboardLine*> array;
                for (const auto& l : list) array.push_back(l.Get());
                return (static_cast<ISwitchboardEventNotification2*>(sink)->*method)(
                    static_cast<std::uint32_t>(array.size()), array.data());
            });
        };
        if (!deleted.empty()) raiseArray(&ISwitchboardEventNotification2::OnLinesDeleted, deleted);
        if (!created.empty()) raiseArray(&ISwitchboardEventNotification2::OnLinesCreated, created);
        // The error comes last, after all events, so the caller sees a failure although the new
        // configuration is in force.
        if (firstFailure) throw *firstFailure;
    });
}

// The commit that makes a line reaches the locator and the manager's hot restart in either
// order, and an event for a line not in the list is dropped: a user added while the server
// runs would be logged on at her terminal with her stub line never told, and the calls of her
// phone set would ring no telephone. So each line a reload made hears what the event filter
// replays to the lines of a load: that it was added and, for a stub line whose user is at a
// terminal, her log-on there. Told again by the locator afterwards, a line changes nothing.
void CVirtualPBX::ReplayLocatorTo(const std::vector<std::u16string>& lineNames)
{
    ComPtr<ILocationManager> locator;
    {
        std::lock_guard<std::mutex> g(lock_);
        locator = locator_;
    }
    if (!locator) return;
    for (const std::u16string& name : lineNames) {
        const Bstr id(name);
        ComPtr<ILmLineInfo> line;
        if (locator->get_LineInfo(id, line.Put()) != Platform::S_OK || !line) continue;
        OnLmEvent(LME_LINE_ADDED, nullptr, line.Get(), Bstr());
        ComPtr<ILmUserInfo> owner;
        ComPtr<ILmLineInfo> stub;
        ComPtr<ILmTerminalInfo> terminal;
        Bstr stubId, number;
        if (locator->get_OwnerInfo(id, owner.Put()) != Platform::S_OK || !owner ||
            owner->get_StubLine(stub.Put()) != Platform::S_OK || !stub ||
            Platform::FAILED(stub->get_LineId(&stubId)) || stubId.View() != name ||
            owner->get_Terminal(terminal.Put()) != Platform::S_OK || !terminal ||
            Platform::FAILED(terminal->get_DialableNumber(&number)) || number.Empty())
            continue;
        // Going through OnLmEvent also fills logons_, so UserLoggedOnAt knows the terminal.
        OnLmEvent(LME_USER_LOGON, owner.Get(), stub.Get(), number);
    }
}

void CVirtualPBX::DisconnectLocator()
{
    // Unadvise makes the locator let go of this object. Clearing the point makes a second call do
    // nothing, as when Unload follows a failed Load.
    if (locatorPoint_) locatorPoint_->Unadvise(locatorCookie_); // a failure changes nothing here
    locatorPoint_ = nullptr;
    locatorCookie_ = 0;
}

// The caller holds lock_ and has stopped the lines. agentsLock_ is taken inside it; the other
// methods here that use agentsLock_ take it alone, so the order cannot turn round.
void CVirtualPBX::UnloadLocked()
{
    resourceManager_ = nullptr;
    specialLines_.clear();
    {
        std::lock_guard<std::mutex> a(agentsLock_);
        agents_.clear();
        assistantLines_[0] = assistantLines_[1] = nullptr;
    }
    locator_ = nullptr;
    propertyManager_ = nullptr;
}

HRESULT CVirtualPBX::Unload()
{
    return Platform::ComBoundary([&] {
        // The lines stop outside the PBX lock: a line's stop waits for its queued steps, and
        // a step (an offer reading the caller's identity) may be waiting for that lock. The
        // locator, the resource manager and the agents stay until every line has stopped.
        LineRegistry stopping;
        {
            std::lock_guard<std::mutex> g(lock_);
            detector_->Stop();
            DisconnectLocator();
            // Swapping empties the registry, so lookups find no line from here on, while stopping
            // keeps the lines alive until they have stopped.
            stopping.swap(lines_);
            externalLines_.clear();
            externalCursor_ = 0;
        }
        try {
            for (const auto& [name, line] : stopping) {
                events_.Raise(&ISwitchboardEventNotification::OnLineDeleted, ComPtr<ISwitchboardLine>(line.Get()));
                line->Stop();
            }
        } catch (const ComError&) {
            // The shutdown goes on with the lines not yet stopped released.
        }
        stopping.clear();
        // A block of its own, so that a failure among the lines does not keep OnShutdown from
        // being raised.
        try {
            events_.Raise(&ISwitchboardEventNotification::OnShutdown);
            events2_.Raise(&ISwitchboardEventNotification2::OnShutdown2);
        } catch (const ComError&) {
        }
        std::lock_guard<std::mutex> g(lock_);
        UnloadLocked();
    });
}

HRESULT CVirtualPBX::Ping() { return Platform::S_OK; }

// ---- ILmNotificationEvent ----

HRESULT CVirtualPBX::OnLmEvent(LM_EVENT event, ILmUserInfo* pUser, ILmLineInfo* pLine, const Bstr& strTerminalNumber)
{
    // The filter test looks at the low 16 bits only; the log-on and log-out tests below compare
    // the whole value.
    const std::uint32_t bits = static_cast<std::uint32_t>(event) & 0xFFFF;
    if ((bits & kLocatorEventFilter) == 0) return Platform::S_OK;
    return Platform::ComBoundary([&] {
        ComPtr<ILmNotificationEvent> sink;
        {
            std::lock_guard<std::mutex> g(lock_);
            const std::u16string terminal(strTerminalNumber.View());
            // The table is updated before the line is looked up, so a log-on is kept even when its
            // line is not in the registry; UserLoggedOnAt asks by terminal number alone.
            if (event == LME_USER_LOGON && pLine && pUser) {
                Bstr number, user;
                if (Platform::SUCCEEDED(pLine->get_DialableNumber(&number)) &&
                    Platform::SUCCEEDED(pUser->get_UserId(&user)))
                    logons_[terminal] = {user, number};
            } else if (event == LME_USER_LOGOUT) {
                logons_.erase(terminal);
            }
            // An event without a line, such as a log-out may be, ends with the table.
            if (!pLine) return;
            Bstr lineId;
            Check(pLine->get_LineId(&lineId));
            // The locator's line identifier is matched with the line's name; an event for a line
            // not in the registry goes no further.
            auto it = lines_.find(std::u16string(lineId.View()));
            if (it == lines_.end()) return;
            it->second->QueryInterface(IID_ILmNotificationEvent, sink.PutVoid());
        }
        // The line asks the engine (this lock) and the user properties in its turn.
        if (sink) sink->OnLmEvent(event, pUser, pLine, strTerminalNumber);
    });
}

// ---- Services ----

std::optional<LockedLine> CVirtualPBX::NextExternalLine()
{
    std::lock_guard<std::mutex> g(lock_);
    const std::size_t n = externalLines_.size();
    // Round robin: the search starts one past the line handed out last and ends with that line
    // itself. With four lines and the cursor at 2 the order is 3, 0, 1, 2. Without external lines
    // the loop does not run, so there is no division by zero.
    for (std::size_t step = 1; step <= n; ++step) {
        const std::size_t i = (externalCursor_ + step) % n;
        const ComPtr<ISwitchboardLineInternal>& line = externalLines_[i];
        // A quick test first; the caller needs the lock as well, so a line that passes but gives
        // no lock is skipped too.
        if (!line->CanTakeOutgoingCallNow()) continue;
        ComPtr<ISwitchboardLineLock> lockable;
        if (Platform::FAILED(line->QueryInterface(IID_ISwitchboardLineLock, lockable.PutVoid())) || !lockable) continue;
        ComPtr<IUnknown> lock;
        if (Platform::FAILED(lockable->GetLock(lock.Put())) || !lock) continue;
        // Moves only on success, so a search that finds nothing leaves the turn where it was.
        externalCursor_ = i;
        return LockedLine{line, lock};
    }
    return std::nullopt;
}

std::optional<std::pair<Bstr, Bstr>> CVirtualPBX::UserLoggedOnAt(const Bstr& terminal)
{
    std::lock_guard<std::mutex> g(lock_);
    auto it = logons_.find(std::u16string(terminal.View()));
    if (it == logons_.end()) return std::nullopt;
    return it->second;
}

namespace {

// The identifiers of the calls now on the park line.
std::vector<std::pair<Platform::GUID, ComPtr<ISwitchboardCall>>> ParkedCalls(IWorkingObjectPool* parkLine)
{
    std::vector<std::pair<Platform::GUID, ComPtr<ISwitchboardCall>>> calls;
    if (!parkLine) return calls;
    ComPtr<ISwitchboardPrivateLine> line = FromPool<ISwitchboardPrivateLine>(parkLine);
    ComPtr<IEnumSwitchboardCall> e;
    Check(line->EnumerateCalls(e.Put()));
    if (!e) return calls;
    for (;;) {
        ISwitchboardCall* call = nullptr;
        std::uint32_t fetched = 0;
        if (e->Next(1, &call, &fetched) != Platform::S_OK || fetched == 0) break;
        // Next hands over a reference; Attach takes it without adding one, so the call is let go
        // when held and its copies are gone.
        ComPtr<ISwitchboardCall> held = ComPtr<ISwitchboardCall>::Attach(call);
        Bstr id;
        Check(held->get_Guid(&id));
        calls.emplace_back(ParseLineGuid(id), held);
    }
    return calls;
}

} // namespace

std::uint32_t CVirtualPBX::AllocateParkNumber(const Platform::GUID& call)
{
    // Done before lock_ is taken: ParkLine locks it too, and one thread cannot take a std::mutex
    // twice.
    const auto parked = ParkedCalls(ParkLine().Get());
    std::lock_guard<std::mutex> g(lock_);
    for (std::size_t i = 0; i < parkTable_.size(); ++i) {
        // A slot is free when its call is no longer on the park line, so numbers are reused from
        // the lowest. With slots A, B, C and B gone, a new call takes index 1 and gets number 2;
        // with all three still parked it gets 4.
        bool inUse = false;
        for (const auto& p : parked) inUse = inUse || p.first == parkTable_[i];
        if (!inUse) {
            parkTable_[i] = call;
            return static_cast<std::uint32_t>(i + 1);
        }
    }
    parkTable_.push_back(call);
    return static_cast<std::uint32_t>(parkTable_.size());
}

ComPtr<ISwitchboardCall> CVirtualPBX::FindParkedCall(std::uint32_t number)
{
    Platform::GUID wanted{};
    {
        std::lock_guard<std::mutex> g(lock_);
        // Numbers start at 1, so 0 and numbers beyond the table give null before the subtraction.
        if (number < 1 || number > parkTable_.size()) return nullptr;
        wanted = parkTable_[number - 1];
    }
    // The table can still name a call that has left the park line; only a call found there now is
    // returned.
    for (const auto& p : ParkedCalls(ParkLine().Get()))
        if (p.first == wanted) return p.second;
    return nullptr;
}

std::uint32_t CVirtualPBX::NewCallHubId()
{
    std::lock_guard<std::mutex> g(hubIdLock_);
    return ++lastHubId_;
}

bool CVirtualPBX::IsOverloaded() { return detector_->IsOverloaded(); }

ComPtr<IWorkingObjectPool> CVirtualPBX::ParkLine()
{
    std::lock_guard<std::mutex> g(lock_);
    return kParkLineIndex < specialLines_.size() ? specialLines_[kParkLineIndex] : nullptr;
}

ComPtr<IWorkingObjectPool> CVirtualPBX::ConferenceAssistantLine(bool out)
{
    // Not the PBX lock: the lines' shut-down under it waits for steps that reach here.
    std::lock_guard<std::mutex> a(agentsLock_);
    return assistantLines_[out ? 1 : 0];
}

void CVirtualPBX::CreateSourceLineAgents(const std::vector<ComPtr<IWorkingObjectPool>>& lines,
                                          ISwitchboardResources* resources)
{
    // The two music agents share one gauge.
    static constexpr EngineCounter kCounters[kSpecialAgentCount] = {
        EngineCounter::MusicListeners, EngineCounter::MusicListeners, EngineCounter::DisconnectionListeners,
        EngineCounter::ErrorToneListeners, EngineCounter::RingbackListeners};
    // Agents are built with no lock held and published in one step; their position is the
    // SpecialAgent value that SourceLineAgent looks up.
    std::vector<ComPtr<ISwitchboardSourceLineAgentInternal>> agents;
    for (std::size_t i = 0; i < kSpecialAgentCount && i < lines.size(); ++i)
        agents.push_back(CreateSourceLineAgent(this, lines[i].Get(), resources, kCounters[i]));
    std::lock_guard<std::mutex> a(agentsLock_);
    agents_ = std::move(agents);
    assistantLines_[0] = kConferenceInLineIndex < lines.size() ? lines[kConferenceInLineIndex] : nullptr;
    assistantLines_[1] = kConferenceOutLineIndex < lines.size() ? lines[kConferenceOutLineIndex] : nullptr;
}

ComPtr<ISwitchboardSourceLineAgentInternal> CVirtualPBX::SourceLineAgent(SpecialAgent which)
{
    const auto index = static_cast<std::size_t>(which);
    std::lock_guard<std::mutex> a(agentsLock_);
    // An empty list, as before the load, gives null, so callers have to test.
    return index < agents_.size() ? agents_[index] : nullptr;
}

void CVirtualPBX::SpecialCallGone(ISwitchboardCall* call)
{
    std::vector<ComPtr<ISwitchboardSourceLineAgentInternal>> agents;
    {
        std::lock_guard<std::mutex> a(agentsLock_);
        // Copied so that CallGone runs without agentsLock_ and an agent may ask this object for
        // other agents.
        agents = agents_;
    }
    for (const auto& agent : agents) {
        try {
            agent->CallGone(call);
        } catch (const ComError&) {
            // The ending call has nobody to tell.
        }
    }
}

bool CVirtualPBX::IsServedByMusicAgent(ISwitchboardCall* call)
{
    for (SpecialAgent which : {SpecialAgent::Music, SpecialAgent::Music2}) {
        ComPtr<ISwitchboardSourceLineAgentInternal> agent = SourceLineAgent(which);
        if (!agent) continue;
        ComPtr<ISwitchboardCall> served = agent->SpecialCall();
        if (served && SameObject(served.Get(), call)) return true;
    }
    return false;
}

ComPtr<ILocationManager> CVirtualPBX::LocationManager()
{
    // Returned as a counted copy, so the caller can go on using it after UnloadLocked clears the
    // member; the two getters below work the same way.
    std::lock_guard<std::mutex> g(lock_);
    return locator_;
}

ComPtr<ISwitchboardResources> CVirtualPBX::ResourceManager()
{
    std::lock_guard<std::mutex> g(lock_);
    return resourceManager_;
}

ComPtr<IPropertyManager> CVirtualPBX::PropertyManager()
{
    std::lock_guard<std::mutex> g(lock_);
    return propertyManager_;
}

std::int64_t CVirtualPBX::TicksPerMillisecond() const { return kPerformanceFrequency / 1000; }

namespace {

// Ties a resource class to its bit in reported_ and to the messages for failure and recovery.
struct ReportedClass {
    Platform::GUID clsid;
    std::uint32_t flag;
    std::uint32_t failed;
    std::uint32_t recovered;
};
const ReportedClass kReportedClasses[] = {
    {CLSID_SignalGenerator, kGeneratorReported, static_cast<std::uint32_t>(MSG_SWITCHBOARD_GENERATOR_ALLOCATION_FAILED),
     MSG_SWITCHBOARD_GENERATOR_ALLOCATED},
    {CLSID_SignalDetector, kDetectorReported, static_cast<std::uint32_t>(MSG_SWITCHBOARD_DETECTOR_ALLOCATION_FAILED),
     MSG_SWITCHBOARD_DETECTOR_ALLOCATED},
    {CLSID_StreamPlayer, kPlayerReported, static_cast<std::uint32_t>(MSG_SWITCHBOARD_PLAYER_ALLOCATION_FAILED), MSG_SWITCHBOARD_PLAYER_ALLOCATED},
    {CLSID_StreamRecorder, kRecorderReported, static_cast<std::uint32_t>(MSG_SWITCHBOARD_RECORDER_ALLOCATION_FAILED),
     MSG_SWITCHBOARD_RECORDER_ALLOCATED},
};

const ReportedClass* FindReportedClass(const Platform::GUID& clsid)
{
    for (const ReportedClass& c : kReportedClasses)
        if (c.clsid == clsid) return &c;
    return nullptr;
}

} // namespace

void CVirtualPBX::ReportAllocationFailure(const Bstr& lineName, const Bstr& resourceClass, const Bstr& reason)
{
    Platform::GUID clsid{};
    const ReportedClass* c =
        Platform::SUCCEEDED(Platform::GuidFromString(resourceClass.View(), &clsid)) ? FindReportedClass(clsid) : nullptr;
    // The lock covers the test, the bit and the event, so two threads failing at once for one
    // listed class write one event.
    std::lock_guard<std::mutex> g(reportLock_);
    if (!c) {
        WriteEngineEvent(Log::CategoryGeneral, MSG_SWITCHBOARD_DYNAMIC_ALLOCATION_FAILED,
                         {lineName.Utf8(), reason.Utf8(), resourceClass.Utf8()});
        return;
    }
    // One event per class until it recovers: three failed generator allocations in a row write one
    // event, the next successful one writes the recovery event and clears the bit, and a later
    // failure is written again.
    if (reported_ & c->flag) return;
    reported_ |= c->flag;
    WriteEngineEvent(Log::CategoryGeneral, c->failed, {lineName.Utf8(), reason.Utf8()});
}

void CVirtualPBX::ReportAllocationSuccess(IResourceInfo* resource)
{
    std::lock_guard<std::mutex> g(reportLock_);
    // With no failure outstanding it ends here, without asking the resource for its class.
    if (reported_ == 0) return;
    KELVO_ASSERT(resource);
    Platform::GUID clsid{};
    Check(resource->get_ResourceClass(&clsid));
    const ReportedClass* c = FindReportedClass(clsid);
    if (!c || !(reported_ & c->flag)) return;
    reported_ &= ~c->flag;
    WriteEngineEvent(Log::CategoryGeneral, c->recovered);
}

} // namespace KELvo
