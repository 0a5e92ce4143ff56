// The AccountBook module as its clients meet it: its class registered under both ProgIDs,
// created by name through the class registry, and gone again after unregistration.
#include "Components/AccountBook/Client/KELvoAccountBook.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/RegistrationStore.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

namespace ClientTests {
namespace {

using Platform::ComPtr;
using Platform::S_OK;

// The same ID appears again in the two CLSID values expected below; all three must change
// together.
constexpr const char* kClassKey = "CLSID\\{C197E4D3-FCDA-4FDE-8D12-9BFEB0065945}";

class ClientModuleTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first because registration writes to the store.
        Testing::TempStateRootTest::SetUp();
        // A fatal failure here makes the framework skip the test body, so the tests can take a
        // registered module for granted.
        ASSERT_EQ(Platform::RegisterModule(KELVO_ACCOUNT_BOOK_CLIENT_MODULE), S_OK);
    }
};

TEST_F(ClientModuleTest, RegistrationWritesTheClassUnderBothProgIdsAndUnregistrationRemovesIt)
{
    auto keys = Platform::GetRegistrationStore();
    const struct {
        std::string key, name, value;
    } values[] = {
        {"KELvo.AccountBook.1", "", "Kelvo User Directory"},
        {"KELvo.AccountBook.1\\CLSID", "", "{C197E4D3-FCDA-4FDE-8D12-9BFEB0065945}"},
        {"KELvo.AccountBook", "", "Kelvo User Directory"},
        {"KELvo.AccountBook\\CLSID", "", "{C197E4D3-FCDA-4FDE-8D12-9BFEB0065945}"},
        {"KELvo.AccountBook\\CurVer", "", "KELvo.AccountBook.1"},
        {kClassKey, "", "Kelvo User Directory"},
        {std::string(kClassKey) + "\\ProgID", "", "KELvo.AccountBook.1"},
        {std::string(kClassKey) + "\\VersionIndependentProgID", "", "KELvo.AccountBook"},
        {std::string(kClassKey) + "\\InprocServer32", "", KELVO_ACCOUNT_BOOK_CLIENT_MODULE},
        {std::string(kClassKey) + "\\InprocServer32", "ThreadingModel", "Both"},
        {std::string(kClassKey) + "\\TypeLib", "", "{1B6EFEAB-9856-4D15-8DE1-B4A5130C7861}"},
    };
    // Non-fatal checks let one run report every wrong value, each labelled with its key and name.
    for (const auto& v : values)
        EXPECT_EQ(keys->GetValue(v.key, v.name), v.value) << v.key << " " << v.name;

    // Fatal, because the checks that follow mean nothing while the module is still registered.
    ASSERT_EQ(Platform::UnregisterModule(KELVO_ACCOUNT_BOOK_CLIENT_MODULE), S_OK);
    for (const char* key : {kClassKey, "KELvo.AccountBook.1", "KELvo.AccountBook"})
        EXPECT_FALSE(keys->KeyExists(key)) << key;
    ComPtr<KELvo::IAccountBook> book;
    // Any result other than S_OK passes; the exact error code is left open.
    EXPECT_NE(Platform::CreateInstanceByName(u"KELvo.AccountBook", nullptr, KELvo::IAccountBook::iid, book.PutVoid()),
              S_OK);
}

TEST_F(ClientModuleTest, TheDirectoryIsCreatedByEitherProgIdFromTheModule)
{
    // The first name is the version-independent one. Both have their own CLSID key in the
    // registration, so each has to lead to the class by itself.
    for (std::u16string_view name : {u"KELvo.AccountBook", u"KELvo.AccountBook.1"}) {
        // Declared inside the loop, so the object made under one name is released before the next
        // name is tried.
        ComPtr<KELvo::IAccountBook> book;
        ASSERT_EQ(Platform::CreateInstanceByName(name, nullptr, KELvo::IAccountBook::iid, book.PutVoid()), S_OK);
        ComPtr<Platform::IDispatch> automation;
        // The object must also answer for IDispatch, which scripting clients rely on.
        EXPECT_EQ(book->QueryInterface(Platform::IDispatch::iid, automation.PutVoid()), S_OK);
    }
}

} // namespace
} // namespace ClientTests
