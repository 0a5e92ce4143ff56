// The fixture of the assembler's cases: a state root of its own whose ServerPath holds a
// style sheet (the fixture's or the shipped one), definition files in a temporary folder,
// the module clock on a virtual clock, and helpers to call the assembler and read what it
// answered.
#pragma once
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/PromptComposer/ComposerSettings.h"
#include "Components/PromptComposer/PromptAssembler.h"
#include "Platform/Com/Expando.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Registry/Key.h"
#include "Platform/Script/tests/ScriptTestSite.h"
#include "Testing/ErrorText.h"
#include "Testing/TempDirectory.h"
#include "Testing/TempStateRoot.h"
#include "Testing/VirtualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace KELvo::PromptComposer::Tests {

using namespace Platform;
namespace fs = std::filesystem;

inline const fs::path kData = KELVO_PROMPT_COMPOSER_DATA;

inline void WriteFile(const fs::path& path, std::string_view text)
{
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string Hex(HRESULT hr)
{
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// The entries of a play list as UTF-8, or one line saying why it is none.
inline std::vector<std::string> Entries(const Variant& list)
{
    if (list.Type() != (VT_ARRAY | VT_VARIANT) || !list.Array()) return {"(not an array of variants)"};
    std::vector<std::string> out;
    for (const Variant& v : list.Array()->Elements()) out.push_back(v.Type() == VT_BSTR ? v.Str().Utf8() : "(not a string)");
    return out;
}

inline void SetSuiteDword(const char* name, std::uint32_t value)
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath(kSettingsSubKey), key), 0);
    ASSERT_EQ(key.SetDword(name, value), 0);
}

class ComposerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetModuleClock(&clock_);
        UseStyleSheet(kData / "Fixture.xsl");
    }
    void TearDown() override
    {
        assembler_ = nullptr;
        SetModuleClock(nullptr);
    }

    // ServerPath names a folder holding this style sheet where the assembler looks for it.
    void UseStyleSheet(const fs::path& sheet)
    {
        const fs::path server = folder_.Path() / "server";
        const fs::path target = server / "Setup/Configuration/Services/VoiceXML/PromptComposer.xsl";
        fs::create_directories(target.parent_path());
        fs::copy_file(sheet, target, fs::copy_options::overwrite_existing);
        namespace Reg = Platform::Registry;
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kSuiteKeyPath, key), 0);
        ASSERT_EQ(key.SetString("ServerPath", server.string()), 0);
    }

    ComPtr<CPromptAssembler>& Assembler()
    {
        if (!assembler_) assembler_ = CPromptAssembler::Make();
        return assembler_;
    }

    // A definition file in the folder, as the file: URL Config takes.
    std::string Definition(const std::string& name, std::string_view text)
    {
        const fs::path path = folder_.Path() / name;
        WriteFile(path, text);
        return "file://" + path.string();
    }

    // Config's result and, on failure, its description after a blank.
    std::string Config(const std::string& source)
    {
        Variant v = Variant::FromUtf8(source);
        const HRESULT hr = Assembler()->Config(&v);
        return hr == S_OK ? "S_OK" : Hex(hr) + " " + Testing::ErrorDescription();
    }

    std::vector<std::string> Order()
    {
        std::vector<std::string> out;
        for (const std::u16string& name : Assembler()->ScriptOrder()) out.push_back(Utf16ToUtf8(name));
        return out;
    }

    // The entries of an assembly, or its HRESULT as the only line.
    std::vector<std::string> Assemble(const char16_t* id, std::int32_t language)
    {
        Variant params(static_cast<IUnknown*>(params_.Get())), out;
        const HRESULT hr = Assembler()->Assemble(Bstr(id), language, &params, &out);
        if (hr != S_OK) return {Hex(hr)};
        return Entries(out);
    }

    void SetParam(const char16_t* name, const Variant& value)
    {
        DISPID id = 0, put = DISPID_PROPERTYPUT;
        ASSERT_EQ(params_->GetDispID(Bstr(name), fdexNameEnsure, &id), S_OK);
        Variant arg = value;
        DISPPARAMS args{&arg, &put, 1, 1};
        ASSERT_EQ(params_->InvokeEx(id, 1024, DISPATCH_PROPERTYPUT, &args, nullptr, nullptr, nullptr), S_OK);
    }

    std::string Param(const char16_t* name)
    {
        Variant s;
        if (FAILED(ChangeType(s, Platform::Script::Member(params_.Get(), name), VT_BSTR))) return "(?)";
        return s.Str().Utf8();
    }

    Testing::TempStateRoot stateRoot_;
    Testing::TempDirectory folder_{"kelvo-prompts"};
    Testing::VirtualClock clock_;
    ComPtr<IDispatchEx> params_ = MakeExpando();
    ComPtr<CPromptAssembler> assembler_;
};

} // namespace KELvo::PromptComposer::Tests
