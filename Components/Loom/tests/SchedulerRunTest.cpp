// A due task's run as the scheduler makes it: the service context from the service locator,
// a parameter bag whose "Data" is the task's parameter text, a stop event nobody fires, and
// the service block of the active object the manager resolves from the task's display name.
// The locator is the manager's own class; the manager and the active object are stand-ins
// that record what they were asked.
#include "Components/Loom/tests/SchedulerTestSupport.h"

#include "Components/Orb/Orb.h"
#include "Components/Orb/ServiceLocator.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"

namespace KELvo::Scheduler::Tests {
namespace {

using Platform::IDispatchEx;
using Platform::IUnknown;
using Platform::VARIANT_BOOL;

// What the service block was handed, and how the manager was asked for it.
struct Heard {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lookups; // "path <text>" or "id <text>"
    int runs = 0;
    ComPtr<IDispatchEx> serviceContext, session, parameters;
    ComPtr<IEventObject> stop;
};
Heard g_heard;

class CServiceBlock final : public Platform::ComObject<CServiceBlock, IServiceBlock> {
public:
    HRESULT Run(IDispatchEx* serviceContext, IDispatchEx* session, IDispatchEx* parameters,
                IEventObject* stop) override
    {
        {
            std::lock_guard lock(g_heard.mutex);
            ++g_heard.runs;
            g_heard.serviceContext = ComPtr<IDispatchEx>(serviceContext);
            g_heard.session = ComPtr<IDispatchEx>(session);
            g_heard.parameters = ComPtr<IDispatchEx>(parameters);
            g_heard.stop = ComPtr<IEventObject>(stop);
        }
        g_heard.changed.notify_all();
        return S_OK;
    }
};

class CPool final : public Platform::ComObject<CPool, Platform::DispatchImpl<IWorkingObjectPool>,
                                               Platform::Via<Platform::IDispatch, IWorkingObjectPool>> {
public:
    HRESULT Get(IUnknown** ret) override
    {
        return CServiceBlock::CreateInstance(nullptr, Platform::IID_IUnknown, reinterpret_cast<void**>(ret));
    }
    HRESULT Get2(Platform::REFIID iid, void** ret) override { return CServiceBlock::CreateInstance(nullptr, iid, ret); }
};

class CManager final : public Platform::ComObject<CManager, Platform::DispatchImpl<IActiveObjectManager>,
                                                  Platform::Via<Platform::IDispatch, IActiveObjectManager>> {
public:
    HRESULT GetActiveObjectByPath(const Bstr& path, VARIANT_BOOL load, IUnknown** ret) override
    {
        return Lookup("path " + path.Utf8(), load, ret);
    }
    HRESULT GetActiveObjectByID(const Bstr& id, VARIANT_BOOL load, IUnknown** ret) override
    {
        return Lookup("id " + id.Utf8(), load, ret);
    }
    HRESULT _GetActiveObjectByPath(const Bstr&, VARIANT_BOOL, Platform::REFIID, void**) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT _GetActiveObjectByID(const Bstr&, VARIANT_BOOL, Platform::REFIID, void**) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT Shutdown() override { return Platform::E_NOTIMPL; }
    HRESULT _Ping() override { return S_OK; }
    HRESULT get_Info(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_VersionMajor(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_VersionMinor(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_BuildMajor(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_BuildMinor(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_IsDebugBuild(VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT get__ProcessId(std::int32_t*) override { return Platform::E_NOTIMPL; }

private:
    static HRESULT Lookup(std::string what, VARIANT_BOOL load, IUnknown** ret)
    {
        {
            std::lock_guard lock(g_heard.mutex);
            g_heard.lookups.push_back(what + (load ? "" : " without loading"));
        }
        return CPool::CreateInstance(nullptr, Platform::IID_IUnknown, reinterpret_cast<void**>(ret));
    }
};

HRESULT CreateManager(IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    return CManager::CreateInstance(outer, riid, ppv);
}

Variant Member(IDispatchEx* bag, const char16_t* name)
{
    Platform::DISPID id = 0;
    Variant value;
    Platform::DISPPARAMS none;
    if (Platform::SUCCEEDED(bag->GetDispID(Bstr(name), 0, &id)))
        bag->InvokeEx(id, 0, Platform::DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
    return value;
}

class SchedulerRun : public SchedulerCoreTest {
protected:
    void SetUp() override
    {
        SchedulerCoreTest::SetUp();
        // The real run, not the recorder.
        auto environment = std::make_shared<SchedulerEnvironment>();
        environment->clock = &clock_;
        environment->localTime = [this] { return Now(); };
        SetSchedulerEnvironment(environment);
        const std::pair<Platform::CLSID, Platform::CreatorFn> classes[] = {
            {CLSID_ServiceLocator, &Orb::CreateServiceLocator}, {CLSID_ActiveObjectManager, &CreateManager}};
        for (const auto& [clsid, create] : classes) {
            auto factory = Platform::MakeClassFactory(create, Platform::FactoryKind::Normal);
            Platform::DWORD cookie = 0;
            ASSERT_EQ(Platform::CoRegisterClassObject(clsid, factory.Get(), Platform::CLSCTX_INPROC_SERVER,
                                                      Platform::REGCLS_MULTIPLEUSE, &cookie),
                      S_OK);
            cookies_.push_back(cookie);
        }
        ASSERT_NO_FATAL_FAILURE(ServerUp());
    }
    void TearDown() override
    {
        for (Platform::DWORD cookie : cookies_) Platform::CoRevokeClassObject(cookie);
        std::lock_guard lock(g_heard.mutex);
        g_heard.serviceContext = nullptr;
        g_heard.session = nullptr;
        g_heard.parameters = nullptr;
        g_heard.stop = nullptr;
        SchedulerCoreTest::TearDown();
    }

    std::vector<Platform::DWORD> cookies_;
};

TEST_F(SchedulerRun, TheServiceBlockOfTheNamedObjectRunsWithTheServicesContextAndTheData)
{
    // Held, so the locator and its table outlive the runs.
    ComPtr<IServiceLocator> locator;
    ASSERT_EQ(Platform::CoCreateInstance(CLSID_ServiceLocator, nullptr, Platform::CLSCTX_ALL, IID_IServiceLocator,
                                         locator.PutVoid()),
              S_OK);
    ComPtr<IScheduledTasks> tasks = MakeScheduler();
    ASSERT_TRUE(tasks);
    struct Case {
        const char16_t* url;
        std::string lookup;
    };
    const Case cases[] = {
        {u"KELvo.ORB:!{3361B80E-D28C-4438-8D28-6F100CB42FEF}", "id {3361B80E-D28C-4438-8D28-6F100CB42FEF}"},
        {u"KELvo.ORB:Services/Conference", "path Services/Conference"},
    };
    int runs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lookup);
        ASSERT_NE(AddTask(tasks.Get(), {}, S_OK, c.url, u"005"), "");
        std::unique_lock lock(g_heard.mutex);
        ASSERT_TRUE(g_heard.changed.wait_for(lock, Testing::kPatience, [&] { return g_heard.runs > runs; }));
        ++runs;
        EXPECT_EQ(g_heard.lookups.back(), c.lookup);
        EXPECT_EQ(Member(g_heard.parameters.Get(), u"Data"), Variant(Bstr(u"005")));
        ASSERT_TRUE(g_heard.session);
        EXPECT_NE(g_heard.session.Get(), g_heard.parameters.Get());
        ASSERT_TRUE(g_heard.stop);
        VARIANT_BOOL fired = Platform::VARIANT_TRUE;
        EXPECT_EQ(g_heard.stop->get_IsFired(&fired), S_OK);
        EXPECT_EQ(fired, Platform::VARIANT_FALSE);
    }
    // The service's context is the one the locator keeps for "Conference".
    ComPtr<IDispatchEx> conference;
    ASSERT_EQ(locator->FindServiceCtx(Bstr(u"Conference"), Platform::VARIANT_FALSE, conference.Put()), S_OK);
    std::lock_guard lock(g_heard.mutex);
    EXPECT_EQ(g_heard.serviceContext.Get(), conference.Get());
}

} // namespace
} // namespace KELvo::Scheduler::Tests
