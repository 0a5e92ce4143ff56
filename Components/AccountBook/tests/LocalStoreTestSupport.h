// What the local account store's tests share: a fresh store on each backend (a SQLite file
// of the case, or a database of the case on the test cluster), the store's accounts made
// known to the account lookups while the case runs, and the description of a raised error.
#pragma once
#include "Components/AccountBook/LocalStore/AccountStore.h"
#include "Components/AccountBook/LocalStore/DirectoryEntry.h"
#include "Components/AccountBook/LocalStore/StoreAccountSource.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Db/tests/BackendTest.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace LocalStoreTests {

using namespace KELvo::AccountBook;
using Platform::HRESULT;
using Platform::Db::Backend;
using Platform::Db::Tests::BackendName;
using Platform::Security::Sid;
using Platform::Security::SidType;

// The computer name every case's store is made for.
inline constexpr char kComputer[] = "HOST1";

class StoreTest : public Platform::Db::Tests::BackendTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        store_ = std::make_shared<CAccountStore>(connectionString_, kComputer);
        source_ = std::make_unique<Platform::Security::ScopedAccountSource>(std::make_shared<CStoreAccountSource>(store_));
    }
    void TearDown() override
    {
        source_.reset();
        store_.reset();
    }

    StoredAccount MakeUser(const std::string& name, const std::string& password = {})
    {
        AccountChanges fields;
        if (!password.empty())
            fields.password = password;
        return store_->Create(SidType::User, name, fields);
    }
    StoredAccount MakeGroup(const std::string& name) { return store_->Create(SidType::Group, name, {}); }

    std::shared_ptr<CAccountStore> store_;
    std::unique_ptr<Platform::Security::ScopedAccountSource> source_;
};

// The code and description of the ComError that f raises; a test failure when it raises
// none.
struct RaisedError {
    HRESULT code = Platform::S_OK;
    std::string description;
};
inline RaisedError ErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Platform::ComError& e) {
        return {e.Error(), e.Description().Utf8()};
    }
    ADD_FAILURE() << "no error raised";
    return {};
}

} // namespace LocalStoreTests
