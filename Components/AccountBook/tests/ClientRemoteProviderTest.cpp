// The directory client over a provider in another process: records, changes and the
// provider's errors cross the channel as they do in process.
#include "Components/AccountBook/Client/AccountBook.h"
#include "Components/AccountBook/tests/ClientFakeProvider.h"
#include "Platform/Ipc/Client.h"
#include "Platform/Ipc/Server.h"
#include "Testing/ChildProcess.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace ClientTests {
namespace {

using AccountBookClient::CAccountBook;

// Serves as the record's key, as the ID inside the record and as the ID looked up. The fake
// compares the text exactly, so all three share this constant.
constexpr std::u16string_view kAlice = u"S-1-5-21-1-2-3-1000";

class ClientRemoteProviderTest : public Testing::TempStateRootTest {
protected:
    // The process ID keeps test processes that run side by side from using the same server name.
    std::string Name() const { return "directory-" + std::to_string(::getpid()); }

    // A child serving the fake provider over one directory until the test sends 'q'.
    std::unique_ptr<Testing::ChildProcess> StartProviderProcess()
    {
        // Name() is evaluated here, in the parent, and its result captured; called in the child,
        // getpid would give a different name.
        auto child = std::make_unique<Testing::ChildProcess>([name = Name()](int channel) {
            // Lives in the child's memory, so the parent cannot inspect the logged calls and
            // judges only by what comes back over the channel.
            auto directory = std::make_shared<FakeDirectory>();
            directory->records[std::u16string(kAlice)] = UserRecord(kAlice, u"alice", u"Alice Smith", u"PBX\\alice");
            directory->answer = UserRecord(u"S-1-5-21-1-2-3-1005", u"dave", u"Dave", u"PBX\\dave");
            directory->failure = static_cast<HRESULT>(0x80070005u);
            directory->failureText = u"Access is denied.";
            // Declared before the server and thus destroyed after it, so the class stays
            // registered for as long as the server exists.
            FakeProviderClass served(directory);
            Platform::Ipc::Server server(name);
            // Sent only once the class is registered and the server constructed, so the parent
            // does not try to connect too early.
            Testing::ChildSend(channel, 'r');
            // Blocks to keep both objects alive. The received byte is not looked at; its arrival
            // ends the child with exit code 0.
            Testing::ChildReceive(channel);
            return 0;
        });
        EXPECT_EQ(child->Receive(), 'r');
        return child;
    }
};

TEST_F(ClientRemoteProviderTest, ConnectTakesAProviderOfAnotherProcess)
{
    auto server = StartProviderProcess();
    ComPtr<IAccountBookProvider> remote;
    ASSERT_EQ(Platform::Ipc::CreateRemoteInstance(Name(), CLSID_AccountBookProvider, IID_IAccountBookProvider,
                                                  remote.PutVoid()),
              S_OK);
    ComPtr<CAccountBook> book = CAccountBook::Make();
    ASSERT_EQ(book->Connect(remote.Get()), S_OK);

    ComPtr<IUdObject> alice;
    ASSERT_EQ(book->FindObject(UD_OBJECT_TYPE_USER, UD_ID_TYPE_SID, Bstr(kAlice), alice.Put()), S_OK);
    Bstr name;
    EXPECT_EQ(alice->get_DisplayName(&name), S_OK);
    EXPECT_EQ(name.View(), u"Alice Smith");
    ComPtr<IUdObject> missing;
    // The fake's S_FALSE for an unknown ID has to arrive as S_FALSE, not as an error.
    EXPECT_EQ(book->FindObject(UD_OBJECT_TYPE_USER, UD_ID_TYPE_SID, Bstr(u"S-1-5-21-1-2-3-1099"), missing.Put()),
              S_FALSE);

    // The first change is refused over there, with its text; the second goes through.
    ComPtr<IUdUser> dave;
    // Succeeds although a failure is pending: the failure is still there for the first SetInfo, so
    // creating the user object has not yet sent a change.
    ASSERT_EQ(book->CreateUser(Bstr(u"Dave"), Bstr(u"dave"), dave.Put()), S_OK);
    EXPECT_EQ(dave->SetInfo(), static_cast<HRESULT>(0x80070005u));
    // Read straight after the failing call, before another call can replace the thread's error
    // information.
    EXPECT_EQ(ThreadErrorText(), "Access is denied.");
    // The fake cleared its failure on the first attempt, so the same object can be saved again
    // without being rebuilt.
    EXPECT_EQ(dave->SetInfo(), S_OK);
    Bstr id;
    EXPECT_EQ(dave->get_ID(&id), S_OK);
    // This ID exists only in the child's prepared answer, so the client must have taken it from
    // the reply.
    EXPECT_EQ(id.View(), u"S-1-5-21-1-2-3-1005");

    // The book is closed and the remote pointer dropped while the child still runs, so the
    // references are let go before their server ends.
    EXPECT_EQ(book->Close(), S_OK);
    remote = nullptr;
    server->Send('q');
    EXPECT_EQ(server->Join(), 0);
}

} // namespace
} // namespace ClientTests
