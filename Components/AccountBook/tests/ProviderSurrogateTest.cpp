// The provider created out of process through its application id: it runs in the generic
// surrogate host, not in the caller, and the directory client connects to it there.
#include "ProviderTestSupport.h"

#include "Components/AccountBook/Client/AccountBook.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/RegistrationStore.h"
#include "Platform/Ipc/Client.h"
#include "Platform/Ipc/Connection.h"
#include "Platform/Ipc/RemoteObject.h"
#include "Testing/ConfigStoreFixture.h"
#include "Testing/FakeEventRegistrar.h"

#include "Testing/Wait.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ProviderTests {
namespace {

using Platform::ComPtr;
using Platform::S_OK;

class ProviderSurrogateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteIdentitiesAndRoles();
        WriteAccountBookKey({{"DirectoryMode", "Standalone"}});
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
        ASSERT_EQ(Platform::RegisterModule(KELVO_ACCOUNT_BOOK_PROVIDER_MODULE), S_OK);
    }

    Testing::ConfigStoreFixture store_;
};

TEST_F(ProviderSurrogateTest, TheProviderRunsInTheSurrogateAndConnectTakesIt)
{
    // Its registration names the default surrogate, so that is the program that serves it.
    const std::string program = Platform::DefaultSurrogateProgram();
    EXPECT_EQ(Platform::LocalServerProgram(CLSID_AccountBookProvider), program);

    ComPtr<IAccountBookProvider> provider;
    ASSERT_EQ(Platform::CoCreateInstance(CLSID_AccountBookProvider, nullptr, Platform::CLSCTX_LOCAL_SERVER,
                                         IAccountBookProvider::iid, provider.PutVoid()),
              S_OK);
    EXPECT_TRUE(provider.As<Platform::Ipc::RemoteObject>());
    std::shared_ptr<Platform::Ipc::Connection> surrogate;
    ASSERT_EQ(Platform::Ipc::Connect("kelvo-surrogate", &surrogate), S_OK);
    const pid_t host = surrogate->Peer().Pid();
    EXPECT_NE(host, ::getpid());

    // Its answers come from the module loaded over there.
    _UD_DIRECTORY_MODE mode = UD_DIRECTORY_MODE_UNKNOWN;
    EXPECT_EQ(provider->get_DirectoryMode(&mode), S_OK);
    EXPECT_EQ(mode, UD_DIRECTORY_MODE_STANDALONE);

    ComPtr<AccountBookClient::CAccountBook> book = AccountBookClient::CAccountBook::Make();
    ASSERT_EQ(book->Connect(provider.Get()), S_OK);
    Bstr list;
    ASSERT_EQ(provider->ListObjects(Bstr(), UD_OBJECT_TYPE_GROUP, &list), S_OK);
    EXPECT_EQ(ParseMapText(list)->GetCount(), 2u) << "the built-in administrators and users";
    EXPECT_EQ(book->Close(), S_OK);

    // When its last client has gone, the host ends (its process descriptor becomes readable).
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, host, 0));
    ASSERT_GE(ended, 0);
    provider = nullptr;
    surrogate->Close();
    surrogate->Join();
    pollfd wait{ended, POLLIN, 0};
    EXPECT_EQ(::poll(&wait, 1, static_cast<int>(Testing::kPatience.count())), 1) << "the surrogate still runs";
    ::close(ended);
}

} // namespace
} // namespace ProviderTests
