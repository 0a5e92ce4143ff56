// A scenario's two stores on SQLite and PostgreSQL: its service with the block graph, the
// inputs and the line in the configuration (ScenarioServiceStore), and its engine and
// visual texts in the user properties store kept in step with it (ScenarioStorage).
#include "Components/ScenarioEditor/Model/ScenarioStorage.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/InstanceFactory.h"
#include "Platform/Com/Variant.h"
#include "Testing/ConfigLayout/LayoutWriter.h"
#include "Testing/ScenarioStoresFixture.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <memory>

namespace KELvo::ScenarioEditor {
namespace {

using Platform::Db::Backend;
using Platform::S_FALSE;
using Platform::S_OK;
using Platform::Variant;

std::string Utf8(std::u16string_view text)
{
    return Platform::Utf16ToUtf8(text);
}

// The description of the thread's error information, for a failed call's message.
std::string LastError()
{
    // Without an error object the text stays empty, so this can be streamed into a message whether
    // or not the failed call left a description.
    Platform::ComPtr<Platform::IErrorInfo> info;
    Bstr description;
    if (Platform::GetErrorInfo(0, info.Put()) == S_OK && info) info->GetDescription(&description);
    return description.Utf8();
}

// The properties store as it is, except that the n-th write of a value fails.
class FailingGroup final : public Platform::ComObject<FailingGroup, Platform::DispatchImpl<IPropertyGroup>> {
public:
    // The group forwards to the real one. The counter belongs to the manager that made this group,
    // so writes through several groups are counted together, and the manager has to outlive them.
    ComPtr<IPropertyGroup> inner;
    int failAt = 0;
    int* writes = nullptr;

    HRESULT GetPropertyValue(tagREAD_MODES type, const Bstr& folder, const Bstr& name, Variant* value) override
    {
        return inner->GetPropertyValue(type, folder, name, value);
    }
    HRESULT PutPropertyValue(const Bstr& folder, const Bstr& name, const Variant& value) override
    {
        // The count goes up before the comparison, so failAt counts from 1 and its default 0
        // matches no write. With failAt = 2 the first write reaches the real store and the second
        // is refused without touching it.
        if (++*writes == failAt) return Platform::E_OUTOFMEMORY;
        return inner->PutPropertyValue(folder, name, value);
    }
    HRESULT EraseProperty(const Bstr& folder, const Bstr& name) override { return inner->EraseProperty(folder, name); }
    // The batch calls go to the real store, so undoing the first write is the store's own work and
    // not imitated here.
    HRESULT BeginBatch() override { return inner->BeginBatch(); }
    HRESULT EndBatch() override { return inner->EndBatch(); }
    HRESULT AbortBatch() override { return inner->AbortBatch(); }
    HRESULT get_name(Bstr* name) override { return inner->get_name(name); }
    HRESULT get_folder(const Bstr& name, IPropertyFolder** folder) override { return inner->get_folder(name, folder); }
    HRESULT get__NewEnum(Platform::IUnknown** names) override { return inner->get__NewEnum(names); }
    HRESULT get_Folders(IPropertyFolders** folders) override { return inner->get_Folders(folders); }
    HRESULT EnumerateFolders(IEnumFolder** folders) override { return inner->EnumerateFolders(folders); }
    HRESULT BackupProperty(const Bstr& folder, const Bstr& name, Bstr* text) override
    {
        return inner->BackupProperty(folder, name, text);
    }
    HRESULT RestoreProperty(const Bstr& folder, const Bstr& name, const Bstr& text) override
    {
        return inner->RestoreProperty(folder, name, text);
    }
};

class FailingManager final : public Platform::ComObject<FailingManager, Platform::DispatchImpl<IPropertyManager>> {
public:
    ComPtr<IPropertyManager> inner;
    int failAt = 0;
    int writes = 0;

    HRESULT GetPropertyGroup(const Bstr& id, IPropertyGroup** group) override
    {
        // Each group handed out is wrapped and shares the manager's counter. If the real manager
        // fails, its error is returned, the wrapper is released with the local pointer and the
        // output is left alone; otherwise Detach passes the reference to the caller.
        auto failing = FailingGroup::Make();
        failing->failAt = failAt;
        failing->writes = &writes;
        if (HRESULT hr = inner->GetPropertyGroup(id, failing->inner.Put()); hr != S_OK) return hr;
        *group = failing.Detach();
        return S_OK;
    }
    // This goes through the wrapping method as well, since a group fetched straight from the real
    // manager would escape the counting.
    HRESULT get_Group(const Bstr& id, IPropertyGroup** group) override { return GetPropertyGroup(id, group); }
    HRESULT get__NewEnum(Platform::IUnknown** names) override { return inner->get__NewEnum(names); }
    HRESULT RemoveGroup(const Bstr& id) override { return inner->RemoveGroup(id); }
};

class ScenarioStores : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        // The fixture has to exist before connecting, because it prepares the stores of the
        // backend under test.
        fixture_ = std::make_unique<Testing::ScenarioStoresFixture>(GetParam());
        services_.Connect();
    }

    // The base configuration's own "SystemAttendant" service has no graph yet; cases that
    // list scenarios start without it.
    void RemoveBaseAttendant()
    {
        ComPtr<ICtkServices> services;
        ASSERT_EQ(services_.Toolkit()->get_Services(services.Put()), S_OK);
        ComPtr<IEnumCtkService> all;
        ASSERT_EQ(services->EnumerateServices(all.Put()), S_OK);
        // Matches are gathered first and removed after the loop, so the collection does not change
        // while it is being enumerated.
        std::vector<ComPtr<ICtkService>> attendants;
        for (;;) {
            ComPtr<ICtkService> service;
            std::uint32_t fetched = 0;
            if (all->Next(1, service.Put(), &fetched) != S_OK || !fetched) break;
            ComPtr<ICtkServiceType> type;
            Bstr typeId, id;
            ASSERT_EQ(service->get_Type(type.Put()), S_OK);
            ASSERT_EQ(type->get_Guid(&typeId), S_OK);
            ASSERT_EQ(service->get_ID(&id), S_OK);
            if (typeId == Bstr(kSystemAttendantTypeId)) attendants.push_back(service);
        }
        // Exactly one is expected; a base configuration with none or several would upset the lists
        // the tests compare.
        ASSERT_EQ(attendants.size(), 1u);
        // The toolkit's changes are made between the update lock and the commit.
        ASSERT_EQ(services_.Toolkit()->LockUpdate(1000), S_OK);
        ASSERT_EQ(services->Remove(Variant(static_cast<Platform::IDispatch*>(attendants[0].Get()))), S_OK);
        ASSERT_EQ(services_.Toolkit()->CommitTransaction(), S_OK);
    }

    ComPtr<IConfigObject> Object(const std::u16string& id)
    {
        ComPtr<IConfigObject> object;
        EXPECT_EQ(services_.Configuration()->get_Object(Bstr(id), object.Put()), S_OK) << Utf8(id);
        return object;
    }
    // The parent must not be null. A property that holds something other than an object gives
    // null, so in a chain of calls each step but the last has to be there.
    static ComPtr<IConfigObject> Child(IConfigObject* parent, const char16_t* name)
    {
        Variant value;
        EXPECT_EQ(parent->get_Property(Bstr(name), &value), S_OK) << Utf8(name);
        ComPtr<IConfigObject> child;
        if (value.Type() == Platform::VT_DISPATCH && value.Dispatch())
            value.Dispatch()->QueryInterface(IID_IConfigObject, child.PutVoid());
        return child;
    }
    // A failed read or a value that is not text gives a marker instead of an empty string, so a
    // comparison tells a missing property from an empty one.
    static std::string Text(IConfigObject* object, const char16_t* name)
    {
        Variant value;
        if (object->get_Property(Bstr(name), &value) != S_OK || value.Type() != Platform::VT_BSTR) return "<none>";
        return value.Str().Utf8();
    }
    static std::string IdOf(IConfigObject* object)
    {
        Bstr id;
        if (!object || object->get_ID(&id) != S_OK) return "<none>";
        return id.Utf8();
    }
    // The service's configuration object, found by its identifier.
    ComPtr<IConfigObject> ServiceObject(const std::u16string& id)
    {
        // The toolkit is walked from the start on each call, so a service created a moment ago is
        // found. The configuration object arrives as IUnknown and has to be queried for its own
        // interface.
        ComPtr<IEnumCtkService> all;
        EXPECT_EQ(services_.Toolkit()->EnumerateServices(all.Put()), S_OK);
        for (;;) {
            ComPtr<ICtkService> service;
            std::uint32_t fetched = 0;
            if (all->Next(1, service.Put(), &fetched) != S_OK || !fetched) break;
            Bstr serviceId;
            service->get_ID(&serviceId);
            if (serviceId.View() != id) continue;
            ComPtr<Platform::IUnknown> unknown;
            service->get_ConfigObject(unknown.Put());
            ComPtr<IConfigObject> config;
            unknown->QueryInterface(IID_IConfigObject, config.PutVoid());
            return config;
        }
        ADD_FAILURE() << "no service " << Utf8(id);
        return nullptr;
    }
    ComPtr<IConfigObject> Inputs(const std::u16string& id)
    {
        // The inputs hang below the first state of the service's block and are named by position:
        // 0 is AAUser, 1 AAProperty, 2 AAAnswer and 3 AAType. Tests delete single ones to imitate
        // an incomplete service.
        return Child(Child(Child(ServiceObject(id).Get(), u"ServiceBlock").Get(), u"FirstState").Get(), u"Inputs");
    }
    static std::string RaisedBy(const std::function<void()>& call)
    {
        // Only ComError is caught. Another exception type leaves the helper and fails the test
        // instead of passing for an expected refusal.
        try {
            call();
        } catch (const Platform::ComError& e) {
            return e.Description().Utf8();
        }
        return "<nothing raised>";
    }

    std::unique_ptr<Testing::ScenarioStoresFixture> fixture_;
    ScenarioServiceStore services_;
};

// The graph is checked twice: property by property, so a failure points at one value, and then as
// a whole against the golden file, which also catches properties that are not named here.
TEST_P(ScenarioStores, ACreatedServiceCarriesTheGraphTheEngineRuns)
{
    RemoveBaseAttendant();
    const std::u16string id = services_.CreateScenarioService(kScenarioGroup, u"Main", u"SystemAttendant");
    const ComPtr<IConfigObject> config = ServiceObject(id);
    ASSERT_TRUE(config);

    const auto block = Child(config.Get(), u"ServiceBlock");
    ASSERT_TRUE(block);
    EXPECT_EQ(Text(block.Get(), u"__ProgID"), "KELvo.ServiceBlock.Algorithm");
    EXPECT_EQ(Text(block.Get(), u"__HostProcess"), "CallEventHub");
    EXPECT_EQ(Text(block.Get(), u"ApplicationType"), "Auto Attendant");
    EXPECT_EQ(IdOf(Child(block.Get(), u"MetaInfo").Get()), "{9B6527E7-B5FB-47B1-A586-626B494CFECC}");
    const auto state = Child(block.Get(), u"FirstState");
    ASSERT_TRUE(state);
    EXPECT_EQ(Text(state.Get(), u"__ProgID"), "KELvo.ServiceBlock.Algorithm.State");
    EXPECT_EQ(IdOf(Child(state.Get(), u"ServiceBlock").Get()), "{4CCDA81B-8F54-42CC-933B-0F0216519333}");
    // Transitions and Outputs carry the same identifier: both properties lead to one shared
    // object.
    EXPECT_EQ(IdOf(Child(state.Get(), u"Transitions").Get()), "{D3D5D6F7-5FC8-4AF0-9979-8E988B820621}");
    EXPECT_EQ(IdOf(Child(state.Get(), u"Outputs").Get()), "{D3D5D6F7-5FC8-4AF0-9979-8E988B820621}");
    const auto inputs = Child(state.Get(), u"Inputs");
    ASSERT_TRUE(inputs);
    EXPECT_EQ(Text(inputs.Get(), u"__ProgID"), "KELvo.ORB.Value.Enum");
    // The second input holds the service's own identifier, which exists only once the service has
    // been created; the fourth holds the kind passed in at creation.
    const std::pair<const char*, std::string> expected[] = {
        {"AAUser", "Greeters_AEEE298D-E510-4b2d-AB79-43C9B5A49611"}, {"AAProperty", Utf8(id)},
        {"AAAnswer", "1"}, {"AAType", "SystemAttendant"}};
    for (int i = 0; i < 4; ++i) {
        // Adding the index to '0' gives the names "0" to "3"; this works for single digits only.
        const std::u16string name(1, static_cast<char16_t>(u'0' + i));
        const auto item = Child(inputs.Get(), name.c_str());
        ASSERT_TRUE(item) << i;
        EXPECT_EQ(Text(item.Get(), u"__ProgID"), "KELvo.ServiceBlock.Algorithm.ValueIn");
        EXPECT_EQ(Text(item.Get(), u"Name"), expected[i].first);
        EXPECT_EQ(Text(item.Get(), u"Value"), expected[i].second);
    }
    // The same graph as the configuration's own layout writes it, against the golden file.
    const auto layout = nlohmann::json::parse(Testing::ConfigLayout::WriteLayout(services_.Configuration()));
    // A depth-first search for the first object whose properties have the Name "Main". Objects
    // without a Name compare as null and are passed over, and their children are searched in turn.
    std::function<const nlohmann::json*(const nlohmann::json&)> find = [&](const nlohmann::json& node) -> const nlohmann::json* {
        if (node.is_object()) {
            if (node.contains("properties") && node["properties"].is_object() &&
                node["properties"].value("Name", nlohmann::json()) == "Main")
                return &node;
            for (const auto& [key, value] : node.items())
                if (const nlohmann::json* found = find(value)) return found;
        } else if (node.is_array()) {
            for (const auto& value : node)
                if (const nlohmann::json* found = find(value)) return found;
        }
        return nullptr;
    };
    // The result points into the parsed layout, so the layout must stay alive and unchanged until
    // the comparison below is done.
    const nlohmann::json* written = find(layout["root"]);
    ASSERT_NE(written, nullptr);
    std::ifstream golden(KELVO_SCENARIO_GOLDEN "/scenario-service.json");
    std::stringstream goldenText;
    goldenText << golden.rdbuf();
    // Both sides go through the same parse, so the golden file is written in the tables' order.
    EXPECT_EQ((*written)["properties"]["ServiceBlock"].dump(2), nlohmann::json::parse(goldenText.str()).dump(2));

    // The address starts with a text no range could give, so the check below can't pass on an
    // output that was left alone.
    std::u16string name, description, address = u"untouched";
    services_.GetScenarioNameAndDescription(id, &name, &description);
    EXPECT_EQ(name, u"Main");
    services_.GetScenarioAddress(id, &address);
    EXPECT_EQ(address, u"7400") << "the first address of the base configuration's SystemAttendant range";
}

TEST_P(ScenarioStores, ListingKeepsTheKindAndTheTypeAndFailsWholeOnAServiceWithoutGraph)
{
    // This has to run before the base attendant is removed. One service without a graph makes the
    // whole listing raise; it is not skipped.
    EXPECT_NE(RaisedBy([&] { services_.ListScenarioIds(u"SystemAttendant"); }), "<nothing raised>")
        << "the base configuration's attendant has no graph";
    RemoveBaseAttendant();
    const auto system = services_.CreateScenarioService(kScenarioGroup, u"S", u"SystemAttendant");
    const auto queue = services_.CreateScenarioService(kScenarioGroup, u"Q", u"PersonalQueue");
    const auto untyped = services_.CreateScenarioService(kScenarioGroup, u"U", u"PersonalQueue");
    // Input 3 holds the type. The change is made on the configuration directly, so it is committed
    // there and not through the toolkit.
    ASSERT_EQ(Inputs(untyped)->Delete(Bstr(u"3")), S_OK);
    ASSERT_EQ(services_.Configuration()->CommitTransaction(), S_OK);

    // The personal queue without its type now appears among the system attendants and no longer
    // among the queues, so a lost input moves a scenario from one list to the other.
    EXPECT_EQ(services_.ListScenarioIds(u"SystemAttendant"), (std::vector<std::u16string>{system, untyped}))
        << "a service without input 3 counts as a system attendant; services of other types never show";
    EXPECT_EQ(services_.ListScenarioIds(u"PersonalQueue"), (std::vector<std::u16string>{queue}));
    EXPECT_TRUE(services_.ListScenarioIds(u"systemattendant").empty()) << "the kind is compared exactly";
    std::u16string answer, type;
    // Outputs passed as null are skipped. The missing input is reported as the default type, in
    // line with the listing.
    services_.ReadScenarioInputs(untyped, nullptr, nullptr, &answer, &type);
    EXPECT_EQ(type, u"SystemAttendant");
}

TEST_P(ScenarioStores, UpdatesChangeAKnownServiceAndRollBackWhole)
{
    RemoveBaseAttendant();
    // An unknown identifier is answered with false and not with an exception. Arguments left as
    // nullopt keep their stored values.
    EXPECT_FALSE(services_.UpdateScenarioService(u"{00000000-0000-0000-0000-000000000001}", u"x", std::nullopt,
                                                 std::nullopt, std::nullopt));
    const auto first = services_.CreateScenarioService(kScenarioGroup, u"First", u"SystemAttendant");
    const auto second = services_.CreateScenarioService(kScenarioGroup, u"Second", u"SystemAttendant");
    ASSERT_TRUE(services_.UpdateScenarioService(first, u"First", u"the first", std::nullopt, u"7001"));
    std::u16string address;
    services_.GetScenarioAddress(first, &address);
    EXPECT_EQ(address, u"7001");

    // Input 2 holds the answer. With it gone, the update below has to create the input instead of
    // changing its value.
    ASSERT_EQ(Inputs(second)->Delete(Bstr(u"2")), S_OK);
    ASSERT_EQ(services_.Configuration()->CommitTransaction(), S_OK);
    ASSERT_TRUE(services_.UpdateScenarioService(second, std::nullopt, std::nullopt, u"0", std::nullopt));
    std::u16string answer;
    services_.ReadScenarioInputs(second, nullptr, nullptr, &answer, nullptr);
    EXPECT_EQ(answer, u"0") << "the missing input was added";

    // The rename is valid by itself, but address 7001 already belongs to the first scenario.
    // Asking for both in one call shows that the update takes effect whole or not at all.
    EXPECT_EQ(RaisedBy([&] { services_.UpdateScenarioService(second, u"Renamed", std::nullopt, std::nullopt, u"7001"); }),
              "Address is invalid or is already used");
    std::u16string name;
    services_.GetScenarioNameAndDescription(second, &name, nullptr);
    EXPECT_EQ(name, u"Second") << "the rename of the failed update was rolled back";
}

TEST_P(ScenarioStores, StorageKeepsTheTwoTextsInStepWithTheService)
{
    RemoveBaseAttendant();
    ScenarioStorage storage;
    ASSERT_EQ(storage.Connect(u"SystemAttendant"), S_OK) << LastError();
    EXPECT_TRUE(storage.Ids().empty());
    std::u16string id;
    ASSERT_EQ(storage.Create(&id, u"Main", u"SystemAttendant"), S_OK);
    EXPECT_EQ(storage.Ids(), std::vector<std::u16string>{id});

    // The texts start with a value of their own, so an output the load left alone can be told from
    // one it set to empty.
    std::u16string name, description, engine = u"kept", visual = u"kept";
    ASSERT_EQ(storage.Load(id, &name, &description, &engine, &visual), S_OK);
    EXPECT_EQ(name, u"Main");
    EXPECT_EQ(engine, u"kept") << "texts never saved leave the outputs as they are";
    EXPECT_EQ(visual, u"kept");

    // The name inside the engine text, "Ma|n", differs on purpose from the saved name "Main 2".
    // The load returns each as it was given, so the storage neither reads the name from the text
    // nor writes it there.
    const std::u16string engineText = u"4|Ma|n|1|2|1|1|0||0||0||0|0|";
    const std::u16string visualText = u"<visual-data><state-text/><relations/><orphanage/></visual-data>";
    ASSERT_EQ(storage.Save(id, u"Main 2", u"desc", engineText, visualText), S_OK);
    engine.clear();
    visual.clear();
    ASSERT_EQ(storage.Load(id, &name, &description, &engine, &visual), S_OK);
    EXPECT_EQ(name, u"Main 2");
    EXPECT_EQ(description, u"desc");
    EXPECT_EQ(engine, engineText);
    EXPECT_EQ(visual, visualText);

    ScenarioStorage other;
    ASSERT_EQ(other.Connect(u"SystemAttendant"), S_OK);
    EXPECT_EQ(other.Ids(), std::vector<std::u16string>{id}) << "a second storage lists what the first made";
    // An update that changes nothing still answers whether the service exists, which shows that
    // the second storage can reach it before it is deleted.
    ASSERT_EQ(other.Services().UpdateScenarioService(id, std::nullopt, std::nullopt, std::nullopt, std::nullopt), true);
    // The deletion goes through the service store alone, so the first storage still lists the id.
    // Its save then finds no service and returns S_FALSE, which passes a SUCCEEDED test: callers
    // have to compare with S_OK.
    other.Services().DeleteScenarioService(id);
    EXPECT_EQ(storage.Save(id, u"x", u"y", u"changed", u"changed"), S_FALSE) << "the service went elsewhere";

    ScenarioStorage third;
    ASSERT_EQ(third.Connect(u"SystemAttendant"), S_OK);
    std::u16string again;
    ASSERT_EQ(third.Create(&again, u"Again", u"SystemAttendant"), S_OK);
    ASSERT_EQ(third.Save(again, u"Again", u"", engineText, visualText), S_OK);
    ASSERT_EQ(third.Delete(again), S_OK);
    EXPECT_TRUE(third.Ids().empty());
    // The output would be overwritten if the engine text were still stored; that it keeps its
    // value shows that the deletion took the texts along with the service.
    engine = u"unread";
    EXPECT_NE(third.Load(again, &name, &description, &engine, &visual), S_OK) << "the service is gone too";
    EXPECT_EQ(engine, u"unread") << "both texts were erased";
}

TEST_P(ScenarioStores, AFailedSecondWriteLeavesBothOldTexts)
{
    RemoveBaseAttendant();
    ScenarioStorage storage;
    ASSERT_EQ(storage.Connect(u"SystemAttendant"), S_OK) << LastError();
    std::u16string id;
    ASSERT_EQ(storage.Create(&id, u"Main", u"SystemAttendant"), S_OK);
    ASSERT_EQ(storage.Save(id, u"Main", u"", u"old engine", u"old visual"), S_OK);

    auto failing = FailingManager::Make();
    // The real manager has to be created before the failing one is registered under the same
    // class. Afterwards this call would be answered by the failing manager itself.
    ASSERT_EQ(Platform::CoCreateInstance(CLSID_PropertiesManager, nullptr, Platform::CLSCTX_ALL, IID_IPropertyManager,
                                         failing->inner.PutVoid()),
              S_OK);
    // A save writes two values, so failing at 2 lets one of them through and refuses the other,
    // the case where the pair could get out of step.
    failing->failAt = 2;
    Platform::DWORD cookie = 0;
    // The factory hands out this one instance instead of creating new ones, so the test can read
    // the counter of the very manager the storage used.
    auto factory = Platform::ComPtr<Platform::CInstanceFactory>(new Platform::CInstanceFactory(
        Platform::ComPtr<Platform::IUnknown>(static_cast<Platform::IUnknown*>(static_cast<IPropertyManager*>(failing.Get())))));
    ASSERT_EQ(Platform::CoRegisterClassObject(CLSID_PropertiesManager, factory.Get(), Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE,
                                              &cookie),
              S_OK);
    // A storage keeps the group it opened at connecting: the failing one is met by a storage
    // connected now.
    ScenarioStorage failingStorage;
    // EXPECT and not ASSERT from here to the revocation: a failure must not return early and leave
    // the failing manager registered for later tests.
    EXPECT_EQ(failingStorage.Connect(u"SystemAttendant"), S_OK) << LastError();
    EXPECT_EQ(failingStorage.Save(id, u"Main", u"", u"new engine", u"new visual"), Platform::E_OUTOFMEMORY);
    ASSERT_EQ(Platform::CoRevokeClassObject(cookie), S_OK);
    // Both writes were tried once, and nothing was written after the refusal.
    EXPECT_EQ(failing->writes, 2);

    std::u16string engine, visual;
    // This storage connected before the registration and still holds the real group, so it reads
    // what is actually stored.
    ASSERT_EQ(storage.Load(id, nullptr, nullptr, &engine, &visual), S_OK);
    EXPECT_EQ(engine, u"old engine") << "the first write went with the abandoned batch";
    EXPECT_EQ(visual, u"old visual");
}

TEST_P(ScenarioStores, ACallerOutsideTheAdministratorsIsRefusedAtConnect)
{
    RemoveBaseAttendant();
    // The administrators' group is changed only now, after the setup and the removal have done
    // their work with the old membership.
    Testing::ScenarioStoresFixture::WriteSuiteKey("Identities", {{"KelvoAdmins", "S-1-22-2-999999"}});
    ScenarioStorage storage;
    // The streamed text is evaluated only when the check fails, so on success the error
    // information is still there for the next line to read.
    EXPECT_EQ(storage.Connect(u"SystemAttendant"), static_cast<HRESULT>(0xC0040401u)) << LastError();
    EXPECT_EQ(LastError(), "You are not allowed to access this data");
}

TEST_P(ScenarioStores, ANewLineTakesTheFirstFreeAddressOfTheSystemAttendantRange)
{
    RemoveBaseAttendant();
    // The base configuration's range of the line type: a new scenario takes its first number.
    const auto base = services_.CreateScenarioService(kScenarioGroup, u"Base", u"SystemAttendant");
    std::u16string baseAddress;
    services_.GetScenarioAddress(base, &baseAddress);
    EXPECT_EQ(baseAddress, u"7400");

    // A short range in its place runs out: then a line without an address.
    ComPtr<ICtkNumberingScheme> numbering;
    ASSERT_EQ(services_.Toolkit()->get_NumberingScheme(numbering.Put()), S_OK);
    ComPtr<ICtkLineAddressRanges> ranges;
    ASSERT_EQ(numbering->get_LineAddressRanges(Bstr(u"SystemAttendant"), ranges.Put()), S_OK) << LastError();
    std::int32_t count = 0;
    ASSERT_EQ(ranges->get_Count(&count), S_OK);
    // The removal below goes by index 0, which stands for the whole supply of addresses only while
    // there is exactly one range.
    ASSERT_EQ(count, 1);
    ComPtr<ICtkLineAddressRange> range;
    // The old range goes and the new one comes under one lock and one commit, so both changes take
    // effect together.
    ASSERT_EQ(services_.Toolkit()->LockUpdate(1000), S_OK);
    ASSERT_EQ(ranges->Remove(Variant(std::int32_t{0})), S_OK) << LastError();
    ASSERT_EQ(ranges->AddNew(Bstr(u"500"), Bstr(u"501"), Bstr(u"attendants"), -1, range.Put()), S_OK) << LastError();
    ASSERT_EQ(services_.Toolkit()->CommitTransaction(), S_OK) << LastError();

    std::u16string first, second, third;
    // The range 500 to 501 holds two numbers: A takes 500, B takes 501 and C finds none. C's
    // creation still succeeds, so callers have to expect a scenario with an empty address.
    const auto a = services_.CreateScenarioService(kScenarioGroup, u"A", u"SystemAttendant");
    const auto b = services_.CreateScenarioService(kScenarioGroup, u"B", u"SystemAttendant");
    const auto c = services_.CreateScenarioService(kScenarioGroup, u"C", u"SystemAttendant");
    services_.GetScenarioAddress(a, &first);
    services_.GetScenarioAddress(b, &second);
    services_.GetScenarioAddress(c, &third);
    EXPECT_EQ(first, u"500");
    EXPECT_EQ(second, u"501");
    EXPECT_EQ(third, u"") << "the range is used up: a line without an address";
}

// The names come from the kind alone, so this needs neither a store nor the fixture and runs once,
// not per backend. An unknown kind gives an empty name instead of an error.
TEST(ScenarioServiceStore, NewScenariosAreNamedByTheirKind)
{
    EXPECT_EQ(DefaultScenarioName(u"SystemAttendant"), u"New System Auto-Attendant Scenario");
    EXPECT_EQ(DefaultScenarioName(u"PersonalQueue"), u"New Personal Queue Scenario");
    EXPECT_EQ(DefaultScenarioName(u"OutboundScenario"), u"New Outbound Campaign Scenario");
    EXPECT_EQ(DefaultScenarioName(u"outboundscenario"), u"") << "the kind is compared exactly";
    EXPECT_EQ(DefaultScenarioName(u""), u"");
}

// Each TEST_P above runs once for SQLite and once for PostgreSQL. The lambda supplies the suffix
// of the test names, which may contain only letters, digits and underscores; a new backend needs a
// branch of its own here, or it would share the PostgreSQL name.
INSTANTIATE_TEST_SUITE_P(Backends, ScenarioStores, ::testing::Values(Backend::Sqlite, Backend::Postgresql),
                         [](const auto& info) { return info.param == Backend::Sqlite ? "Sqlite" : "Postgresql"; });

} // namespace
} // namespace KELvo::ScenarioEditor
