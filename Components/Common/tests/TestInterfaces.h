// What the module tests and the test module share: the test class's interface and ids,
// and the extra entry points the test module exports.
#pragma once
#include "Platform/Com/Bstr.h"
#include "Platform/Com/Unknown.h"

#include <cstdint>

namespace ModuleTest {

struct ITestTexts : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{3E1F0B6A-5D2C-4C7B-8A11-2B6D9E0F4A10}");
    // The language of the module's resource instance.
    virtual Platform::HRESULT Language(std::int32_t* language) = 0;
    // A string of the module's resource instance.
    virtual Platform::HRESULT Text(std::uint32_t id, Platform::Bstr* text) = 0;

protected:
    ~ITestTexts() = default;
};

inline constexpr Platform::GUID CLSID_TestTexts = Platform::MakeGuid("{3E1F0B6A-5D2C-4C7B-8A11-2B6D9E0F4A20}");
inline constexpr Platform::GUID CATID_KelvoModuleTests = Platform::MakeGuid("{3E1F0B6A-5D2C-4C7B-8A11-2B6D9E0F4A01}");

// Registry scripts of the test module.
constexpr unsigned kClassScript = 101;
constexpr unsigned kStringsScript = 102;   // uses %STRING 0% .. %STRING 9%
constexpr unsigned kTooManyStrings = 103;  // uses %STRING 10%, which is never made

// extern "C" HRESULT ModuleTestUpdateStrings(unsigned scriptId, int doRegister, unsigned stringCount):
// the module's UpdateRegistryFromResourceD with string ids 1..stringCount.
using UpdateStringsFn = Platform::HRESULT (*)(unsigned, int, unsigned);
// extern "C" long ModuleTestLockCount()
using LockCountFn = long (*)();

} // namespace ModuleTest
