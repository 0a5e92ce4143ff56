// The module registered under the case's own state root, and its objects made by ProgID as
// set-up scripts make them.
#pragma once
#include "Components/SetupKit/SetupKit.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Base/Win32Errors.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

namespace KELvo::SetupKit::Tests {

class SetupKitTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override { ASSERT_EQ(Platform::RegisterModule(KELVO_SETUPKIT_MODULE), Platform::S_OK); }

    template <class I>
    static Platform::ComPtr<I> Create(const char16_t* progId)
    {
        Platform::ComPtr<I> object;
        EXPECT_EQ(Platform::CreateInstanceByName(progId, nullptr, I::iid, object.PutVoid()), Platform::S_OK);
        return object;
    }
    static Platform::ComPtr<IInstallHelper> Helper() { return Create<IInstallHelper>(u"KELvo.Install.Helper"); }
};

} // namespace KELvo::SetupKit::Tests
