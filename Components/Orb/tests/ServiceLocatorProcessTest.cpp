// The service locator as its clients meet it: created by its ProgID, which starts the ORB
// program, and shared by clients in several processes, who read and write the same service
// contexts (Loom context objects living in that program) and see each other's removals.
// The program ends once the locator's last client has gone, and the next client starts
// with an empty table.
#include "Components/Orb/tests/OrbTestSupport.h"
#include "Components/Loom/Loom.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Ipc/Client.h"
#include "Platform/Ipc/Connection.h"
#include "Testing/ChildProcess.h"
#include "Testing/RunProgram.h"

#include <poll.h>
#include <string>
#include <vector>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace KELvo::Orb::Tests {
namespace {

#if defined(KELVO_ORB_PROGRAM) && defined(KELVO_LOOM_MODULE)

using Platform::IDispatchEx;
using Platform::VARIANT_FALSE;
using Platform::VARIANT_TRUE;

// As a client anywhere on the machine makes it.
HRESULT CreateLocator(ComPtr<IServiceLocator>& locator)
{
    Platform::CLSID clsid;
    if (HRESULT hr = Platform::CLSIDFromProgID(u"KELvo.Loom.ServiceLocator", &clsid); Platform::FAILED(hr)) return hr;
    return Platform::CoCreateInstance(clsid, nullptr, Platform::CLSCTX_ALL, IID_IServiceLocator, locator.PutVoid());
}

// A context's property, made when missing, as the service blocks set them.
HRESULT PutProperty(IDispatchEx* bag, const char16_t* name, Variant value)
{
    Platform::DISPID id = 0;
    if (HRESULT hr = bag->GetDispID(Bstr(name), Platform::fdexNameEnsure, &id); Platform::FAILED(hr)) return hr;
    Platform::DISPID put = Platform::DISPID_PROPERTYPUT;
    Platform::DISPPARAMS params{&value, &put, 1, 1};
    return bag->InvokeEx(id, 0, Platform::DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
}

// Empty when the bag has no such property.
Variant Property(IDispatchEx* bag, const char16_t* name)
{
    Platform::DISPID id = 0;
    Variant value;
    Platform::DISPPARAMS none;
    if (Platform::SUCCEEDED(bag->GetDispID(Bstr(name), 0, &id)))
        bag->InvokeEx(id, 0, Platform::DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
    return value;
}

// The services of the locator's table, in its order, as its enumerator gives them; one
// entry "?" for a failure.
std::vector<std::u16string> ServiceNames(IServiceLocator* locator)
{
    ComPtr<IEnumServiceCtx> services;
    if (Platform::FAILED(locator->EnumerateServices(services.Put()))) return {u"?"};
    std::vector<std::u16string> names;
    for (;;) {
        ComPtr<IServiceCtx> service;
        std::uint32_t fetched = 0;
        if (services->Next(1, service.Put(), &fetched) != Platform::S_OK || fetched != 1) return names;
        Bstr name;
        if (Platform::FAILED(service->get_Name(&name))) return {u"?"};
        names.emplace_back(name.View());
    }
}

// The second client: on 'g' it finds the context the test made, reads what the test wrote,
// writes its own mark, removes the service and says 'r'. Its exit code names the first
// step that went wrong.
int SecondClient(int channel)
{
    if (Testing::ChildReceive(channel, 6 * Testing::kChildPatienceMs) != 'g') return 1;
    ComPtr<IServiceLocator> locator;
    if (Platform::FAILED(CreateLocator(locator))) return 2;
    if (ServiceNames(locator.Get()) != std::vector<std::u16string>{u"Mail", u"Queue"}) return 3; // the test's table
    ComPtr<IDispatchEx> queue;
    if (locator->FindServiceCtx(Bstr(u"Queue"), VARIANT_FALSE, queue.Put()) != Platform::S_OK || !queue) return 4;
    if (Property(queue.Get(), u"Owner") != Variant(u"first")) return 5;
    if (Platform::FAILED(PutProperty(queue.Get(), u"Seen", Variant(std::int32_t(7))))) return 6;
    if (locator->RemoveServiceCtx(Bstr(u"Queue")) != Platform::S_OK) return 7;
    if (locator->RemoveServiceCtx(Bstr(u"Queue")) != Platform::S_FALSE) return 8;
    Testing::ChildSend(channel, 'r');
    return 0;
}

// The ORB program registered under the test's state root as the locator's local server,
// with the Loom module whose context objects it hands out.
class ServiceLocatorProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store_ = std::make_unique<Testing::ConfigStoreFixture>();
#ifdef KELVO_FAKE_EVENT_REGISTRAR
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
#endif
        ASSERT_EQ(Platform::RegisterModule(KELVO_LOOM_MODULE), Platform::S_OK);
        Testing::ProgramRun run = Testing::RunProgram(KELVO_ORB_PROGRAM, {"-RegServer"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
    }
    void TearDown() override
    {
        if (orb_ > 0 && !Testing::StopProcess(orb_))
            ADD_FAILURE() << "the ORB program did not stop";
    }

    // The first client's locator; its creation starts the program.
    void StartLocator(ComPtr<IServiceLocator>& locator)
    {
        ASSERT_EQ(CreateLocator(locator), Platform::S_OK);
        std::shared_ptr<Platform::Ipc::Connection> connection;
        ASSERT_EQ(Platform::Ipc::Connect("ORB", &connection), Platform::S_OK);
        orb_ = connection->Peer().Pid();
        ASSERT_NE(orb_, ::getpid());
    }

    std::unique_ptr<Testing::ConfigStoreFixture> store_;
    pid_t orb_ = -1;
};

TEST_F(ServiceLocatorProcessTest, ClientsOfTwoProcessesShareOneLocatorAndTheSameContexts)
{
    // Forked before this process opens any channel, so it inherits none.
    Testing::ChildProcess second(&SecondClient);
    ComPtr<IServiceLocator> locator;
    ASSERT_NO_FATAL_FAILURE(StartLocator(locator));
    ComPtr<IDispatchEx> queue, mail;
    ASSERT_EQ(locator->FindServiceCtx(Bstr(u"Queue"), VARIANT_TRUE, queue.Put()), Platform::S_OK);
    ASSERT_TRUE(queue);
    ASSERT_EQ(PutProperty(queue.Get(), u"Owner", Variant(u"first")), Platform::S_OK);
    ASSERT_EQ(locator->FindServiceCtx(Bstr(u"Mail"), VARIANT_TRUE, mail.Put()), Platform::S_OK);

    ASSERT_TRUE(second.Send('g'));
    ASSERT_EQ(second.Receive(), 'r');
    EXPECT_EQ(second.Join(), 0);
    // The context held here is the bag the other client wrote into; the removal is the
    // shared table's, so the name is gone here too.
    EXPECT_EQ(Property(queue.Get(), u"Seen"), Variant(std::int32_t(7)));
    ComPtr<IDispatchEx> again;
    EXPECT_EQ(locator->FindServiceCtx(Bstr(u"Queue"), VARIANT_FALSE, again.Put()), Platform::E_INVALIDARG);
    EXPECT_FALSE(again);
    EXPECT_EQ(ServiceNames(locator.Get()), std::vector<std::u16string>{u"Mail"});
}

TEST_F(ServiceLocatorProcessTest, TheProgramEndsOnceTheLocatorsLastClientHasGoneAndTheNextStartsAfresh)
{
    ComPtr<IServiceLocator> locator;
    ASSERT_NO_FATAL_FAILURE(StartLocator(locator));
    ComPtr<IDispatchEx> queue;
    ASSERT_EQ(locator->FindServiceCtx(Bstr(u"Queue"), VARIANT_TRUE, queue.Put()), Platform::S_OK);
    queue = nullptr;
    locator = nullptr;
    ASSERT_TRUE(Testing::WaitForProcessExit(orb_));
    orb_ = -1;

    ASSERT_NO_FATAL_FAILURE(StartLocator(locator));
    ComPtr<IDispatchEx> missing;
    EXPECT_EQ(locator->FindServiceCtx(Bstr(u"Queue"), VARIANT_FALSE, missing.Put()), Platform::E_INVALIDARG);
    EXPECT_TRUE(ServiceNames(locator.Get()).empty());
}

#endif

} // namespace
} // namespace KELvo::Orb::Tests
