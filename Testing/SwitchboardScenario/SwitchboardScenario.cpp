#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Components/Switchboard/Engine/ExternalLine.h"

#include "Components/Common/Module/ModuleClock.h"
#include "Components/Orb/ActiveObjectManager.h"
#include "Components/Orb/ConfigEventProxy.h"
#include "Components/Orb/WorkingObjectPool.h"
#include "Testing/ErrorText.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/Wait.h"

#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Guid.h"
#include "Platform/Com/InstanceFactory.h"

#include <cstdio>
#include <stdexcept>

namespace Testing {

using namespace KELvo;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::CInstanceFactory;
using Platform::HRESULT;
using Platform::Variant;

namespace {

const char16_t* const kSpecialProperties[] = {
    u"MusicLine",   u"MusicLine2",   u"DisconnectionLine", u"ErrorLine", u"RingbackLine",
    u"ConferenceInAssistantLine", u"ConferenceOutAssistantLine", u"ParkLine",
};

constexpr const char16_t* kTranslatorProgId = u"KELvo.Switchboard.AddressTranslator.1";
constexpr const char16_t* kResourceManagerProgId = u"KELvo.Switchboard.ResourceManager.1";
constexpr const char16_t* kProviderProgId = u"KELvo.Testing.SoftwareResourceProvider.1";
constexpr const char16_t* kArrayProgId = u"KELvo.ORB.Value.Array.1";
constexpr const char16_t* kPairProgId = u"KELvo.ORB.Value.KVPair.1";
// The lines' translator is the fixture's own object, handed out by a class object of this
// process under this class id.
const Platform::CLSID kScenarioTranslatorClass = Platform::MakeGuid("{5CE7A212-9D41-4F0B-8C37-2E6A5B1D7C94}");
// The telephony event handler's service block and logger are the test's objects, handed
// out by class objects of this process under these class ids.
const Platform::CLSID kScenarioServiceBlockClass = Platform::MakeGuid("{5CE7A213-6F28-4C1B-9E4D-8B3A7C0D2E51}");
const Platform::CLSID kScenarioLoggerClass = Platform::MakeGuid("{5CE7A214-2A9E-4B7C-8D15-6E0F3B4C9A72}");
constexpr const char16_t* kEnumProgId = u"KELvo.ORB.Value.Enum.1";
// Dynamic resources enough for every call a scenario or the benchmark keeps at once.
// Then one pool of one phone station per internal line; resources are numbered in this order.
constexpr const char16_t* kProviderPools =
    u"Players=StreamPlayer:32;Recorders=StreamRecorder:8;Detectors=SignalDetector:32;Generators=SignalGenerator:32;"
    u"Phone1=PhoneStation:1;Phone2=PhoneStation:1;Phone3=PhoneStation:1;Phone4=PhoneStation:1;"
    u"Phone5=PhoneStation:1;Phone6=PhoneStation:1;Phone7=PhoneStation:1;Phone8=PhoneStation:1;"
    u"Phone9=PhoneStation:1;Phone10=PhoneStation:1;Phone11=PhoneStation:1;Phone12=PhoneStation:1;"
    u"Channels=CallChannel:16";
constexpr Platform::ULONG kFirstDetector = 41;
constexpr Platform::ULONG kLastDetector = 72;
constexpr Platform::ULONG kFirstStation = 105;

using Testing::ErrorDescription;

void Require(HRESULT hr, const std::string& what)
{
    if (Platform::FAILED(hr)) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
        throw std::runtime_error(what + " failed: " + code + " " + ErrorDescription());
    }
}

std::u16string ClassText(const Platform::CLSID& clsid) { return Platform::GuidToString16(clsid); }

void Set(IConfigObject* object, const char16_t* name, const Variant& value)
{
    Require(object->put_Property(Bstr(name), value), "writing " + Bstr(name).Utf8());
}

Variant Ref(IConfigObject* object) { return Variant(static_cast<Platform::IDispatch*>(object)); }

ComPtr<IConfigObject> Create(IConfigObject* parent, const std::u16string& name, const std::u16string& progId)
{
    ComPtr<IConfigObject> made;
    Require(parent->CreateObject(Bstr(name), Bstr(u"Item"), Bstr(), made.Put()), "creating " + Bstr(name).Utf8());
    if (!progId.empty()) Set(made.Get(), u"__ProgID", Variant(Bstr(progId)));
    return made;
}

std::u16string Number(std::size_t n) { return Platform::Utf8ToUtf16(std::to_string(n)); }

// A list property as the value objects store one: an array whose items are the values.
ComPtr<IConfigObject> Array(IConfigObject* owner, const char16_t* name, const std::vector<Variant>& items)
{
    ComPtr<IConfigObject> list = Create(owner, name, kArrayProgId);
    Set(list.Get(), u"Count", Variant(static_cast<std::int32_t>(items.size())));
    for (std::size_t i = 0; i < items.size(); ++i) Set(list.Get(), Number(i).c_str(), items[i]);
    return list;
}

// A key-value pair item of a list, its value given.
ComPtr<IConfigObject> Pair(IConfigObject* list, std::size_t index, const std::u16string& key)
{
    ComPtr<IConfigObject> pair = Create(list, Number(index), kPairProgId);
    Set(pair.Get(), u"Key", Variant(Bstr(key)));
    return pair;
}

std::string Hex(std::int64_t v)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
    return text;
}

} // namespace

SwitchboardScenario::SwitchboardScenario(std::vector<std::string> modules)
{
    SetModuleClock(&clock_);
    try {
        Open(modules);
    } catch (...) {
        Close();
        throw;
    }
}

SwitchboardScenario::~SwitchboardScenario() { Close(); }

void SwitchboardScenario::Open(const std::vector<std::string>& modules)
{
    Require(Orb::RegisterConfigEventProxyClass(), "registering the configuration event proxy");
    if (!UseEventRegistrar(KELVO_SCENARIO_EVENT_REGISTRAR)) throw std::runtime_error("naming the event registrar failed");
    for (const char* module : {KELVO_SCENARIO_SETTINGS_STORE_MODULE, KELVO_SCENARIO_CONST_VALUES_MODULE,
                               KELVO_SCENARIO_DIAL_RULES_MODULE, KELVO_SCENARIO_RESOURCES_MODULE,
                               KELVO_SCENARIO_PROVIDER_MODULE})
        Require(Platform::RegisterModule(module), std::string("registering ") + module);
    for (const std::string& module : modules) Require(Platform::RegisterModule(module), "registering " + module);
    // The engine's classes are this process's, so the engine shares the test's clock and
    // counters and the test reaches its objects as they are. The PBX is made now: in the
    // server it exists before its lines are loaded (it reads them), and its construction
    // clears the counter blocks the lines then write into.
    pbx_ = CVirtualPBX::Make();
    const std::pair<Platform::CLSID, ComPtr<Platform::IClassFactory>> classes[] = {
        {CLSID_VirtualPBX, ComPtr<Platform::IClassFactory>(
                               CInstanceFactory::Make(ComPtr<Platform::IUnknown>(static_cast<IActiveObject*>(pbx_.Get())))
                                   .Get())},
        {CLSID_SwitchboardVirtualLine, Platform::MakeClassFactory(&CreateVirtualLine, Platform::FactoryKind::Normal)},
        {CLSID_SwitchboardInternalLine, Platform::MakeClassFactory(&CreateInternalLine, Platform::FactoryKind::Normal)},
        {CLSID_SwitchboardLineGroup, Platform::MakeClassFactory(&CreateLineGroup, Platform::FactoryKind::Normal)},
        {CLSID_SwitchboardExternalLine, Platform::MakeClassFactory(&CreateExternalLine, Platform::FactoryKind::Normal)},
        {CLSID_SwitchboardProxyLine, Platform::MakeClassFactory(&CreateProxyLine, Platform::FactoryKind::Normal)},
        {CLSID_SwitchboardStubLine, Platform::MakeClassFactory(&CreateStubLine, Platform::FactoryKind::Normal)},
        {CScenarioObjectValue::clsid,
         Platform::MakeClassFactory(&Platform::CreatorOf<CScenarioObjectValue>, Platform::FactoryKind::Normal)},
        {kScenarioTranslatorClass,
         ComPtr<Platform::IClassFactory>(CInstanceFactory::Make(
                                             ComPtr<Platform::IUnknown>(static_cast<IActiveObject*>(translator_.Get())))
                                             .Get())},
    };
    for (const auto& [clsid, factory] : classes) {
        Platform::DWORD cookie = 0;
        Require(Platform::CoRegisterClassObject(clsid, factory.Get(), Platform::CLSCTX_INPROC_SERVER,
                                                Platform::REGCLS_MULTIPLEUSE, &cookie),
                "registering a class of the scenario");
        classCookies_.push_back(cookie);
    }

    Require(Platform::CoCreateInstance(CLSID_Configuration, nullptr, Platform::CLSCTX_ALL, IID_IConfiguration,
                                       configuration_.PutVoid()),
            "creating the configuration provider");
    Require(configuration_->get_Connection(CFG_MODE_READWRITE, Bstr(u"SwitchboardScenario"), connection_.Put()),
            "connecting to the store");
    Require(connection_->get_RootObject(root_.Put()), "reading the root");
    folder_ = Create(root_.Get(), u"Scenario", u"");
    linesFolder_ = Create(folder_.Get(), u"Lines", u"");
    ComPtr<IConfigObject> provider = Create(folder_.Get(), u"Provider", kProviderProgId);
    Set(provider.Get(), u"Name", Variant(u"Scenario provider"));
    Set(provider.Get(), u"Pools", Variant(kProviderPools));
    resourceManagerObject_ = Create(folder_.Get(), u"ResourceManager", kResourceManagerProgId);
    Array(resourceManagerObject_.Get(), u"Providers", {Ref(provider.Get())});
    lineProviderObject_ = Create(folder_.Get(), u"LineProvider", ClassText(CScenarioObjectValue::clsid));
    Set(lineProviderObject_.Get(), u"Object", Ref(provider.Get()));
    translatorObject_ = Create(folder_.Get(), u"Translator", ClassText(kScenarioTranslatorClass));
    Commit();

    ComPtr<IActiveObjectManager> made;
    Require(Orb::CActiveObjectManager::Create(nullptr, IID_IActiveObjectManager, made.PutVoid()),
            "starting the active object manager");
    manager_ = made;
    // Code of the manager's process reaches the manager by its class identifier.
    Platform::DWORD managerCookie = 0;
    Require(Platform::CoRegisterClassObject(CLSID_ActiveObjectManager,
                                            CInstanceFactory::Make(ComPtr<Platform::IUnknown>(made.Get())).Get(),
                                            Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &managerCookie),
            "registering the active object manager's class");
    classCookies_.push_back(managerCookie);
    Require(manager_->GetActiveObjectByPath(Bstr(u"Scenario\\LineProvider"), Platform::VARIANT_TRUE, provider_.Put()),
            "loading the lines' provider");
    Require(LoadObject(u"Scenario\\Provider")->QueryInterface(IID_ISoftwareProviderControl, providerControl_.PutVoid()),
            "reaching the software provider's control");

    for (std::size_t i = 0; i < std::size(kSpecialProperties); ++i)
        AddLine(kSpecialProperties[i], u"9" + Number(i));
}

void SwitchboardScenario::Close() noexcept
{
    if (loaded_) {
        loaded_ = false;
        pbx_->Unload();
    }
    // Nothing of a module may be held when the manager's shut-down lets unused modules go.
    providerControl_ = nullptr;
    provider_ = nullptr;
    translator_->Unload();
    if (manager_) manager_->Shutdown();
    manager_ = nullptr;
    lines_.clear();
    stations_.clear();
    pbx_ = nullptr;
    lineObjects_.clear();
    startUp_ = nullptr;
    handlerObject_ = nullptr;
    storedServiceBlock_ = nullptr;
    ownBlockLines_.clear();
    linesFolder_ = nullptr;
    folder_ = nullptr;
    root_ = nullptr;
    connection_ = nullptr;
    configuration_ = nullptr;
    for (Platform::DWORD cookie : classCookies_) Platform::CoRevokeClassObject(cookie);
    classCookies_.clear();
    SetModuleClock(nullptr);
}

void SwitchboardScenario::Commit() { Require(connection_->CommitTransaction(), "committing the scenario's configuration"); }

ComPtr<Platform::IUnknown> SwitchboardScenario::LoadObject(const std::u16string& path)
{
    ComPtr<Platform::IUnknown> proxy;
    Require(manager_->GetActiveObjectByPath(Bstr(path), Platform::VARIANT_TRUE, proxy.Put()),
            "loading " + Bstr(path).Utf8());
    if (!proxy) throw std::runtime_error("no active object at " + Bstr(path).Utf8());
    ComPtr<IWorkingObjectPool> pool;
    Require(proxy->QueryInterface(IID_IWorkingObjectPool, pool.PutVoid()), "reaching " + Bstr(path).Utf8());
    ComPtr<Platform::IUnknown> object;
    Require(pool->Get(object.Put()), "reaching " + Bstr(path).Utf8());
    return object;
}

ComPtr<IConfigObjectReader> SwitchboardScenario::LineReader(const std::u16string& name, const std::u16string& address,
                                                           bool disabled, Platform::IUnknown* provider)
{
    std::map<std::u16string, Variant> values;
    values[u"Name"] = Variant(Bstr(name));
    values[u"DialableAddress"] = Variant(Bstr(address));
    values[u"AddressTranslator"] = Variant(static_cast<Platform::IUnknown*>(static_cast<IValue*>(translator_.Get())));
    values[u"Provider"] = Variant(provider ? provider : Provider());
    values[u"Disabled"] = Variant(disabled);
    Bstr id;
    for (std::size_t index = 0; index < lines_.size(); ++index) {
        Bstr existing;
        if (lines_[index]) lines_[index]->get_Name(&existing);
        if (existing == Bstr(name)) {
            lineObjects_[index]->get_ID(&id);
            break;
        }
    }
    return ComPtr<IConfigObjectReader>(CScenarioReader::Make(std::u16string(id.View()), std::move(values)).Get());
}

ComPtr<IConfigObject> SwitchboardScenario::AddPickupGroup()
{
    if (!groupsFolder_) groupsFolder_ = Create(folder_.Get(), u"Groups", u"");
    const std::u16string key = Number(groups_++);
    ComPtr<IConfigObject> group = Create(groupsFolder_.Get(), key, ClassText(CLSID_SwitchboardLineGroup));
    Set(group.Get(), u"SD", Variant(Bstr(u"")));
    // The lines name the group object itself, as the configuration tools write it, and so
    // reach it through its active proxy.
    Commit();
    return group;
}

ComPtr<CVirtualLine> SwitchboardScenario::AddLine(std::u16string name, std::u16string address, bool disabled,
                                                  IConfigObject* pickupGroup)
{
    const std::u16string key = Number(lineObjects_.size());
    ComPtr<IConfigObject> object = Create(linesFolder_.Get(), key, ClassText(CLSID_SwitchboardVirtualLine));
    Set(object.Get(), u"Name", Variant(Bstr(name)));
    Set(object.Get(), u"DialableAddress", Variant(Bstr(address)));
    Set(object.Get(), u"AddressTranslator", Ref(translatorObject_.Get()));
    Set(object.Get(), u"Provider", Ref(lineProviderObject_.Get()));
    Set(object.Get(), u"Disabled", Variant(std::int32_t{disabled ? 1 : 0}));
    if (pickupGroup) Set(object.Get(), u"Group", Ref(pickupGroup));
    Commit();
    ComPtr<IActiveObject> loaded;
    Require(LoadObject(u"Scenario\\Lines\\" + key)->QueryInterface(IID_IActiveObject, loaded.PutVoid()),
            "reaching the line " + Bstr(name).Utf8());
    ComPtr<CVirtualLine> line(static_cast<CVirtualLine*>(loaded.Get()));
    lineObjects_.push_back(object); // the two lists stay index for index
    lines_.push_back(ComPtr<CLineBase>(line.Get()));
    return line;
}

ComPtr<CInternalLine> SwitchboardScenario::AddInternalLine(std::u16string name, std::u16string address,
                                                           const InternalLineSettings& settings)
{
    if (stations_.size() >= kStationPools) throw std::runtime_error("no phone station left for another internal line");
    const std::size_t station = stations_.size();
    const std::u16string key = Number(lineObjects_.size());
    ComPtr<IConfigObject> object = Create(linesFolder_.Get(), key, ClassText(CLSID_SwitchboardInternalLine));
    Set(object.Get(), u"Name", Variant(Bstr(name)));
    Set(object.Get(), u"DialableAddress", Variant(Bstr(address)));
    Set(object.Get(), u"AddressTranslator", Ref(translatorObject_.Get()));
    Set(object.Get(), u"Provider", Ref(lineProviderObject_.Get()));
    Set(object.Get(), u"Disabled", Variant(std::int32_t{0}));
    Set(object.Get(), u"Pool",
        Variant(Bstr(settings.pool.empty() ? u"Phone" + Number(station + 1) : settings.pool)));
    Set(object.Get(), u"RingingPattern", Variant(settings.ringingPattern));
    Set(object.Get(), u"DialAssistantAddress", Variant(Bstr(settings.dialAssistant)));
    Set(object.Get(), u"FlashAssistantAddress", Variant(Bstr(settings.flashAssistant)));
    Set(object.Get(), u"CallWaitingAssistantAddress", Variant(Bstr(settings.callWaitingAssistant)));
    Set(object.Get(), u"RingingTimeout", Variant(settings.ringingTimeoutSeconds));
    Commit();
    ComPtr<IActiveObject> loaded;
    Require(LoadObject(u"Scenario\\Lines\\" + key)->QueryInterface(IID_IActiveObject, loaded.PutVoid()),
            "reaching the line " + Bstr(name).Utf8());
    ComPtr<CInternalLine> line(static_cast<CInternalLine*>(loaded.Get()));
    lineObjects_.push_back(object);
    lines_.push_back(ComPtr<CLineBase>(line.Get()));
    stations_.emplace_back(line.Get(), kFirstStation + static_cast<Platform::ULONG>(station));
    return line;
}

SwitchboardScenario::ProxyPair SwitchboardScenario::AddProxyLine(const std::u16string& address,
                                                                const std::u16string& stubAddress,
                                                                bool onMediaServer)
{
    if (onMediaServer && !sipProviderValue_)
        throw std::runtime_error("a proxy line on the media-server provider needs the provider first");
    const std::u16string proxyKey = Number(lineObjects_.size()), stubKey = Number(lineObjects_.size() + 1);
    ComPtr<IConfigObject> proxy = Create(linesFolder_.Get(), proxyKey, ClassText(CLSID_SwitchboardProxyLine));
    ComPtr<IConfigObject> stub = Create(linesFolder_.Get(), stubKey, ClassText(CLSID_SwitchboardStubLine));
    for (const auto& [object, name, dialable] :
         {std::tuple{proxy.Get(), u"Proxy" + address, address}, std::tuple{stub.Get(), u"Stub" + address, stubAddress}}) {
        Set(object, u"Name", Variant(Bstr(name)));
        Set(object, u"DialableAddress", Variant(Bstr(dialable)));
        Set(object, u"AddressTranslator", Ref(translatorObject_.Get()));
        Set(object, u"Provider", Ref(onMediaServer ? sipProviderValue_.Get() : lineProviderObject_.Get()));
        Set(object, u"Disabled", Variant(std::int32_t{0}));
    }
    Set(proxy.Get(), u"DialAssistantAddress", Variant(Bstr(u"800")));
    Set(proxy.Get(), u"FlashAssistantAddress", Variant(Bstr(u"")));
    Set(proxy.Get(), u"CallWaitingAssistantAddress", Variant(Bstr(u"")));
    Set(proxy.Get(), u"RingingTimeout", Variant(std::int32_t{20}));
    Set(proxy.Get(), u"Stub", Ref(stub.Get()));
    Set(stub.Get(), u"Proxy", Ref(proxy.Get()));
    Commit();
    ProxyPair pair;
    if (onMediaServer) {
        // The provider reads its pools by the PBX's path, stored by Load: the PBX loads them.
        for (const ComPtr<IConfigObject>& object : {proxy, stub}) {
            lineObjects_.push_back(object);
            lines_.push_back(nullptr);
        }
        return pair;
    }
    ComPtr<IActiveObject> loaded;
    Require(LoadObject(u"Scenario\\Lines\\" + proxyKey)->QueryInterface(IID_IActiveObject, loaded.PutVoid()),
            "reaching the proxy line");
    pair.proxy = ComPtr<CProxyLine>(static_cast<CProxyLine*>(loaded.Get()));
    Require(LoadObject(u"Scenario\\Lines\\" + stubKey)->QueryInterface(IID_IActiveObject, loaded.PutVoid()),
            "reaching the stub line");
    pair.stub = ComPtr<CStubLine>(static_cast<CStubLine*>(loaded.Get()));
    for (const auto& [object, line] : {std::pair{proxy, ComPtr<CLineBase>(pair.proxy.Get())},
                                       std::pair{stub, ComPtr<CLineBase>(pair.stub.Get())}}) {
        lineObjects_.push_back(object);
        lines_.push_back(line);
    }
    return pair;
}

Platform::ULONG SwitchboardScenario::StationOf(CInternalLine* line)
{
    for (const auto& [known, station] : stations_)
        if (known == line) return station;
    throw std::runtime_error("not an internal line of the scenario");
}

bool SwitchboardScenario::TypeDigits(const std::string& digits)
{
    for (char digit : digits) {
        bool raised = false;
        for (Platform::ULONG detector = kFirstDetector; detector <= kLastDetector && !raised; ++detector)
            raised = providerControl_->RaiseDigit(detector, digit, SDT_DTMF) == Platform::S_OK;
        if (!raised) return false;
    }
    return true;
}

void SwitchboardScenario::Load()
{
    ComPtr<IConfigObject> musicLine;
    if (mediaServerProvider_ && mediaServerSetup_.listedFirst) {
        // Its hubs serve the PBX: the list names it first, the software provider after it.
        Variant providersValue, software;
        Require(resourceManagerObject_->get_Property(Bstr(u"Providers"), &providersValue), "reading Providers");
        ComPtr<IConfigObject> providers;
        Require(providersValue.Dispatch()->QueryInterface(IID_IConfigObject, providers.PutVoid()), "reading Providers");
        Require(providers->get_Property(Bstr(u"0"), &software), "reading the listed provider");
        Set(providers.Get(), u"Count", Variant(std::int32_t{2}));
        Set(providers.Get(), u"0", Ref(mediaServerProvider_.Get()));
        Set(providers.Get(), u"1", software);
    }
    if (mediaServerProvider_ && !mediaServerSetup_.musicLine.empty()) {
        const std::u16string key = Number(lineObjects_.size());
        musicLine = Create(linesFolder_.Get(), key, ClassText(CLSID_SwitchboardVirtualLine));
        Set(musicLine.Get(), u"Name", Variant(Bstr(mediaServerSetup_.musicLine)));
        Set(musicLine.Get(), u"DialableAddress", Variant(Bstr(u"9" + Number(lineObjects_.size()))));
        Set(musicLine.Get(), u"AddressTranslator", Ref(translatorObject_.Get()));
        Set(musicLine.Get(), u"Provider", Ref(sipProviderValue_.Get()));
        Set(musicLine.Get(), u"Disabled", Variant(std::int32_t{0}));
        Commit();
        ComPtr<IActiveObject> loadedLine;
        Require(LoadObject(u"Scenario\\Lines\\" + key)->QueryInterface(IID_IActiveObject, loadedLine.PutVoid()),
                "reaching the music line");
        lineObjects_.push_back(musicLine);
        lines_.push_back(ComPtr<CLineBase>(static_cast<CVirtualLine*>(loadedLine.Get())));
    }
    // The translator tree: one group per line that keeps the line's address as dialled.
    ComPtr<IConfigObject> plan = Create(folder_.Get(), u"Plan", kTranslatorProgId);
    Array(plan.Get(), u"Lines", {});
    ComPtr<IConfigObject> map = Create(plan.Get(), u"Map", kArrayProgId);
    Set(map.Get(), u"Count", Variant(static_cast<std::int32_t>(lineObjects_.size())));
    for (std::size_t i = 0; i < lineObjects_.size(); ++i) {
        Bstr address;
        if (lines_[i]) {
            lines_[i]->get_DialableAddress(&address);
        } else {
            Variant stored;
            Require(lineObjects_[i]->get_Property(Bstr(u"DialableAddress"), &stored), "reading a line's address");
            address = stored.Str();
        }
        ComPtr<IConfigObject> group = Create(Pair(map.Get(), i, u"P:" + std::u16string(address.View()) + u",Y").Get(),
                                             u"Value", kTranslatorProgId);
        ComPtr<IConfigObject> lines = Create(group.Get(), u"Lines", kArrayProgId);
        Set(lines.Get(), u"Count", Variant(std::int32_t{1}));
        Set(Pair(lines.Get(), 0, u"").Get(), u"Value", Ref(lineObjects_[i].Get()));
    }
    // At the root, where the telephony provider looks the PBX up.
    ComPtr<IConfigObject> pbx = Create(root_.Get(), u"Switchboard", ClassText(CLSID_VirtualPBX));
    Set(pbx.Get(), u"ResourceManager", Ref(resourceManagerObject_.Get()));
    std::vector<Variant> lines;
    for (const auto& object : lineObjects_) lines.push_back(Ref(object.Get()));
    Array(pbx.Get(), u"Lines", lines);
    for (std::size_t i = 0; i < std::size(kSpecialProperties); ++i)
        Set(pbx.Get(), kSpecialProperties[i], Ref(lineObjects_[i].Get()));
    if (handler_) {
        ComPtr<IConfigObject> block = storedServiceBlock_
                                          ? storedServiceBlock_
                                          : Create(folder_.Get(), u"ServiceBlock", ClassText(kScenarioServiceBlockClass));
        ComPtr<IConfigObject> logger = Create(folder_.Get(), u"Logger", ClassText(kScenarioLoggerClass));
        HandlerObject();
        Set(handlerObject_.Get(), u"TAPIProvider", Variant(u"LineBridge.tsp"));
        Set(handlerObject_.Get(), u"LoadingTimeout", Variant(handler_->loadingTimeout));
        Set(handlerObject_.Get(), u"InterLineTimeout", Variant(handler_->interLineTimeout));
        Set(handlerObject_.Get(), u"Logger", Ref(logger.Get()));
        // As the configuration toolkit writes a line bound to a service.
        ComPtr<IConfigObject> lines = Create(handlerObject_.Get(), u"Lines", kEnumProgId);
        std::vector<OwnBlockLine> served;
        for (const std::u16string& name : handler_->lines) served.push_back({name, block, nullptr});
        served.insert(served.end(), ownBlockLines_.begin(), ownBlockLines_.end());
        for (const auto& [name, lineBlock, eventFilter] : served) {
            ComPtr<IConfigObject> line;
            Require(lines->CreateObject(Bstr(name), Bstr(u"CallEventHub_Line"), Bstr(), line.Put()),
                    "creating the handler's line " + Bstr(name).Utf8());
            Set(line.Get(), u"__HostProcess", Variant(u"CallEventHub"));
            Set(line.Get(), u"__ProgID", Variant(u"KELvo.Switchboard.CallEventHub.Line"));
            Set(line.Get(), u"TAPILine", Variant(Bstr(name)));
            Set(line.Get(), u"ServiceName", Variant(u""));
            Set(line.Get(), u"ServiceBlock", Ref(lineBlock.Get()));
            if (eventFilter) Set(line.Get(), u"EventFilter", Ref(eventFilter.Get()));
        }
        std::vector<Variant> started = {Ref(pbx.Get())};
        if (handler_->atStartUp) started.push_back(Ref(handlerObject_.Get()));
        startUp_ = Array(folder_.Get(), u"Start", started);
    }
    if (musicLine) Set(pbx.Get(), u"MusicLine", Ref(musicLine.Get()));
    Commit();

    ComPtr<ISwitchboardAddressTranslator2> tree;
    ComPtr<IWorkingObjectPool> planPool;
    Require(LoadObject(u"Scenario\\Plan")->QueryInterface(IID_IWorkingObjectPool, planPool.PutVoid()),
            "reaching the translator tree");
    Require(Orb::WorkingObjectPoolGet2(planPool.Get(), IID_ISwitchboardAddressTranslator2, tree.PutVoid()),
            "reaching the translator tree");
    translator_->ForwardTo(tree);
    if (handler_) {
        ComPtr<Platform::IUnknown> started;
        Require(manager_->GetActiveObjectByPath(Bstr(u"Scenario\\Start"), Platform::VARIANT_TRUE, started.Put()),
                "loading the start-up list");
    }
    ComPtr<IActiveObject> loaded;
    Require(LoadObject(u"Switchboard")->QueryInterface(IID_IActiveObject, loaded.PutVoid()),
            "loading the virtual PBX");
    if (loaded.Get() != static_cast<IActiveObject*>(pbx_.Get()))
        throw std::runtime_error("the manager loaded another virtual PBX than the fixture's");
    loaded_ = true;
}

void SwitchboardScenario::AddTelephonyHandler(TelephonyHandlerSettings settings, ComPtr<IActiveObject> serviceBlock,
                                              ComPtr<IActiveObject> logger)
{
    const std::pair<const Platform::CLSID*, IActiveObject*> classes[] = {{&kScenarioServiceBlockClass, serviceBlock.Get()},
                                                                         {&kScenarioLoggerClass, logger.Get()}};
    for (const auto& [clsid, object] : classes) {
        if (!object) continue; // a stored block of the test's
        Platform::DWORD cookie = 0;
        Require(Platform::CoRegisterClassObject(*clsid, CInstanceFactory::Make(ComPtr<Platform::IUnknown>(object)).Get(),
                                                Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie),
                "registering a class of the telephony handler's neighbours");
        classCookies_.push_back(cookie);
    }
    handler_ = std::move(settings);
}

void SwitchboardScenario::AddTelephonyHandler(TelephonyHandlerSettings settings, ComPtr<IConfigObject> storedBlock,
                                              ComPtr<IActiveObject> logger)
{
    if (!storedBlock) throw std::runtime_error("no stored service block was given");
    AddTelephonyHandler(std::move(settings), ComPtr<IActiveObject>(), std::move(logger));
    storedServiceBlock_ = std::move(storedBlock);
}

void SwitchboardScenario::AddHandlerLine(std::u16string line, ComPtr<IConfigObject> storedBlock,
                                         ComPtr<IConfigObject> eventFilter)
{
    if (!handler_ || !storedBlock) throw std::runtime_error("a handler line needs the handler and a stored block");
    ownBlockLines_.push_back({std::move(line), std::move(storedBlock), std::move(eventFilter)});
}

IConfigObject& SwitchboardScenario::HandlerObject()
{
    if (!handlerObject_) handlerObject_ = Create(folder_.Get(), u"Handler", u"KELvo.Switchboard.CallEventHub");
    return *handlerObject_;
}

void SwitchboardScenario::AddHandlerToStartUp()
{
    if (!startUp_ || !handlerObject_) throw std::runtime_error("no telephony handler was stored");
    Set(startUp_.Get(), u"Count", Variant(std::int32_t{2}));
    Set(startUp_.Get(), u"1", Ref(handlerObject_.Get()));
    Commit();
    if (!Eventually([&] { return Handler() != nullptr; }))
        throw std::runtime_error("the manager did not load the handler the start-up list gained");
}

ComPtr<Platform::IUnknown> SwitchboardScenario::Handler()
{
    ComPtr<Platform::IUnknown> proxy;
    if (Platform::FAILED(manager_->GetActiveObjectByPath(Bstr(u"Scenario\\Handler"), Platform::VARIANT_FALSE, proxy.Put())) ||
        !proxy)
        return nullptr;
    ComPtr<IWorkingObjectPool> pool;
    ComPtr<Platform::IUnknown> object;
    if (Platform::FAILED(proxy->QueryInterface(IID_IWorkingObjectPool, pool.PutVoid())) ||
        Platform::FAILED(pool->Get(object.Put())))
        return nullptr;
    return object;
}

void SwitchboardScenario::AddMediaServerProvider(std::vector<std::u16string> sipPools, MediaServerSetup setup)
{
    mediaServerSetup_ = std::move(setup);
    // The path the server reads it by passes through the PBX's resource manager: its
    // "Providers" holds it by name, beside the listed ones (the manager's list is kept).
    Variant providersValue;
    Require(resourceManagerObject_->get_Property(Bstr(u"Providers"), &providersValue), "reading Providers");
    ComPtr<IConfigObject> providers;
    if (!providersValue.Dispatch() ||
        Platform::FAILED(providersValue.Dispatch()->QueryInterface(IID_IConfigObject, providers.PutVoid())))
        throw std::runtime_error("the resource manager's Providers is no object");
    mediaServerProvider_ = Create(providers.Get(), u"Provider", u"KELvo.Switchboard.Provider.MediaServer.1");
    ComPtr<IConfigObject> folder = Create(folder_.Get(), u"SipPools", u"");
    std::vector<Variant> pools;
    for (const std::u16string& name : sipPools) {
        ComPtr<IConfigObject> pool = Create(folder.Get(), name, u"KELvo.Switchboard.Provider.MediaServer.Pool.SIP.1");
        Set(pool.Get(), u"Name", Variant(Bstr(name)));
        Set(pool.Get(), u"Provider", Ref(mediaServerProvider_.Get()));
        pools.push_back(Ref(pool.Get()));
    }
    Array(mediaServerProvider_.Get(), u"Pools", pools);
    sipProviderValue_ = Create(folder_.Get(), u"SipProviderValue", ClassText(CScenarioObjectValue::clsid));
    Set(sipProviderValue_.Get(), u"Object", Ref(mediaServerProvider_.Get()));
    Commit();
}

void SwitchboardScenario::AddSipTrunk(std::u16string name, std::u16string address, std::u16string pool,
                                      std::u16string attendant)
{
    if (!sipProviderValue_) throw std::runtime_error("a SIP trunk needs the media-server provider first");
    const std::u16string key = Number(lineObjects_.size());
    ComPtr<IConfigObject> object = Create(linesFolder_.Get(), key, ClassText(CLSID_SwitchboardExternalLine));
    Set(object.Get(), u"Name", Variant(Bstr(name)));
    Set(object.Get(), u"DialableAddress", Variant(Bstr(address)));
    Set(object.Get(), u"AddressTranslator", Ref(translatorObject_.Get()));
    Set(object.Get(), u"Provider", Ref(sipProviderValue_.Get()));
    Set(object.Get(), u"Disabled", Variant(std::int32_t{0}));
    Set(object.Get(), u"AttendantAddress", Variant(Bstr(attendant)));
    Set(object.Get(), u"CallerIDPrefix", Variant(Bstr(u"9")));
    Set(object.Get(), u"Pool", Variant(Bstr(pool)));
    Set(object.Get(), u"AllocationOrder", Variant(std::int32_t{0}));
    Commit();
    // The provider reads its pools by the PBX's path, stored by Load: the PBX loads the line.
    lineObjects_.push_back(object);
    lines_.push_back(nullptr);
}

void SwitchboardScenario::AddTrunk(std::u16string name, std::u16string address, std::u16string attendant)
{
    const std::u16string key = Number(lineObjects_.size());
    ComPtr<IConfigObject> object = Create(linesFolder_.Get(), key, ClassText(CLSID_SwitchboardExternalLine));
    Set(object.Get(), u"Name", Variant(Bstr(name)));
    Set(object.Get(), u"DialableAddress", Variant(Bstr(address)));
    Set(object.Get(), u"AddressTranslator", Ref(translatorObject_.Get()));
    Set(object.Get(), u"Provider", Ref(lineProviderObject_.Get()));
    Set(object.Get(), u"Disabled", Variant(std::int32_t{0}));
    Set(object.Get(), u"AttendantAddress", Variant(Bstr(attendant)));
    Set(object.Get(), u"CallerIDPrefix", Variant(Bstr(u"9")));
    Set(object.Get(), u"Pool", Variant(u"Channels"));
    Set(object.Get(), u"AllocationOrder", Variant(std::int32_t{0}));
    Commit();
    lineObjects_.push_back(object);
    lines_.push_back(nullptr);
    trunks_.push_back(std::move(name));
}

void SwitchboardScenario::RouteToTrunk(const std::u16string& number, std::size_t trunk)
{
    if (!loaded_ || trunk >= trunks_.size()) throw std::runtime_error("routing a number to a trunk not loaded");
    ComPtr<ISwitchboardLine> found;
    Require(pbx_->FindLineByName(Bstr(trunks_[trunk]), found.Put()), "finding a trunk");
    ComPtr<IWorkingObjectPool> pool;
    Require(found->QueryInterface(IID_IWorkingObjectPool, pool.PutVoid()), "reaching a trunk's pool");
    translator_->Route(number, pool);
}

Platform::ULONG SwitchboardScenario::FirstChannel() { return kFirstStation + kStationPools; }

void SwitchboardScenario::AddMediaServerLine(std::u16string name, std::u16string address)
{
    if (!sipProviderValue_) throw std::runtime_error("a line on the media-server provider needs the provider first");
    const std::u16string key = Number(lineObjects_.size());
    ComPtr<IConfigObject> object = Create(linesFolder_.Get(), key, ClassText(CLSID_SwitchboardVirtualLine));
    Set(object.Get(), u"Name", Variant(Bstr(name)));
    Set(object.Get(), u"DialableAddress", Variant(Bstr(address)));
    Set(object.Get(), u"AddressTranslator", Ref(translatorObject_.Get()));
    Set(object.Get(), u"Provider", Ref(sipProviderValue_.Get()));
    Set(object.Get(), u"Disabled", Variant(std::int32_t{0}));
    Commit();
    lineObjects_.push_back(object);
    lines_.push_back(nullptr);
}

void SwitchboardScenario::Unload()
{
    if (!loaded_) return;
    loaded_ = false;
    pbx_->Unload();
}

// ---- The service stand-in ----

class CServiceStandIn::CPublicSide final
    : public Platform::ComObject<CPublicSide, ISwitchboardLineEventNotification> {
public:
    explicit CPublicSide(CServiceStandIn* owner) : owner_(owner) {}
    HRESULT OnShutdown() override { return owner_->Add("public OnShutdown"); }
    HRESULT OnRingModeChanged(std::int32_t m) override { return owner_->Add("public OnRingModeChanged " + std::to_string(m)); }
    HRESULT OnStateChanged(SwitchboardLineState s) override { return owner_->Add("public OnStateChanged " + std::to_string(s)); }
    HRESULT OnIsBusyChanged(Platform::VARIANT_BOOL b) override { return owner_->Add("public OnIsBusyChanged " + std::to_string(b != 0)); }
    HRESULT OnDoNotDisturbChanged(Platform::VARIANT_BOOL b) override
    {
        return owner_->Add("public OnDoNotDisturbChanged " + std::to_string(b != 0));
    }
    HRESULT OnInitSwitchboardLine(std::int32_t ring, SwitchboardLineState state, Platform::VARIANT_BOOL busy,
                                  Platform::VARIANT_BOOL dnd) override
    {
        return owner_->Add("public OnInitSwitchboardLine " + std::to_string(ring) + " " + std::to_string(state) + " " +
                           std::to_string(busy != 0) + " " + std::to_string(dnd != 0));
    }

private:
    // Held: the public subscription delivers on a pool thread of its own, and may still be
    // delivering to this side when the private one drops what was the owner's last reference.
    Platform::ComPtr<CServiceStandIn> owner_;
};

void CServiceStandIn::Subscribe(ISwitchboardPrivateLine* line)
{
    ComPtr<Platform::IConnectionPointContainer> container;
    Require(line->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), "connection points");
    Require(container->FindConnectionPoint(IID_ISwitchboardLineEventNotification, publicPoint_.Put()), "public source");
    Require(container->FindConnectionPoint(IID_ISwitchboardLinePrivateEventNotification, privatePoint_.Put()),
            "private source");
    // The source holds the public side, and the public side its owner, until the subscription
    // ends.
    const ComPtr<Platform::IUnknown> publicSink(
        static_cast<ISwitchboardLineEventNotification*>(CPublicSide::Make(this).Get()));
    Require(publicPoint_->Advise(publicSink.Get(), &publicCookie_), "public advise");
    Require(privatePoint_->Advise(static_cast<ISwitchboardLinePrivateEventNotification*>(this), &privateCookie_),
            "private advise");
}

void CServiceStandIn::Unsubscribe()
{
    if (publicPoint_) publicPoint_->Unadvise(publicCookie_);
    if (privatePoint_) privatePoint_->Unadvise(privateCookie_);
    publicPoint_ = nullptr;
    privatePoint_ = nullptr;
    std::lock_guard lock(lock_);
    lastCall_ = nullptr;
}

std::vector<std::string> CServiceStandIn::Wait(std::size_t n)
{
    std::unique_lock lock(lock_);
    changed_.wait_for(lock, kPatience, [&] { return events_.size() >= n; });
    return events_;
}

std::vector<std::string> CServiceStandIn::WaitUntil(const std::function<bool(const std::vector<std::string>&)>& done)
{
    std::unique_lock lock(lock_);
    changed_.wait_for(lock, kPatience, [&] { return done(events_); });
    return events_;
}

std::vector<std::string> CServiceStandIn::Events()
{
    std::lock_guard lock(lock_);
    return events_;
}

void CServiceStandIn::Clear()
{
    std::lock_guard lock(lock_);
    events_.clear();
}

ComPtr<ISwitchboardCall> CServiceStandIn::LastCall()
{
    std::lock_guard lock(lock_);
    return lastCall_;
}

HRESULT CServiceStandIn::Add(std::string event)
{
    std::lock_guard lock(lock_);
    events_.push_back(std::move(event));
    changed_.notify_all();
    return Platform::S_OK;
}

HRESULT CServiceStandIn::OnShutdown() { return Add("OnShutdown"); }
HRESULT CServiceStandIn::OnRingModeChanged(std::int32_t m) { return Add("OnRingModeChanged " + std::to_string(m)); }
HRESULT CServiceStandIn::OnStateChanged(SwitchboardLineState s) { return Add("OnStateChanged " + std::to_string(s)); }
HRESULT CServiceStandIn::OnIsBusyChanged(Platform::VARIANT_BOOL b) { return Add("OnIsBusyChanged " + std::to_string(b != 0)); }
HRESULT CServiceStandIn::OnDoNotDisturbChanged(Platform::VARIANT_BOOL b)
{
    return Add("OnDoNotDisturbChanged " + std::to_string(b != 0));
}
HRESULT CServiceStandIn::OnInitSwitchboardLine(std::int32_t ring, SwitchboardLineState state,
                                               Platform::VARIANT_BOOL busy, Platform::VARIANT_BOOL dnd)
{
    return Add("OnInitSwitchboardLine " + std::to_string(ring) + " " + std::to_string(state) + " " +
               std::to_string(busy != 0) + " " + std::to_string(dnd != 0));
}
HRESULT CServiceStandIn::OnInitSwitchboardLinePrivate(std::int32_t ring, SwitchboardLineState state,
                                                      Platform::VARIANT_BOOL busy, Platform::VARIANT_BOOL dnd,
                                                      Platform::VARIANT_BOOL waiting)
{
    return Add("OnInitSwitchboardLinePrivate " + std::to_string(ring) + " " + std::to_string(state) + " " +
               std::to_string(busy != 0) + " " + std::to_string(dnd != 0) + " " + std::to_string(waiting != 0));
}
HRESULT CServiceStandIn::OnConfigurationChanged(const Bstr& name, const Bstr& address)
{
    return Add("OnConfigurationChanged " + name.Utf8() + " " + address.Utf8());
}
HRESULT CServiceStandIn::OnForwardInfoChanged(ISwitchboardForwardInfo*) { return Add("OnForwardInfoChanged"); }
HRESULT CServiceStandIn::OnMessageWaitingChanged(Platform::VARIANT_BOOL b)
{
    return Add("OnMessageWaitingChanged " + std::to_string(b != 0));
}
HRESULT CServiceStandIn::OnCallCreated(ISwitchboardCall* call, const SwitchboardCallInfo* info)
{
    {
        std::lock_guard lock(lock_);
        lastCall_ = call;
    }
    return Add("OnCallCreated " + Hex(info->State) + " " + Hex(info->lOrigin));
}
HRESULT CServiceStandIn::OnCallDeleted(ISwitchboardCall*, CCR_STATE state) { return Add("OnCallDeleted " + Hex(state)); }
HRESULT CServiceStandIn::OnAppSpecificChanged(ISwitchboardCall*, std::int32_t v)
{
    return Add("OnAppSpecificChanged " + std::to_string(v));
}
HRESULT CServiceStandIn::OnConnectedIDChanged(ISwitchboardCall*, const Bstr& id, const Bstr& name)
{
    return Add("OnConnectedIDChanged " + id.Utf8() + " " + name.Utf8());
}
HRESULT CServiceStandIn::OnCallStateChanged(ISwitchboardCall*, CCR_STATE state, std::int32_t operations)
{
    return Add("OnCallStateChanged " + Hex(state) + " " + Hex(operations));
}
HRESULT CServiceStandIn::OnCallHubChanged(ISwitchboardCall*, ISwitchboardCallHub*, std::int32_t, const Bstr& id,
                                          const Bstr& name)
{
    return Add("OnCallHubChanged " + id.Utf8() + " " + name.Utf8());
}
HRESULT CServiceStandIn::OnIsMuteChanged(ISwitchboardCall*, Platform::VARIANT_BOOL b)
{
    return Add("OnIsMuteChanged " + std::to_string(b != 0));
}
HRESULT CServiceStandIn::OnTreatmentChanged(ISwitchboardCall*, SwitchboardCallTreatment t)
{
    return Add("OnTreatmentChanged " + std::to_string(t));
}
HRESULT CServiceStandIn::OnMonitorDigit(ISwitchboardCall*, std::uint8_t d, SDT_MODE, std::int32_t)
{
    return Add(std::string("OnMonitorDigit ") + static_cast<char>(d));
}
HRESULT CServiceStandIn::OnMonitorCustomTone(ISwitchboardCall*, std::int32_t c, std::int32_t)
{
    return Add("OnMonitorCustomTone " + std::to_string(c));
}
HRESULT CServiceStandIn::OnGenerateComplete(ISwitchboardCall*, CE_REASON, std::int32_t c, std::int32_t)
{
    return Add("OnGenerateComplete " + std::to_string(c));
}
HRESULT CServiceStandIn::OnMonitorMedia(ISwitchboardCall*, SwitchboardMediaType m, std::int32_t)
{
    return Add("OnMonitorMedia " + std::to_string(m));
}

} // namespace Testing
