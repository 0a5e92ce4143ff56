// The module registered as the installer registers it (class registration in memory), and
// sets created by class identifier as every caller creates them.
#pragma once
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/RegistrationStore.h"
#include "Platform/PropertySet/PropertySet.h"

#include <gtest/gtest.h>

#include <string>

namespace PropertySetTesting {

using namespace Platform;
using Platform::PropertySet::IPersistentPropertySet;

class PropertySetFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetRegistrationStore(MakeMemoryRegistrationStore());
        ASSERT_EQ(RegisterModule(KELVO_PROPERTY_SET_MODULE), S_OK);
    }
    void TearDown() override
    {
        CoFreeUnusedLibraries();
        SetRegistrationStore(nullptr);
    }

    static ComPtr<IPersistentPropertySet> NewSet()
    {
        ComPtr<IPersistentPropertySet> set;
        EXPECT_EQ(CoCreateInstance(PropertySet::CLSID_PersistentPropertySet, nullptr, CLSCTX_INPROC_SERVER,
                                   IPersistentPropertySet::iid, set.PutVoid()),
                  S_OK);
        return set;
    }

    static std::string SavedText(IPersistentPropertySet* set)
    {
        Bstr text;
        EXPECT_EQ(set->Save(&text), S_OK);
        EXPECT_FALSE(text.IsNull());
        return text.Utf8();
    }

    // The description the failing call left for this thread.
    static std::string ErrorDescription()
    {
        ComPtr<IErrorInfo> info;
        if (GetErrorInfo(0, info.Put()) != S_OK) return "(none)";
        Bstr description;
        info->GetDescription(&description);
        return description.Utf8();
    }
};

} // namespace PropertySetTesting
