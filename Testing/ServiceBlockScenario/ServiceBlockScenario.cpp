/*
 * Sets up a configuration store and an active object manager inside the test process, so that a
 * test can describe service blocks, load them by path and run them. The constructor registers the
 * classes, opens one connection and starts the manager; the test then creates objects under the
 * Blocks folder, commits, loads a pool and passes it to Run. Writes made through Object, Set, List
 * and TestBlock stay pending on that connection until Commit or Seed. Require turns a failed
 * HRESULT into an exception, while TryLoad and Run hand it back and Get answers an empty Variant.
 */
#include "Testing/ServiceBlockScenario/ServiceBlockScenario.h"

#include "Components/Configuration/ConfigLayout/SeedLoader.h"
#include "Components/Orb/ActiveObjectManager.h"
#include "Components/Orb/ConfigEventProxy.h"
#include "Testing/ErrorText.h"
#include "Testing/FakeEventRegistrar.h"

#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Guid.h"
#include "Platform/Com/InstanceFactory.h"
#include "Platform/Com/Module.h"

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

// Call this directly on the result of the failing call, since the error text is fetched here and
// not passed in. Any success code passes, S_FALSE included. With 0x80004005 and "creating the
// folder" the message starts "creating the folder failed: 0x80004005".
void Require(HRESULT hr, const std::string& what)
{
    if (Platform::FAILED(hr)) {
        // The text needs 11 bytes: "0x", eight digits and the terminating null.
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
        throw std::runtime_error(what + " failed: " + code + " " + ErrorDescription());
    }
}

// The test block's class: the categories of a block (so the manager pools it) under its
// class key, written as a module's registration writes them.
const Platform::CategoryInfo kActiveObjects{CATID_KelvoActiveObjects, u"KELvo Active Objects"};
const Platform::CategoryInfo kPools{CATID_KelvoWorkingObjectPools, u"KELvo Working Object Pools"};
const Platform::CategoryInfo kBlocks{CATID_KelvoServiceBlocks, u"KELvo Service Blocks"};
const Platform::CategoryInfo* const kTestBlockCategories[] = {&kActiveObjects, &kPools, &kBlocks};
// The count after the array has to match its length, so a fourth category means changing both.
const Platform::CoClassInfo kTestBlockInfo{kTestBlockClass, u"", u"", u"Test Service Block",
                                           kTestBlockCategories, 3};

} // namespace

ServiceBlockScenario::ServiceBlockScenario(const std::vector<std::string>& blockModules)
{
    try {
        Require(Orb::RegisterConfigEventProxyClass(), "registering the configuration event proxy");
        if (!UseEventRegistrar(KELVO_BLOCK_SCENARIO_EVENT_REGISTRAR))
            throw std::runtime_error("naming the event registrar failed");
        // The scenario's own three modules are registered ahead of those the test names.
        std::vector<std::string> modules = {KELVO_BLOCK_SCENARIO_SETTINGS_STORE_MODULE,
                                            KELVO_BLOCK_SCENARIO_CONST_VALUES_MODULE, KELVO_BLOCK_SCENARIO_LOOM_MODULE};
        modules.insert(modules.end(), blockModules.begin(), blockModules.end());
        for (const std::string& module : modules) Require(Platform::RegisterModule(module), "registering " + module);

        Require(Platform::RegisterClassCategories(kTestBlockInfo), "registering the test block's categories");
        Platform::DWORD cookie = 0;
        Require(Platform::CoRegisterClassObject(kTestBlockClass,
                                                Platform::MakeClassFactory(&CreateTestBlock, Platform::FactoryKind::Normal).Get(),
                                                Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie),
                "registering the test block");
        // Each cookie is stored as soon as its registration has succeeded, so Close revokes just
        // the registrations that were made, and the variable can be used again for the manager's
        // class.
        classCookies_.push_back(cookie);
        ClearTestBlockLog();

        Require(Platform::CoCreateInstance(CLSID_Configuration, nullptr, Platform::CLSCTX_ALL, IID_IConfiguration,
                                           configuration_.PutVoid()),
                "creating the configuration provider");
        Require(configuration_->get_Connection(CFG_MODE_READWRITE, Bstr(u"ServiceBlockScenario"), connection_.Put()),
                "connecting to the store");
        Require(connection_->get_RootObject(root_.Put()), "reading the root");
        // This folder is the default parent in Object and the prefix that Load and TryLoad put
        // before a path, so its name has to agree with theirs.
        Require(root_->CreateObject(Bstr(u"Blocks"), Bstr(u"Item"), Bstr(), folder_.Put()), "creating the folder");
        Commit();

        ComPtr<IActiveObjectManager> made;
        Require(Orb::CActiveObjectManager::Create(nullptr, IID_IActiveObjectManager, made.PutVoid()),
                "starting the active object manager");
        manager_ = made;
        // This factory is built around the manager already held in manager_, whereas the test
        // block's is built around a creating function. The class therefore leads to the instance
        // that Close shuts down.
        Require(Platform::CoRegisterClassObject(CLSID_ActiveObjectManager,
                                                CInstanceFactory::Make(ComPtr<Platform::IUnknown>(made.Get())).Get(),
                                                Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie),
                "registering the active object manager's class");
        classCookies_.push_back(cookie);
    } catch (...) {
        // C++ runs no destructor for an object whose constructor throws, so whatever was
        // registered or opened so far has to be undone here.
        Close();
        throw;
    }
}

ServiceBlockScenario::~ServiceBlockScenario() { Close(); }

// Works on a half-built scenario and may run twice, because null pointers and an empty cookie list
// are passed over. The manager is shut down while the store connection is still held, then the
// store's objects are let go from the folder up to the provider, and the class registrations go
// last.
void ServiceBlockScenario::Close() noexcept
{
    if (manager_) manager_->Shutdown();
    manager_ = nullptr;
    folder_ = nullptr;
    root_ = nullptr;
    connection_ = nullptr;
    configuration_ = nullptr;
    for (Platform::DWORD cookie : classCookies_) Platform::CoRevokeClassObject(cookie);
    classCookies_.clear();
}

// A null parent means the Blocks folder. The new object is pending until the next Commit.
ConfigObject ServiceBlockScenario::Object(const std::u16string& name, const std::u16string& progId,
                                          const ConfigObject& parent)
{
    ConfigObject made;
    Require((parent ? parent : folder_)->CreateObject(Bstr(name), Bstr(u"Item"), Bstr(), made.Put()),
            "creating " + Bstr(name).Utf8());
    // The value is either a ProgID, as List passes, or the text of a class GUID, as TestBlock
    // passes.
    if (!progId.empty()) Set(made, u"__ProgID", Variant(Bstr(progId)));
    return made;
}

void ServiceBlockScenario::Set(const ConfigObject& object, const char16_t* name, const Variant& value)
{
    Require(object->put_Property(Bstr(name), value), "writing " + Bstr(name).Utf8());
}

// Stores a reference as a dispatch pointer, the one kind of value that At follows.
Variant ServiceBlockScenario::Ref(const ConfigObject& object)
{
    return Variant(static_cast<Platform::IDispatch*>(object.Get()));
}

// Two items give Count 2 and the properties "0" and "1"; no items give an object with Count 0
// alone.
ConfigObject ServiceBlockScenario::List(const ConfigObject& owner, const char16_t* name,
                                        const std::vector<Variant>& items)
{
    ConfigObject list = Object(name, u"KELvo.ORB.Value.Array.1", owner);
    Set(list, u"Count", Variant(static_cast<std::int32_t>(items.size())));
    for (std::size_t i = 0; i < items.size(); ++i)
        Set(list, Platform::Utf8ToUtf16(std::to_string(i)).c_str(), items[i]);
    return list;
}

// Empty results or writes leave the property absent instead of storing an empty string.
ConfigObject ServiceBlockScenario::TestBlock(const std::u16string& name, const std::u16string& results,
                                             const std::u16string& writes)
{
    ConfigObject block = Object(name, Platform::GuidToString16(kTestBlockClass));
    Set(block, u"Name", Variant(Bstr(name)));
    if (!results.empty()) Set(block, u"Results", Variant(Bstr(results)));
    if (!writes.empty()) Set(block, u"Writes", Variant(Bstr(writes)));
    return block;
}

void ServiceBlockScenario::Commit()
{
    Require(connection_->CommitTransaction(), "committing the scenario's configuration");
}

// The commit also takes in changes left pending by earlier calls, since they share the connection.
void ServiceBlockScenario::Seed(const std::filesystem::path& layout)
{
    ConfigLayout::LoadSeedFile(connection_.Get(), layout);
    Commit();
}

ConfigObject ServiceBlockScenario::ById(const std::u16string& id)
{
    ConfigObject object;
    Require(connection_->get_Object(Bstr(id), object.Put()), "reading the object " + Bstr(id).Utf8());
    return object;
}

// The path starts at the root, so a block's path includes its folder: "Blocks\Main" reads Blocks
// from the root, then Main from that. An empty path answers the root itself.
ConfigObject ServiceBlockScenario::At(const std::u16string& path)
{
    ConfigObject object = root_;
    std::u16string_view rest = path;
    while (!rest.empty()) {
        const std::size_t end = rest.find(u'\\');
        const std::u16string name(rest.substr(0, end));
        // The last name needs its own case: npos + 1 wraps to 0, so substr would return the same
        // text again and the loop would not end.
        rest = end == std::u16string_view::npos ? std::u16string_view() : rest.substr(end + 1);
        Variant value;
        Require(object->get_Property(Bstr(name), &value), "reading " + Bstr(name).Utf8());
        ConfigObject child;
        // A property can be read successfully and still hold a plain value or a null pointer, so
        // both are ruled out before the interface is asked for.
        if (value.Type() != Platform::VT_DISPATCH || !value.Dispatch() ||
            Platform::FAILED(value.Dispatch()->QueryInterface(IID_IConfigObject, child.PutVoid())))
            throw std::runtime_error(Bstr(name).Utf8() + " is no object");
        object = child;
    }
    return object;
}

HRESULT ServiceBlockScenario::TryLoad(const std::u16string& path, std::string* error)
{
    ComPtr<Platform::IUnknown> proxy;
    const HRESULT hr = manager_->GetActiveObjectByPath(Bstr(u"Blocks\\" + path), Platform::VARIANT_TRUE, proxy.Put());
    // On success the text is emptied, so a string used for several loads keeps no earlier error.
    if (error) *error = Platform::FAILED(hr) ? ErrorDescription() : std::string();
    return hr;
}

ComPtr<IWorkingObjectPool> ServiceBlockScenario::Load(const std::u16string& path)
{
    return LoadFromRoot(u"Blocks\\" + path);
}

// Unlike Load, takes the path from the root, for objects outside the Blocks folder.
ComPtr<IWorkingObjectPool> ServiceBlockScenario::LoadFromRoot(const std::u16string& path)
{
    ComPtr<Platform::IUnknown> proxy;
    Require(manager_->GetActiveObjectByPath(Bstr(path), Platform::VARIANT_TRUE, proxy.Put()),
            "loading " + Bstr(path).Utf8());
    // A success code with no object counts as a failure, as the pointer is used just below.
    if (!proxy) throw std::runtime_error("no active object at " + Bstr(path).Utf8());
    ComPtr<IWorkingObjectPool> pool;
    Require(proxy->QueryInterface(IID_IWorkingObjectPool, pool.PutVoid()), "reaching " + Bstr(path).Utf8());
    return pool;
}

// Bags and the stop event that the caller leaves null are made new. With withParams false the
// block gets null parameters even if params is given. Failing to take a working object throws, but
// the block's own failure comes back in the result, along with the bags for Get to read.
SessionResult ServiceBlockScenario::Run(IWorkingObjectPool* block, ComPtr<Platform::IDispatchEx> params,
                                        ComPtr<IEventObject> stop, ComPtr<Platform::IDispatchEx> session,
                                        bool withParams)
{
    SessionResult result;
    result.session = session ? session : NewBag();
    result.params = withParams ? (params ? params : NewBag()) : nullptr;
    if (!stop) stop = NewEvent();
    ComPtr<IServiceBlock> working;
    Require(block->Get2(IID_IServiceBlock, working.PutVoid()), "taking a working object");
    ComPtr<Platform::IDispatchEx> service = NewBag();
    // Clears the thread's error object just before the call, so the text read afterwards is not
    // left over from an earlier failure.
    Platform::SetErrorInfo(0, nullptr);
    result.hr = working->Run(service.Get(), result.session.Get(), result.params.Get(), stop.Get());
    result.error = ErrorDescription();
    return result;
}

ComPtr<Platform::IDispatchEx> ServiceBlockScenario::NewBag()
{
    ComPtr<Platform::IDispatchEx> bag;
    Require(Platform::CoCreateInstance(CLSID_ContextObject, nullptr, Platform::CLSCTX_ALL, Platform::IID_IDispatchEx,
                                       bag.PutVoid()),
            "creating a context object");
    return bag;
}

ComPtr<IEventObject> ServiceBlockScenario::NewEvent()
{
    ComPtr<IEventObject> event;
    Require(Platform::CoCreateInstance(CLSID_EventObject, nullptr, Platform::CLSCTX_ALL, IID_IEventObject,
                                       event.PutVoid()),
            "creating an event object");
    return event;
}

Variant ServiceBlockScenario::Get(Platform::IDispatchEx* bag, const char16_t* name)
{
    Variant value;
    Platform::DISPID id = 0;
    // No flags are passed, so looking up an absent member does not create it, and the answer is an
    // empty Variant.
    if (Platform::FAILED(bag->GetDispID(Bstr(name), 0, &id))) return value;
    Platform::DISPPARAMS none;
    bag->InvokeEx(id, 1024, Platform::DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
    return value;
}

void ServiceBlockScenario::Put(Platform::IDispatchEx* bag, const char16_t* name, const Variant& value)
{
    Platform::DISPID id = 0;
    // fdexNameEnsure creates the member if the bag lacks it, so this both adds and overwrites.
    Require(bag->GetDispID(Bstr(name), Platform::fdexNameEnsure, &id), "naming a member");
    Variant argument = value;
    // Automation requires the new value of a property put to be a named argument with this
    // identifier, which is why both counts below are 1.
    Platform::DISPID named = Platform::DISPID_PROPERTYPUT;
    Platform::DISPPARAMS params;
    params.rgvarg = &argument;
    params.rgdispidNamedArgs = &named;
    params.cArgs = params.cNamedArgs = 1;
    Require(bag->InvokeEx(id, 1024, Platform::DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr),
            "writing a member");
}

} // namespace Testing
