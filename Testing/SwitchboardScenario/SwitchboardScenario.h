// A virtual PBX with virtual lines as the server runs it, in the test process on a virtual
// clock: the fixture writes a configuration into a throw-away SQLite store (a software
// resource provider, a resource manager over it, the lines' address translator in front
// of a stored translator tree that routes each line's dialable address to it, the eight
// special lines the PBX needs, the test's own lines and the PBX), and the active object
// manager loads it; the engine's classes come from this process, the resource manager,
// the provider and the translators from their modules. The user locator and the user
// properties are held in memory. The test builds its lines, loads, and drives calls
// through the public interfaces; ServiceStandIn plays the service that subscribes to a
// line and answers, holds or hangs up on cue. Internal lines take a phone station each from
// the provider, whose hook events the test raises through the provider's control.
//
// Store layout, under the root's "Scenario": "Provider", "ResourceManager" (its
// "Providers" list names the provider), "LineProvider" (the lines' provider value),
// "Translator" (the lines' translator), "Lines\<n>" (the lines, in the order added),
// "Plan" (the translator tree: a group "P:<address>,Y" per line); the PBX at the root's
// "Switchboard", where the telephony provider looks it up. The manager's class is registered
// in the process, as the manager's own process has it.
#pragma once
#include "Components/Switchboard/Engine/InternalLine.h"
#include "Components/Switchboard/Engine/LineGroup.h"
#include "Components/Switchboard/Engine/ProxyLine.h"
#include "Components/Switchboard/Engine/StubLine.h"
#include "Components/Switchboard/Engine/VirtualLine.h"
#include "Components/Switchboard/Engine/VirtualPBX.h"
#include "Testing/ConfigStoreFixture.h"
#include "Testing/FakeLocator/FakeLocator.h"
#include "Testing/SoftwareResourceProvider/SoftwareProviderControl.h"
#include "Testing/SwitchboardScenario/ScenarioConfig.h"
#include "Testing/TempStateRoot.h"
#include "Testing/ToolkitFakes/FakePropertyManager.h"
#include "Testing/ToolkitFakes/FakeSecurityManager.h"
#include "Testing/VirtualClock.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Testing {

// The phone-line part of an internal line's configuration.
struct InternalLineSettings {
    std::u16string dialAssistant = u"800";
    std::u16string flashAssistant;
    std::u16string callWaitingAssistant;
    std::int32_t ringingPattern = 1;
    std::int32_t ringingTimeoutSeconds = 20;
    // Empty: the line's own pool of one station.
    std::u16string pool;
};

// A telephony event handler over the telephony provider "LineBridge.tsp", stored as a
// server's configuration holds one, its lines as the configuration toolkit writes them.
struct TelephonyHandlerSettings {
    // The test's lines it serves, by name: a line configuration each ("TAPILine" the name,
    // "ServiceName" empty, "ServiceBlock" the scenario's service block).
    std::vector<std::u16string> lines;
    std::int32_t loadingTimeout = 1;
    std::int32_t interLineTimeout = 1;
    // In the start-up list from Load on, or only once AddHandlerToStartUp commits it there.
    bool atStartUp = true;
};

// How SwitchboardScenario::AddMediaServerProvider stores the media-server provider beside the
// software provider.
struct MediaServerSetup {
    bool listedFirst = false;
    std::u16string musicLine;
};

class SwitchboardScenario {
public:
    // Installs the virtual clock as the module's clock, writes the fixed part of the
    // configuration, starts the active object manager and adds the eight special lines.
    // The given modules (paths of their libraries, block modules for a stored service) are
    // registered with the fixed ones before the manager starts: it lists the classes it pools
    // once, at its start. Throws std::runtime_error when any of it fails.
    explicit SwitchboardScenario(std::vector<std::string> modules = {});
    // Unloads the PBX, shuts the manager down (it unloads every object), then gives the
    // module its clock back.
    ~SwitchboardScenario();
    SwitchboardScenario(const SwitchboardScenario&) = delete;
    SwitchboardScenario& operator=(const SwitchboardScenario&) = delete;

    // A line of the test, stored and loaded by the manager (not yet attached); a line with a
    // pickup group (AddPickupGroup) offers its ringing calls to the group's other lines.
    Platform::ComPtr<KELvo::CVirtualLine> AddLine(std::u16string name, std::u16string address, bool disabled = false,
                                                  KELvo::IConfigObject* pickupGroup = nullptr);
    // A stored line group for AddLine, at "Groups\<n>"; a line names the group object itself
    // in its "Group", as the configuration tools write it.
    Platform::ComPtr<KELvo::IConfigObject> AddPickupGroup();
    // An internal line of the test with a phone station of its own (a pool of one station,
    // at most kStationPools lines), stored and loaded by the manager.
    static constexpr std::size_t kStationPools = 12;
    Platform::ComPtr<KELvo::CInternalLine> AddInternalLine(std::u16string name, std::u16string address,
                                                           const InternalLineSettings& settings = {});
    // A proxy line of the test, "Proxy<address>" (dial assistant "800"), and its stub line,
    // "Stub<address>" at the stub's address, each naming the other, stored and loaded by the
    // manager. The stub calls the terminal where the proxy's user is logged on.
    // With `onMediaServer` (after AddMediaServerProvider) both lines are the media-server
    // provider's, so that the proxy's calls take the resource of the stub's leg (a channel of
    // that provider) into their groups: stored only, loaded by the PBX at Load, and the pair
    // returned is empty (the PBX's FindLineByName has them then).
    struct ProxyPair {
        Platform::ComPtr<KELvo::CProxyLine> proxy;
        Platform::ComPtr<KELvo::CStubLine> stub;
    };
    ProxyPair AddProxyLine(const std::u16string& address, const std::u16string& stubAddress,
                           bool onMediaServer = false);
    // The provider's resource ID of the station the internal line takes (the line's pool
    // holds this one station).
    Platform::ULONG StationOf(KELvo::CInternalLine* line);
    // Raises the digits, one after another, on the one signal detector selected at the
    // moment (the provider refuses a digit on a detector nobody selected). False when no
    // detector is selected.
    bool TypeDigits(const std::string& digits);

    // Before Load, once: the media-server provider (its module registered by the test) where
    // the server's path finds it, "Switchboard\ResourceManager\Providers\Provider" (a named entry
    // of the resource manager's "Providers", whose list stays as it was), with a SIP trunk pool
    // over it per name ("Scenario\SipPools\<name>", its "Pools"; a pool holds one channel), and
    // a provider value over it for lines. The manager loads it when a line's provider value
    // reads it; it reads its pools by that path.
    // With `listedFirst`, Load makes the manager's "Providers" list it before the software
    // provider, so that the PBX's switch hubs are its hubs; with a `musicLine` name, the PBX's
    // music line is a virtual line of that name on it, whose calls' groups are its groups.
    // Either loads the provider at Load, so the media service must be there by then.
    void AddMediaServerProvider(std::vector<std::u16string> sipPools, MediaServerSetup setup = {});
    // The provider's stored object, for a line's provider value.
    KELvo::IConfigObject* MediaServerProviderObject() { return mediaServerProvider_.Get(); }
    // Before Load, after AddMediaServerProvider: an external line of the PBX on one of its SIP
    // trunk pools, whose incoming calls go to the attendant address, stored, and loaded by the
    // PBX at Load (the provider reads its pools by the PBX's path), which attaches and starts it
    // (it takes the pool's channel then). The engine hands such lines out to legs of its own
    // (a stub line's call to its terminal).
    void AddSipTrunk(std::u16string name, std::u16string address, std::u16string pool, std::u16string attendant);
    // Before Load: an external line of the PBX on the software provider's pool of
    // kTrunkChannels call channels (resources FirstChannel() on, shared by every such line),
    // whose incoming calls go to the attendant address; the PBX loads, attaches and starts it
    // at Load. Its outgoing calls are the provider's "MakeCall" requests, whose progress a test
    // raises as channel states (Testing/SwitchboardScenario/CalledParties.h plays the called parties).
    static constexpr std::size_t kTrunkChannels = 16;
    void AddTrunk(std::u16string name, std::u16string address, std::u16string attendant);
    static Platform::ULONG FirstChannel();
    // After Load: a call to the number goes out over the trunk (the n-th added).
    void RouteToTrunk(const std::u16string& number, std::size_t trunk = 0);
    // Before Load, after AddMediaServerProvider: a virtual line of the PBX whose calls' groups
    // are the provider's (their players, recorders and detectors the media service's),
    // stored, and loaded by the PBX at Load.
    void AddMediaServerLine(std::u16string name, std::u16string address);

    // Before Load: the handler at "Scenario\Handler" (ProgID "KELvo.Switchboard.CallEventHub",
    // its "Lines" a value enumeration of "KELvo.Switchboard.CallEventHub.Line" objects; the
    // test registers the classes), the service block the lines name at
    // "Scenario\ServiceBlock" and the handler's "Logger" at "Scenario\Logger", the last two
    // the test's own active objects, handed out by class objects of the fixture. Load then
    // loads the start-up list "Scenario\Start" (the PBX, then the handler) in one lookup,
    // as the server's start-up loads its list.
    void AddTelephonyHandler(TelephonyHandlerSettings settings, Platform::ComPtr<KELvo::IActiveObject> serviceBlock,
                             Platform::ComPtr<KELvo::IActiveObject> logger);
    // The same, the lines naming a service block the test stored below Folder() (a state
    // graph of blocks from registered modules, say), which the manager loads as the server does.
    void AddTelephonyHandler(TelephonyHandlerSettings settings, Platform::ComPtr<KELvo::IConfigObject> storedBlock,
                             Platform::ComPtr<KELvo::IActiveObject> logger);
    // The handler's stored object at "Scenario\Handler", made on first use: a stored block that
    // reaches the handler's lines names it.
    KELvo::IConfigObject& HandlerObject();
    // Before Load, after AddTelephonyHandler: one more line the handler serves, with a stored
    // block of its own instead of the handler's, and the stored event filter given (none: null).
    void AddHandlerLine(std::u16string line, Platform::ComPtr<KELvo::IConfigObject> storedBlock,
                        Platform::ComPtr<KELvo::IConfigObject> eventFilter = nullptr);
    // After Load: commits the handler into the running start-up list, whose hot restart
    // loads it; returns once the manager has it.
    void AddHandlerToStartUp();
    // The loaded handler's working object (its ITAPILineAccessProvider); null when the
    // manager does not have it.
    Platform::ComPtr<Platform::IUnknown> Handler();

    // Stores the translator tree and the PBX over every line added, then loads the PBX: it
    // attaches and starts the lines.
    void Load();
    // Unloads the PBX (it stops the lines) once.
    void Unload();

    // The PBX object, made before any line as in the server (it opens the engine's event
    // source and clears the shared counter blocks); the manager loads it at Load().
    KELvo::CVirtualPBX& Pbx() { return *pbx_; }
    VirtualClock& Clock() { return clock_; }
    // The lines' translator: refusals and routes set here come before the stored tree.
    CScenarioTranslator& Translator() { return *translator_; }
    // The provider value every line holds (the same object).
    Platform::IUnknown* Provider() { return provider_.Get(); }
    // The software provider's test control (events of its resources, what it was asked). Its
    // event thread keeps the machine's clock unless a test hands it Clock(), so that it is no
    // sleeper on the virtual clock that the engine's waits are counted on.
    KELvo::ISoftwareProviderControl& ProviderControl() { return *providerControl_; }
    // The active object manager, and the store's connection the fixture writes through.
    KELvo::IActiveObjectManager& Manager() { return *manager_; }
    KELvo::IConfigConnection& Connection() { return *connection_; }
    // The stored "Scenario" folder, where a test writes objects of its own.
    KELvo::IConfigObject& Folder() { return *folder_; }
    // The in-memory user locator and security manager (the translators' dialling rights).
    FakeLocator& Locator() { return locator_; }
    FakeSecurityTable& Security() { return security_.Table(); }
    // The in-memory user properties (per-user settings of the lines' owners).
    FakePropertyStore& Properties() { return properties_.Store(); }
    // The reader a line was loaded with, with values changed (for a hot restart).
    Platform::ComPtr<KELvo::IConfigObjectReader> LineReader(const std::u16string& name, const std::u16string& address,
                                                            bool disabled, Platform::IUnknown* provider = nullptr);

private:
    // The constructor's work; Close undoes what of it was done (the destructor's work too).
    void Open(const std::vector<std::string>& modules);
    void Close() noexcept;
    // The active object at the configuration path, as its working object.
    Platform::ComPtr<Platform::IUnknown> LoadObject(const std::u16string& path);
    void Commit();

    VirtualClock clock_;
    ConfigStoreFixture store_; // a state root of its own, with the store's settings
    FakeLocator locator_;
    ScopedFakePropertyManager properties_;
    ScopedFakeSecurityManager security_;
    std::vector<Platform::DWORD> classCookies_;
    Platform::ComPtr<KELvo::IConfiguration> configuration_;
    Platform::ComPtr<KELvo::IConfigConnection> connection_;
    Platform::ComPtr<KELvo::IConfigObject> root_, folder_, linesFolder_, translatorObject_, lineProviderObject_, resourceManagerObject_;
    Platform::ComPtr<KELvo::IConfigObject> groupsFolder_;
    std::size_t groups_ = 0;
    std::vector<Platform::ComPtr<KELvo::IConfigObject>> lineObjects_;
    Platform::ComPtr<KELvo::IActiveObjectManager> manager_;
    Platform::ComPtr<CScenarioTranslator> translator_ = CScenarioTranslator::Make();
    Platform::ComPtr<Platform::IUnknown> provider_;
    Platform::ComPtr<KELvo::ISoftwareProviderControl> providerControl_;
    Platform::ComPtr<KELvo::CVirtualPBX> pbx_;
    std::vector<Platform::ComPtr<KELvo::CLineBase>> lines_;
    std::vector<std::pair<KELvo::CInternalLine*, Platform::ULONG>> stations_;
    Platform::ComPtr<KELvo::IConfigObject> mediaServerProvider_, sipProviderValue_;
    std::optional<TelephonyHandlerSettings> handler_;
    Platform::ComPtr<KELvo::IConfigObject> startUp_, handlerObject_, storedServiceBlock_;
    struct OwnBlockLine {
        std::u16string name;
        Platform::ComPtr<KELvo::IConfigObject> block, eventFilter;
    };
    std::vector<OwnBlockLine> ownBlockLines_;
    MediaServerSetup mediaServerSetup_;
    std::vector<std::u16string> trunks_; // the names of AddTrunk's lines
    bool loaded_ = false;
};

// The service on a line: subscribes to both event sources and writes every event as a text
// ("OnCallStateChanged 0x40 0x...", "public OnShutdown"), keeping the calls it was told of.
class CServiceStandIn final
    : public Platform::ComObject<CServiceStandIn, KELvo::ISwitchboardLinePrivateEventNotification> {
public:
    // Subscribes to the line's public source and then its private one.
    void Subscribe(KELvo::ISwitchboardPrivateLine* line);
    void Unsubscribe();

    // Waits until n events arrived (or the patience ran out) and gives them all.
    std::vector<std::string> Wait(std::size_t n);
    // Waits until the events satisfy the test (or the patience ran out) and gives them.
    std::vector<std::string> WaitUntil(const std::function<bool(const std::vector<std::string>&)>& done);
    std::vector<std::string> Events();
    void Clear();
    // The latest call the line reported created.
    Platform::ComPtr<KELvo::ISwitchboardCall> LastCall();

    Platform::HRESULT OnShutdown() override;
    Platform::HRESULT OnRingModeChanged(std::int32_t mode) override;
    Platform::HRESULT OnStateChanged(KELvo::SwitchboardLineState state) override;
    Platform::HRESULT OnIsBusyChanged(Platform::VARIANT_BOOL busy) override;
    Platform::HRESULT OnDoNotDisturbChanged(Platform::VARIANT_BOOL dnd) override;
    Platform::HRESULT OnInitSwitchboardLine(std::int32_t, KELvo::SwitchboardLineState, Platform::VARIANT_BOOL,
                                            Platform::VARIANT_BOOL) override;
    Platform::HRESULT OnInitSwitchboardLinePrivate(std::int32_t, KELvo::SwitchboardLineState, Platform::VARIANT_BOOL,
                                                   Platform::VARIANT_BOOL, Platform::VARIANT_BOOL) override;
    Platform::HRESULT OnConfigurationChanged(const Platform::Bstr& name, const Platform::Bstr& address) override;
    Platform::HRESULT OnForwardInfoChanged(KELvo::ISwitchboardForwardInfo*) override;
    Platform::HRESULT OnMessageWaitingChanged(Platform::VARIANT_BOOL) override;
    Platform::HRESULT OnCallCreated(KELvo::ISwitchboardCall* call, const KELvo::SwitchboardCallInfo* info) override;
    Platform::HRESULT OnCallDeleted(KELvo::ISwitchboardCall* call, KELvo::CCR_STATE state) override;
    Platform::HRESULT OnAppSpecificChanged(KELvo::ISwitchboardCall*, std::int32_t) override;
    Platform::HRESULT OnConnectedIDChanged(KELvo::ISwitchboardCall*, const Platform::Bstr& id,
                                           const Platform::Bstr& name) override;
    Platform::HRESULT OnCallStateChanged(KELvo::ISwitchboardCall*, KELvo::CCR_STATE state,
                                         std::int32_t operations) override;
    Platform::HRESULT OnCallHubChanged(KELvo::ISwitchboardCall*, KELvo::ISwitchboardCallHub*, std::int32_t,
                                       const Platform::Bstr& id, const Platform::Bstr& name) override;
    Platform::HRESULT OnIsMuteChanged(KELvo::ISwitchboardCall*, Platform::VARIANT_BOOL) override;
    Platform::HRESULT OnTreatmentChanged(KELvo::ISwitchboardCall*, KELvo::SwitchboardCallTreatment) override;
    Platform::HRESULT OnMonitorDigit(KELvo::ISwitchboardCall*, std::uint8_t, KELvo::SDT_MODE, std::int32_t) override;
    Platform::HRESULT OnMonitorCustomTone(KELvo::ISwitchboardCall*, std::int32_t, std::int32_t) override;
    Platform::HRESULT OnGenerateComplete(KELvo::ISwitchboardCall*, KELvo::CE_REASON, std::int32_t, std::int32_t) override;
    Platform::HRESULT OnMonitorMedia(KELvo::ISwitchboardCall*, KELvo::SwitchboardMediaType, std::int32_t) override;

private:
    // The public subscription: the same events, marked "public ".
    class CPublicSide;
    Platform::HRESULT Add(std::string event);

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    Platform::ComPtr<KELvo::ISwitchboardCall> lastCall_;
    Platform::ComPtr<Platform::IConnectionPoint> publicPoint_, privatePoint_;
    Platform::DWORD publicCookie_ = 0, privateCookie_ = 0;
};

} // namespace Testing
