// The in-process host: pool classes wrapped, other classes created directly, the creation
// failure with its event and text, and the published host name.
#include "Components/Orb/ActiveProxy.h"
#include "Components/Orb/OrbHost.h"
#include "Components/Orb/tests/OrbTestSupport.h"
#include "Components/Orb/tests/PoolClasses.h"
#include "Platform/Com/Categories.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/EventObject.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Sync/KernelObjects.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>

namespace KELvo::Orb::Tests {
namespace {

using Platform::DWORD;
namespace Log = Platform::EventLog;

const Platform::CLSID kHostedClass = Platform::MakeGuid("{5B0C3A77-0E1D-4D6A-8F21-3C9B7A2E4D01}");
const Platform::CLSID kUnknownClass = Platform::MakeGuid("{5B0C3A77-0E1D-4D6A-8F21-3C9B7A2E4DFF}");

class HostTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        ResetPoolClass();
        factory_ = Platform::MakeClassFactory(&CreatePoolInner, Platform::FactoryKind::Normal);
        ASSERT_EQ(Platform::CoRegisterClassObject(kHostedClass, factory_.Get(), Platform::CLSCTX_INPROC_SERVER,
                                                  Platform::REGCLS_MULTIPLEUSE, &registration_),
                  S_OK);
        Log::AddSink(sink_);
    }
    void TearDown() override
    {
        Log::RemoveSink(sink_);
        Platform::CoRevokeClassObject(registration_);
    }
    // The object the host made, and its proxy.
    ComPtr<IActiveObject> Create(_IORBHost* host, const Platform::CLSID& clsid, HRESULT expected = S_OK)
    {
        ComPtr<IActiveProxy> proxy;
        ComPtr<IActiveObject> object;
        auto loadEvent = Platform::MakeManualResetEvent();
        EXPECT_EQ(host->CreateLocalInstance(clsid, loadEvent.Get(), proxy.Put(), object.Put()), expected);
        EXPECT_EQ(proxy == nullptr, expected != S_OK);
        if (proxy) EXPECT_TRUE(static_cast<CActiveProxy*>(proxy.Get())->IsConnected());
        return object;
    }
    // The published name of this process's host, as the tray monitor reads it.
    static std::u16string PublishedName()
    {
        Platform::Sync::SharedMemory block;
        if (Platform::FAILED(Platform::Sync::SharedMemory::Open(HostNameBlockName(getpid()), 260, false, block)))
            return u"<none>";
        return std::u16string(static_cast<const char16_t*>(block.Data()));
    }

    ComPtr<Platform::IClassFactory> factory_;
    DWORD registration_ = 0;
    std::shared_ptr<Log::MemorySink> sink_ = std::make_shared<Log::MemorySink>();
};

TEST_F(HostTest, WrapsPoolClassesAndCreatesOthersDirectly)
{
    auto direct = Create(CreateLocalHost().Get(), kHostedClass);
    ComPtr<IWorkingObjectPool> pool;
    EXPECT_EQ(direct.As(&pool), Platform::E_NOINTERFACE);

    const Platform::CATID pools[] = {CATID_KelvoWorkingObjectPools};
    ASSERT_EQ(Platform::RegisterClassImplCategories(kHostedClass, pools), S_OK);
    auto wrapped = Create(CreateLocalHost().Get(), kHostedClass);
    EXPECT_EQ(wrapped.As(&pool), S_OK);
    ComPtr<Platform::IUnknown> working;
    EXPECT_EQ(pool->Get(working.Put()), S_OK);
    EXPECT_EQ(g_counts.made, 1);
}

TEST_F(HostTest, AClassThatCannotBeCreatedIsReportedWithItsCode)
{
    auto host = CreateLocalHost();
    Create(host.Get(), kUnknownClass, static_cast<HRESULT>(ORB_E_CREATE_FAILED));
    const std::string clsid = Platform::GuidToString(kUnknownClass);
    const std::string description = ErrorDescription();
    EXPECT_NE(description.find(clsid), std::string::npos) << description;
    EXPECT_NE(description.find("80040154"), std::string::npos) << description;

    auto entries = sink_->Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].id, static_cast<std::uint32_t>(ORB_E_CREATE_FAILED));
    EXPECT_EQ(entries[0].type, Log::EventType::Warning);
    EXPECT_EQ(entries[0].source, kManagerEventSource);
    ASSERT_EQ(entries[0].inserts.size(), 4u);
    EXPECT_EQ(entries[0].inserts[0], clsid);
    EXPECT_EQ(entries[0].inserts[1], ""); // no display name is registered
    EXPECT_EQ(entries[0].inserts[2], "80040154");
}

struct NameCase {
    const char* name;
    std::u16string given;
    std::u16string published;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class HostNameTest : public HostTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(HostNameTest, PublishesTheNameForTheTrayMonitor)
{
    const NameCase& c = GetParam();
    // A block left with other content is overwritten.
    Platform::Sync::SharedMemory stale;
    ASSERT_EQ(Platform::Sync::SharedMemory::Create(HostNameBlockName(getpid()), 260, stale), S_OK);
    std::memset(stale.Data(), 'x', 260);

    auto host = CreateLocalHost();
    std::int32_t pid = -1;
    Platform::Bstr name = c.given == u"<null>" ? Platform::Bstr() : Platform::Bstr(c.given);
    EXPECT_EQ(host->Init(name, &pid), S_OK);
    EXPECT_EQ(pid, static_cast<std::int32_t>(getpid()));
    EXPECT_EQ(PublishedName(), c.published);
    EXPECT_EQ(host->Ping(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Names, HostNameTest,
                         ::testing::Values(NameCase{"Short", u"Media host", u"Media host"},
                                           NameCase{"Long", std::u16string(200, u'n'), std::u16string(129, u'n')},
                                           NameCase{"Empty", u"", u""}, NameCase{"Null", u"<null>", u""}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace KELvo::Orb::Tests
