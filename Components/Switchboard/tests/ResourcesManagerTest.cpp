// The resource manager loaded by the active object manager over two software providers:
// what it logs at Load and at each BeforeReload, where its switch hubs come from, which
// reloads it refuses, and what it does not offer.
#include "Components/Switchboard/tests/ResourcesSupport.h"

namespace KELvo::Resources::Tests {
namespace {

class ResourcesManagerTest : public ResourcesTest {
protected:
    // "Resources" over the providers "A" and "B", in that order.
    void Configure()
    {
        AddManager(u"Resources");
        StartManager();
    }
    // A resource manager over "A" and "B" (made first when missing), in that order.
    void AddManager(const char16_t* name)
    {
        ComPtr<IConfigConnection> writer = Connect();
        ComPtr<IConfigObject> root = Root(writer.Get());
        Variant existing;
        const bool first = Platform::FAILED(root->get_Property(Bstr(u"A"), &existing));
        ComPtr<IConfigObject> a = first ? Provider(root.Get(), u"A") : Object(writer.Get(), u"A");
        ComPtr<IConfigObject> b = first ? Provider(root.Get(), u"B") : Object(writer.Get(), u"B");
        if (first) List(Child(root.Get(), u"NoProviders", kManagerProgId).Get(), u"Providers", {});
        List(Child(root.Get(), name, kManagerProgId).Get(), u"Providers", {a.Get(), b.Get()});
        ASSERT_EQ(writer->CommitTransaction(), Platform::S_OK);
    }
    // Points the resource manager at a new list naming the providers in the given order;
    // the commit's result.
    HRESULT ChangeProviders(const char16_t* managerName, std::initializer_list<const char16_t*> names)
    {
        ComPtr<IConfigConnection> writer = Connect();
        std::vector<ComPtr<IConfigObject>> held;
        std::vector<IConfigObject*> items;
        for (const char16_t* name : names) {
            held.push_back(Object(writer.Get(), name));
            items.push_back(held.back().Get());
        }
        ComPtr<IConfigObject> manager = Object(writer.Get(), managerName);
        ComPtr<IConfigObject> list = List(manager.Get(), u"NextProviders", items);
        Set(manager.Get(), u"Providers", Variant(static_cast<Platform::IDispatch*>(list.Get())));
        return writer->CommitTransaction();
    }
    // The hubs a provider has made and not shut down.
    std::vector<Platform::IUnknown*> Hubs(const char16_t* provider, std::vector<ComPtr<ISwitchHub>>& held)
    {
        ComPtr<IEnumSwitchHub> hubs;
        EXPECT_EQ(Load<IResourceProvider>(provider)->EnumerateSwitchHubs(hubs.Put()), Platform::S_OK);
        std::vector<Platform::IUnknown*> found;
        ISwitchHub* hub = nullptr;
        Platform::ULONG fetched = 0;
        while (hubs && hubs->Next(1, &hub, &fetched) == Platform::S_OK && fetched == 1) {
            held.emplace_back(hub);
            hub->Release();
            found.push_back(hub);
        }
        return found;
    }
};

TEST_F(ResourcesManagerTest, LoadLogsEveryProviderAndSwitchHubsComeFromTheFirst)
{
    Configure();
    ComPtr<ISwitchboardResources> resources = Load<ISwitchboardResources>(u"Resources");
    ASSERT_TRUE(resources);
    EXPECT_EQ(LoadedProviders(), (std::vector<std::string>{"A", "B"}));

    ComPtr<ISwitchHub> first, second;
    ASSERT_EQ(resources->CreateSwitchHub(first.Put()), Platform::S_OK);
    ASSERT_EQ(resources->CreateSwitchHub(second.Put()), Platform::S_OK);
    std::vector<ComPtr<ISwitchHub>> held;
    EXPECT_EQ(Hubs(u"A", held), (std::vector<Platform::IUnknown*>{first.Get(), second.Get()}));
    EXPECT_TRUE(Hubs(u"B", held).empty());

    // Without providers there is nothing to make a hub on.
    ComPtr<ISwitchboardResources> none = Load<ISwitchboardResources>(u"NoProviders");
    ASSERT_TRUE(none);
    ComPtr<ISwitchHub> hub;
    EXPECT_EQ(none->CreateSwitchHub(hub.Put()), Platform::E_UNEXPECTED);
    EXPECT_FALSE(hub);
}

TEST_F(ResourcesManagerTest, AReloadIsAcceptedOnlyForTheSameProvidersInTheSameOrder)
{
    struct Case {
        std::initializer_list<const char16_t*> providers;
        bool accepted;
    };
    const Case cases[] = {
        {{u"A", u"B"}, true},
        {{u"B", u"A"}, false},
        {{u"A"}, false},
    };
    Configure();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.providers.size() << " " << Bstr(*c.providers.begin()).Utf8());
        // Each case on a resource manager of its own.
        const std::u16string name = u"Resources" + std::u16string(1, char16_t(u'0' + n++));
        AddManager(name.c_str());
        ComPtr<ISwitchboardResources> resources = Load<ISwitchboardResources>(name.c_str());
        ASSERT_TRUE(resources);
        events_->Clear();

        const HRESULT hr = ChangeProviders(name.c_str(), c.providers);
        EXPECT_EQ(Platform::SUCCEEDED(hr), c.accepted) << std::hex << hr;
        // BeforeReload read and logged the new list either way.
        std::vector<std::string> logged;
        for (const char16_t* provider : c.providers) logged.push_back(Bstr(provider).Utf8());
        EXPECT_EQ(LoadedProviders(), logged);
        // The list is kept: hubs still come from A.
        std::vector<ComPtr<ISwitchHub>> held;
        const std::size_t before = Hubs(u"A", held).size();
        ComPtr<ISwitchHub> hub;
        ASSERT_EQ(resources->CreateSwitchHub(hub.Put()), Platform::S_OK);
        const std::vector<Platform::IUnknown*> after = Hubs(u"A", held);
        ASSERT_EQ(after.size(), before + 1);
        EXPECT_EQ(after.back(), hub.Get());
    }
}

TEST_F(ResourcesManagerTest, WhatTheManagerDoesNotOffer)
{
    Configure();
    ComPtr<ISwitchboardResources> resources = Load<ISwitchboardResources>(u"Resources");
    ASSERT_TRUE(resources);

    IEnumSwitchHub* hubs = reinterpret_cast<IEnumSwitchHub*>(std::uintptr_t(0x1000)); // must come back null
    EXPECT_EQ(resources->EnumerateSwitchHubs(&hubs), Platform::E_NOTIMPL);
    EXPECT_EQ(hubs, nullptr);

    // No IDispatch, although its working-object pool interface is dual.
    ComPtr<Platform::IDispatch> dispatch;
    EXPECT_EQ(resources->QueryInterface(Platform::IID_IDispatch, dispatch.PutVoid()), Platform::E_NOINTERFACE);

    // Error information only for its own interface and the active-object contract.
    ComPtr<Platform::ISupportErrorInfo> support;
    ASSERT_EQ(resources->QueryInterface(Platform::ISupportErrorInfo::iid, support.PutVoid()), Platform::S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_ISwitchboardResources), Platform::S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IActiveObject), Platform::S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IWorkingObjectPool), Platform::S_FALSE);

    // Its one connection point takes only sinks of the pool events.
    ComPtr<Platform::IConnectionPointContainer> container;
    ASSERT_EQ(resources->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), Platform::S_OK);
    ComPtr<Platform::IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(IID_IResourcePoolEventNotification, point.Put()), Platform::S_OK);
    Platform::DWORD cookie = 0;
    EXPECT_EQ(point->Advise(resources.Get(), &cookie), Platform::CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(point->Unadvise(77), Platform::CONNECT_E_NOCONNECTION);
}

} // namespace
} // namespace KELvo::Resources::Tests
