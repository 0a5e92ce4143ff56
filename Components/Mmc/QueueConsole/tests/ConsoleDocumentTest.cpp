// The snap-in's stream in the console document: the golden bytes of its three entries
// (tests/data/stream, hex), a load followed by a save giving the same bytes, the dirty flag,
// and damaged or foreign streams refused.
#include "Components/Mmc/QueueConsole/ConsoleDocumentEntries.h"

#include "Components/Mmc/QueueConsole/ConnectionNames.h"
#include "Platform/Com/MemoryStream.h"
#include "Platform/Com/Object.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using namespace KELvo;
using namespace KELvo::QueueConsole;
using namespace Platform;

class CBag final : public ComObject<CBag, CPersistStreamImpl, Via<IPersist, CPersistStreamImpl>> {
public:
    HRESULT GetClassID(CLSID* clsid) override { return *clsid = MakeGuid("{E83FF0E1-7E87-42EC-A842-CC3F1AA48B76}"), S_OK; }
};

std::vector<std::uint8_t> HexFile(const std::string& name)
{
    std::ifstream in(std::string(KELVO_QUEUE_CONSOLE_TEST_DATA) + "/" + name);
    std::vector<std::uint8_t> bytes;
    std::string pair;
    while (in >> pair)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
    return bytes;
}

std::vector<std::uint8_t> Saved(CPersistStreamImpl& bag, BOOL clearDirty = 1)
{
    ComPtr<IStream> stream = MakeMemoryStream();
    EXPECT_EQ(bag.Save(stream.Get(), clearDirty), S_OK);
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(ReadStreamBytes(stream.Get(), &bytes), S_OK);
    return bytes;
}

TEST(ConsoleDocument, TheThreeEntriesAreWrittenByteForByte)
{
    const std::vector<std::uint8_t> golden = HexFile("stream/connection.hex");
    ASSERT_EQ(golden.size(), 136u);

    ComPtr<CBag> bag(new CBag);
    const ConnectionNames names = MakeConnectionNames(u"ccserver", u"CORP", u"admin", 12400);
    PutConnectionEntries(*bag.Get(), {names.computer, names.user, true});
    EXPECT_EQ(bag->IsDirty(), S_OK);
    EXPECT_EQ(Saved(*bag.Get()), golden);
    EXPECT_EQ(bag->IsDirty(), S_FALSE);
    // The same values again leave the bag clean.
    PutConnectionEntries(*bag.Get(), {names.computer, names.user, true});
    EXPECT_EQ(bag->IsDirty(), S_FALSE);

    // Loaded and saved again: the same bytes, and the entries the snap-in reads back.
    ComPtr<CBag> loaded(new CBag);
    ASSERT_EQ(loaded->Load(MakeMemoryStream(golden).Get()), S_OK);
    EXPECT_EQ(Saved(*loaded.Get()), golden);
    const ConnectionEntries entries = GetConnectionEntries(*loaded.Get());
    EXPECT_EQ(entries.computer, std::optional<std::u16string>(u"ccserver:12400"));
    EXPECT_EQ(entries.user, std::optional<std::u16string>(u"CORP\\admin"));
    EXPECT_TRUE(entries.primary);
}

TEST(ConsoleDocument, NamesNeverLearntAreLeftOutAndPrimaryFalseDoesNotConnect)
{
    ComPtr<CBag> bag(new CBag);
    PutConnectionEntries(*bag.Get(), {std::nullopt, std::nullopt, false});
    const std::vector<std::uint8_t> bytes = Saved(*bag.Get());
    // count 1, "Primary", VT_BOOL, VARIANT_FALSE.
    ASSERT_EQ(bytes.size(), 4u + 4u + 16u + 2u + 2u);
    EXPECT_EQ(bytes[0], 1);
    ComPtr<CBag> loaded(new CBag);
    ASSERT_EQ(loaded->Load(MakeMemoryStream(bytes).Get()), S_OK);
    const ConnectionEntries entries = GetConnectionEntries(*loaded.Get());
    EXPECT_FALSE(entries.computer || entries.user);
    EXPECT_FALSE(entries.primary);
    // Without the entry at all it does not connect either.
    EXPECT_FALSE(GetConnectionEntries(*ComPtr<CBag>(new CBag).Get()).primary);
}

TEST(ConsoleDocument, TruncatedAndForeignStreamsAreRefused)
{
    const std::vector<std::uint8_t> golden = HexFile("stream/connection.hex");
    struct Case {
        const char* label;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<std::uint8_t> cut(golden.begin(), golden.end() - 1);
    std::vector<std::uint8_t> moreClaimed = golden;
    moreClaimed[0] = 4; // four entries claimed, three held
    std::vector<std::uint8_t> foreign = {0xEF, 0xBB, 0xBF, '<', '?', 'x', 'm', 'l', ' ', 'v', 'e', 'r'};
    const Case cases[] = {
        {"empty", {}},
        {"cut in the last value", cut},
        {"more entries claimed than held", moreClaimed},
        {"another layout", foreign},
    };
    for (const Case& c : cases) {
        ComPtr<CBag> bag(new CBag);
        EXPECT_TRUE(FAILED(bag->Load(MakeMemoryStream(c.bytes).Get()))) << c.label;
    }
}

} // namespace
