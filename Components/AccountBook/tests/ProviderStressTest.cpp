// Requests running while another thread calls SetDirectoryMode, and providers made and
// released on many threads at once: no namespace is used after it went (the fakes check it,
// the sanitizers of the test build catch the rest), and every namespace goes in the end.
#include "ProviderTestSupport.h"

#include "Components/Common/Module/ThreadToken.h"
#include "Testing/TempStateRoot.h"

#include <latch>
#include <thread>

namespace ProviderTests {
namespace {

constexpr int kRounds = 60;
constexpr int kReaders = 4;
constexpr int kRequestsPerReader = 40;

const std::u16string kAliceSid = DomainAccount(1000);

class StressTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        WriteIdentitiesAndRoles();
        WriteAccountBookKey({{"DirectoryMode", "AD"}});
    }

    static std::shared_ptr<CFakeEnvironment> Environment()
    {
        auto environment = std::make_shared<CFakeEnvironment>();
        environment->seedLocal = [](CFakeNamespace& local) { local.Add(1, kAliceSid, u"alice"); };
        environment->seedDirectory = [](CFakeNamespace& directory) { directory.Add(1, kForeignUserSid, u"bob"); };
        return environment;
    }
};

TEST_F(StressTest, RequestsWhileTheModeIsSwitchedNeverUseAFreedNamespace)
{
    for (int round = 0; round < kRounds; ++round) {
        auto environment = Environment();
        CDirectoryInfoPtr directory(new CDirectoryInfo(environment));
        std::latch start(kReaders + 1);
        std::vector<std::thread> threads;
        for (int reader = 0; reader < kReaders; ++reader) {
            threads.emplace_back([directory, &start] {
                start.arrive_and_wait();
                for (int i = 0; i < kRequestsPerReader; ++i) {
                    EXPECT_TRUE(directory->ListObjects(u"", 0));
                    // Owned by whichever namespace is first, or by the directory namespace.
                    directory->FindObject(0, kIdSid, kAliceSid);
                    EXPECT_TRUE(directory->FindObject(0, kIdSid, kForeignUserSid));
                    directory->IsGroupMember(kAdminsSid, kAliceSid);
                }
            });
        }
        threads.emplace_back([directory, &start] {
            start.arrive_and_wait();
            directory->SetDirectoryMode(kModeDomain);
        });
        // The readers hold the last references: the directory and its namespaces go with
        // whichever thread finishes last.
        directory.Reset();
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(environment->alive.load(), 0) << "round " << round;
    }
}

TEST_F(StressTest, ProvidersMadeAndReleasedOnManyThreadsShareOneDirectoryAtATime)
{
    UseDirectoryEnvironment([] { return Environment(); });
    const Platform::Security::Token admin = AdminCaller();
    std::latch start(kReaders);
    std::vector<std::thread> threads;
    for (int t = 0; t < kReaders; ++t) {
        threads.emplace_back([&] {
            KELvo::Security::CPeerTokenScope caller(admin);
            start.arrive_and_wait();
            for (int i = 0; i < kRounds; ++i) {
                Platform::ComPtr<IAccountBookProvider> provider;
                ASSERT_EQ(CAccountBookProvider::CreateInstance(nullptr, IAccountBookProvider::iid, provider.PutVoid()),
                          Platform::S_OK);
                Bstr text;
                EXPECT_EQ(provider->ListObjects(Bstr(), UD_OBJECT_TYPE_UNKNOWN, &text), Platform::S_OK);
                EXPECT_EQ(provider->SetDirectoryMode(UD_DIRECTORY_MODE_DOMAIN), Platform::S_OK);
                EXPECT_EQ(provider->FindObject(UD_OBJECT_TYPE_USER, UD_ID_TYPE_SID, Bstr(kForeignUserSid), &text),
                          Platform::S_OK);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(ProcessDirectory());
    UseDirectoryEnvironment(nullptr);
}

} // namespace
} // namespace ProviderTests
