// The fixture of prompt editing's cases over the store: a state root of their own with the
// prompt store module registered on SQLite, and a helper that seeds committed versions.
#pragma once
#include "Components/PromptVault/PromptVault.h"
#include "Platform/Media/Wave.h"
#include "Testing/ErrorText.h"
#include "Testing/PromptVaultOnSqlite.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace KELvo::PromptEditing::Tests {

using namespace Platform;

// A file's bytes; empty when it cannot be read.
inline std::string ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// An ALSA configuration whose default device is the file plugin over the null device, so
// that what is played lands in the file `played` (raw samples); its path.
inline std::filesystem::path WriteFilePlaybackConfig(const std::filesystem::path& dir,
                                                     const std::filesystem::path& played)
{
    const std::filesystem::path conf = dir / "asound.conf";
    std::ofstream(conf) << "pcm.null { type null }\npcm.!default { type file slave.pcm \"null\" file \""
                        << played.string() << "\" format \"raw\" }\n";
    return conf;
}

// A working-format wave file of a tone, as the store keeps its sounds.
inline std::string ToneWave(unsigned ms)
{
    std::vector<std::int16_t> samples(ms * 8);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * 500 * double(i) / 8000));
    const auto bytes = Media::BuildWave(Media::WaveAudio::FromLinear(samples, Media::WaveEncoding::Pcm16));
    return std::string(bytes.begin(), bytes.end());
}

// Registers the store's module under the current state root with a database of its own.
inline void RegisterVault()
{
    Testing::RegisterPromptVaultOnSqlite(KELVO_PROMPT_VAULT_MODULE, KELVO_FAKE_EVENT_REGISTRAR);
}

class VaultCase : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterVault();
        ASSERT_EQ(CoCreateInstance(CLSID_PromptVault, nullptr, CLSCTX_ALL, IID_IPromptVault, vault_.PutVoid()), S_OK)
            << Testing::ErrorDescription();
    }
    ComPtr<IMRConnection> Connect(std::u16string_view owner)
    {
        ComPtr<IMRConnection> c;
        EXPECT_EQ(vault_->Connect(Bstr(owner), c.Put()), S_OK) << Testing::ErrorDescription();
        return c;
    }
    // A version of the owner with its texts and, when content is given, a file; committed
    // unless a connection to add it through is given.
    void Seed(std::u16string_view owner, std::u16string_view name, std::int32_t language, std::u16string_view shown,
              const std::string* content = nullptr, IMRConnection* through = nullptr)
    {
        ComPtr<IMRConnection> own;
        IMRConnection* c = through;
        if (!c) {
            own = Connect(owner);
            c = own.Get();
        }
        ComPtr<IMRItem> item;
        ASSERT_EQ(c->OpenItem(MROpenFlag_CanCreate | MROpenFlag_CanModifyAll, Bstr(seedService_), Bstr(name), language,
                              Bstr(u"wav"), item.Put()),
                  S_OK)
            << Testing::ErrorDescription();
        ASSERT_EQ(item->put_DisplayName(Bstr(shown)), S_OK);
        ASSERT_EQ(item->put_Description(Bstr(std::u16string(shown) + u" described")), S_OK);
        Bstr file;
        ASSERT_EQ(item->get_FileName(&file), S_OK);
        if (content) std::ofstream(file.Utf8(), std::ios::binary) << *content;
        if (!through) ASSERT_EQ(c->Commit(VARIANT_FALSE), S_OK) << Testing::ErrorDescription();
    }

    Testing::TempStateRoot root_;
    ComPtr<IPromptVault> vault_;
    // The service Seed puts its versions in.
    std::u16string seedService_ = u"Greetings";
};

} // namespace KELvo::PromptEditing::Tests
