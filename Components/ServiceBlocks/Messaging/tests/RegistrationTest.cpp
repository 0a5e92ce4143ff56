// The built module's registration: the event source "Kelvo Messaging" first (nothing else
// when it fails), the Logon class's keys and categories, and unregistration that removes
// both.
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/RegistryReading.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

namespace Reg = Platform::Registry;
using Testing::RegistryReading::Opens;

constexpr char kSource[] = "Kelvo Messaging";
constexpr char kLogonClass[] = "CLSID\\{90EFB193-0916-4E03-ADED-332946EB4877}";

TEST(MailBlocksRegistrationTest, TheEventSourceComesFirstAndGoesLast)
{
    ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_EVENT_REGISTRAR));
    // Opening a library that is already loaded gives the same instance, so the failure set through
    // this handle is the one the module's registration meets.
    void* registrar = ::dlopen(KELVO_EVENT_REGISTRAR, RTLD_NOW);
    ASSERT_NE(registrar, nullptr) << ::dlerror();
    // The lookup uses the plain name, so the function must be exported with C linkage, and its
    // signature must match this cast.
    auto failWith = reinterpret_cast<void (*)(Platform::HRESULT)>(::dlsym(registrar, "FakeEventRegistrarFailWith"));
    ASSERT_NE(failWith, nullptr);

    // The module has to return this very code and write no class key, which shows that the event
    // source is registered before the classes.
    failWith(Platform::E_ACCESSDENIED);
    EXPECT_EQ(Platform::RegisterModule(KELVO_MAIL_BLOCKS_MODULE), Platform::E_ACCESSDENIED);
    // Reset before the second registration, which would otherwise fail the same way.
    failWith(Platform::S_OK);
    EXPECT_FALSE(Opens(kLogonClass));

    ASSERT_EQ(Platform::RegisterModule(KELVO_MAIL_BLOCKS_MODULE), Platform::S_OK);
    Reg::Key source = Testing::RegisteredEventSource(kSource);
    ASSERT_TRUE(source.IsOpen());
    std::string file;
    source.QueryString("EventMessageFile", file);
    // The source names the module itself as the file that holds its message texts.
    EXPECT_EQ(file, KELVO_MAIL_BLOCKS_MODULE);
    std::uint32_t displayName = 0, types = 0;
    source.QueryDword("DisplayNameID", displayName);
    source.QueryDword("TypesSupported", types);
    EXPECT_EQ(displayName, 0x80040001u);
    EXPECT_EQ(types, 7u);
    Reg::Key logon, sub;
    ASSERT_TRUE(Opens(kLogonClass, &logon));
    std::string name;
    logon.QueryString("", name);
    EXPECT_EQ(name, "MAPI Logon Service Block");
    ASSERT_EQ(logon.Open("ProgID", sub, Reg::KEY_READ), 0);
    sub.QueryString("", name);
    EXPECT_EQ(name, "KELvo.ServiceBlock.Messaging.Logon.1");
    // A category is only a subkey of the class, so being able to open it is the whole check.
    EXPECT_EQ(logon.Open("Implemented Categories\\{EE3623B4-02CE-11D3-9602-00000101371B}", sub, Reg::KEY_READ), 0);

    ASSERT_EQ(Platform::UnregisterModule(KELVO_MAIL_BLOCKS_MODULE), Platform::S_OK);
    // Unregistration has to undo both parts, the class key here and the event source below.
    EXPECT_FALSE(Opens(kLogonClass));
    EXPECT_FALSE(Testing::RegisteredEventSource(kSource).IsOpen());
}

} // namespace
