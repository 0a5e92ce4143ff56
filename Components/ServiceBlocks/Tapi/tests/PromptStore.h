// The call-control cases that play prompts: a prompt store on SQLite under the test
// program's state root, its items seeded with content, and a session whose "MRContext" holds a
// connection to it with the service "Greetings" in English.
#pragma once
#include "Components/PromptVault/VaultManager.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/Enum.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Registry/Key.h"
#include "Testing/BlockHarness.h"
#include "Testing/ErrorText.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <fstream>
#include <functional>
#include <map>

namespace KELvo::CallControl::Tests {

constexpr std::int32_t kEnglish = 1033;

// A configured list (the "Branches" of a menu, the "PINs" of SelectPIN): a value whose
// collection holds the items as given.
class CValueList final
    : public Platform::ComObject<CValueList, Platform::DispatchImpl<IValue>, Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IValue>>,
                                 Platform::DispatchImpl<IValueCollection>> {
public:
    explicit CValueList(std::vector<Variant> items) : items_(std::move(items)) {}
    HRESULT get_Value(Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT GetInterface(const Platform::IID& riid, void** ppv) override { return QueryInterface(riid, ppv); }
    HRESULT get_Item(std::int32_t, Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT _NewEnum(IUnknown**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Count(std::int32_t* pVal) override
    {
        *pVal = static_cast<std::int32_t>(items_.size());
        return Platform::S_OK;
    }
    HRESULT EnumerateValues(Platform::IEnumVARIANT** ppEnum) override
    {
        *ppEnum = Platform::MakeEnumVariant(items_).Detach();
        return Platform::S_OK;
    }

private:
    std::vector<Variant> items_;
};

inline Variant ValueList(std::vector<Variant> items)
{
    return Variant(
        static_cast<IUnknown*>(static_cast<Platform::DispatchImpl<IValue>*>(CValueList::Make(std::move(items)).Get())));
}

// The prompt store on SQLite below the current state root, its settings written first.
inline void OpenPromptStore(ComPtr<IPromptVault>& vault)
{
    std::filesystem::create_directories(Platform::StateDir());
    namespace Reg = Platform::Registry;
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(PromptVault::kSettingsKeyPath, key), 0);
    ASSERT_EQ(key.SetString("Path", (Platform::StateDir() / "prompts").string()), 0);
    ASSERT_EQ(key.SetString("ConnectString", "sqlite:" + (Platform::StateDir() / "prompts.db").string()), 0);
    ASSERT_EQ(PromptVault::CPromptVault::CreateInstance(nullptr, IID_IPromptVault, vault.PutVoid()), Platform::S_OK);
}

// An item committed through a connection of its own (a commit ends the connection), its file
// written by `content`; `file` is where the store keeps it.
inline void SeedPrompt(IPromptVault* vault, const char16_t* service, const char16_t* item, std::int32_t language,
                       const std::function<void(const std::string&)>& content, std::u16string& file)
{
    ComPtr<IMRConnection> seeding;
    ASSERT_EQ(vault->Connect(Bstr(u"System"), seeding.Put()), Platform::S_OK) << Testing::ErrorDescription();
    ComPtr<IMRItem> opened;
    ASSERT_EQ(seeding->OpenItem(25, Bstr(service), Bstr(item), language, Bstr(u"wav"), opened.Put()), Platform::S_OK)
        << Testing::ErrorDescription();
    Bstr name;
    ASSERT_EQ(opened->get_FileName(&name), Platform::S_OK);
    content(name.Utf8());
    ASSERT_EQ(seeding->Commit(Platform::VARIANT_FALSE), Platform::S_OK) << Testing::ErrorDescription();
    file = std::u16string(name.View());
}

class PromptStoreTest : public Testing::CallControlTest {
protected:
    void SetUp() override
    {
        CallControlTest::SetUp();
        s_.call->SetSwitchboardCall(ComPtr<KELvo::ISwitchboardCall>(switchboard_.Get()));
        ASSERT_NO_FATAL_FAILURE(OpenPromptStore(vault_));
        Seed(u"Greetings", u"Welcome", kEnglish);
        Seed(u"Greetings", u"Welcome", 1049);
        Seed(u"Greetings", u"Goodbye", kEnglish);
        Seed(u"Menus/Sales", u"Intro", kEnglish);
        Seed(u"Other", u"Welcome", kEnglish);
        ASSERT_EQ(vault_->Connect(Bstr(u"System"), connection_.Put()), Platform::S_OK) << Testing::ErrorDescription();
        mr_ = CreateContextObject();
        PutByName(mr_.Get(), Bstr(u"Connection"), Variant(static_cast<Platform::IDispatch*>(connection_.Get())));
        PutByName(mr_.Get(), Bstr(u"ServiceName"), Variant(Bstr(u"Greetings")));
        PutByName(mr_.Get(), Bstr(u"LanguageID"), Variant(kEnglish));
        PutByName(s_.session.Get(), Bstr(u"MRContext"), Variant(static_cast<Platform::IDispatch*>(mr_.Get())));
    }

    // An item committed through a connection of its own (a commit ends the connection).
    void Seed(const char16_t* service, const char16_t* item, std::int32_t language)
    {
        std::u16string file;
        ASSERT_NO_FATAL_FAILURE(SeedPrompt(vault_.Get(), service, item, language,
                                           [](const std::string& path) { std::ofstream(path, std::ios::binary) << "RIFF"; },
                                           file));
        files_[std::u16string(service) + u"\\" + item + u"#" + Platform::Utf8ToUtf16(std::to_string(language))] = file;
    }
    // The file of a seeded item ("Greetings\\Welcome#1033").
    std::u16string File(const std::u16string& key) const { return files_.at(key); }

    // The requests the session's call was given that are about its digit detection.
    std::vector<std::string> Detections()
    {
        std::vector<std::string> out;
        for (const std::string& r : s_.call->Requests())
            if (r.rfind("DetectDigits", 0) == 0) out.push_back(r);
        return out;
    }
    // Waits until the n-th playback has been asked for.
    bool UntilPlaying(std::size_t n)
    {
        return Testing::Eventually([&] { return s_.context->PlayCount() >= n; });
    }
    // The prompt blocks' run parameters: three prompts, 5 s for the first digit, 3 s between.
    void PromptParams(const char16_t* second)
    {
        s_.Param(u"FirstPrompt", Variant(u"First"));
        s_.Param(u"SecondPrompt", Variant(second));
        s_.Param(u"ErrorPrompt", Variant(u"Error"));
        s_.Param(u"FirstDigitTimeout", Variant(std::int32_t{5}));
        s_.Param(u"NextDigitTimeout", Variant(std::int32_t{3}));
    }
    // Starts a block that prompts first and listens for digits once its prompt began.
    std::future<HRESULT> StartPrompting(IServiceBlock* block)
    {
        auto run = s_.Start(block);
        EXPECT_TRUE(UntilPlaying(1));
        EXPECT_TRUE(Testing::Eventually([&] { return s_.context->DigitSinks() == 1; }));
        return run;
    }
    // Moves the clock on in small steps until the n-th playback has been asked for: a timer
    // armed from a pool thread may start after the first step.
    bool AdvanceUntilPlaying(std::size_t n)
    {
        return Testing::Eventually([&] {
            if (s_.context->PlayCount() >= n) return true;
            clock.advance(std::chrono::milliseconds(250));
            return false;
        });
    }
    // What the n-th playback played: one name, or the names of a list (null entries as "").
    std::vector<std::u16string> Played(std::size_t n)
    {
        const Variant v = s_.context->PlayedFiles(n);
        if (v.Type() == Platform::VT_BSTR) return {std::u16string(v.Str().View())};
        std::vector<std::u16string> names;
        if (v.Type() == (Platform::VT_ARRAY | Platform::VT_BSTR))
            for (const Variant& f : v.Array()->Elements()) names.emplace_back(f.Str().View());
        return names;
    }

    ComPtr<IPromptVault> vault_;
    ComPtr<IMRConnection> connection_;
    ComPtr<IDispatchEx> mr_;
    std::map<std::u16string, std::u16string> files_;
    Testing::Session s_;
    ComPtr<Testing::CFakeSwitchboardCall> switchboard_ = Testing::CFakeSwitchboardCall::Make(nullptr);
};

} // namespace KELvo::CallControl::Tests
