// The suite's own user directory for a case: a configuration store of the case (a state
// root of its own, the local account store in the store's database), the directory's client
// and provider modules registered in that root and loaded as the module's lookups load them,
// and accounts made and removed through the directory as an administrator would.
#pragma once
#include "Components/AccountBook/Client/KELvoAccountBook.h"
#include "Components/Acd/Outbound/OutDialer/tests/OutDialerFixture.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Ipc/CallContext.h"
#include "Testing/ConfigStoreFixture.h"
#include "Testing/FakeEventRegistrar.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace KELvo::Outbound::Tests {

class UserDirectoryFixture {
public:
    static constexpr Platform::CLSID kAccountBookClass =
        Platform::MakeGuid("{C197E4D3-FCDA-4FDE-8D12-9BFEB0065945}");

    // Readies the store and the modules; call under ASSERT_NO_FATAL_FAILURE.
    void Start()
    {
        store_ = std::make_unique<::Testing::ConfigStoreFixture>();
        WriteRoles();
        WriteSuiteKey("AccountBook", {{"DirectoryMode", "Standalone"}});
        ASSERT_TRUE(::Testing::UseEventRegistrar(KELVO_EVENT_REGISTRAR));
        for (const char* module : {KELVO_ACCOUNT_BOOK_CLIENT_MODULE, KELVO_ACCOUNT_BOOK_PROVIDER_MODULE})
            ASSERT_EQ(Platform::RegisterModule(module), Platform::S_OK) << module;
        ASSERT_EQ(Platform::CoCreateInstance(kAccountBookClass, nullptr, Platform::CLSCTX_ALL, IAccountBook::iid,
                                             book_.PutVoid()),
                  Platform::S_OK);
    }
    // The directory goes before its store.
    void Stop()
    {
        book_.Reset();
        store_.reset();
    }
    ~UserDirectoryFixture() { Stop(); }

    // A new user of that login name; its SID, empty when the directory refused.
    std::u16string AddUser(const std::u16string& login)
    {
        Platform::Bstr sid;
        AsAdministrator([&] {
            Platform::ComPtr<IUdUser> user;
            const bool made = book_ &&
                              book_->CreateUser(Platform::Bstr(login), Platform::Bstr(login), user.Put()) == Platform::S_OK &&
                              user->SetInfo() == Platform::S_OK && user->get_SID(&sid) == Platform::S_OK;
            EXPECT_TRUE(made) << Description();
        });
        return std::u16string(sid.View());
    }
    // Removes the user of that login name.
    void RemoveUser(const std::u16string& login)
    {
        AsAdministrator([&] {
            Platform::ComPtr<IUdObject> user;
            Platform::Bstr id;
            ASSERT_EQ(book_->FindObject(UD_OBJECT_TYPE_USER, UD_ID_TYPE_ACCOUNT_NAME, Platform::Bstr(login), user.Put()),
                      Platform::S_OK);
            ASSERT_EQ(user->get_ID(&id), Platform::S_OK);
            EXPECT_EQ(book_->RemoveObject(UD_OBJECT_TYPE_USER, id), Platform::S_OK) << Description();
        });
    }

private:
    // Changes are the administrators' (the provider's own check): the call comes from an
    // administrator as a channel would hand it on, seen by every module of the process.
    void AsAdministrator(std::function<void()> change)
    {
        Platform::Ipc::RunAsCaller(
            admin_, [](void* context) { (*static_cast<std::function<void()>*>(context))(); }, &change);
    }

    std::unique_ptr<::Testing::ConfigStoreFixture> store_;
    Platform::Security::Token admin_ = Administrator();
    Platform::ComPtr<IAccountBook> book_;
};

} // namespace KELvo::Outbound::Tests
