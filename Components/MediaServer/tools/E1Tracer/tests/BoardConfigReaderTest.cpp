// The board configuration reader: which devices, boards, resources and parameters count,
// and the board naming rule.
#include "Components/MediaServer/tools/E1Tracer/board_config_reader.h"

#include "Platform/Base/Win32Errors.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

namespace {

using namespace e1tracer;
using Platform::Registry::Key;

class Collector final : public IDeviceVisitor, public IBoardVisitor, public IResourceVisitor, public IParameterVisitor {
public:
    explicit Collector(BoardConfigReader& r) : reader(r) {}
    HRESULT OnDevice(const DeviceInfo& d) override
    {
        lines.push_back("device " + std::to_string(d.Device) + " " + d.Name + " " + d.Provider + " " + d.Enumerator);
        return reader.EnumBoards(d.Device, *this);
    }
    HRESULT OnBoard(const BoardInfo& b) override
    {
        lines.push_back("board " + std::to_string(b.Board) + " " + shown_board_name(b.Name) + " flags " +
                        std::to_string(b.Flags));
        return reader.EnumResources(b.Device, b.Board, *this);
    }
    HRESULT OnResource(const ResourceInfo& r) override
    {
        char type[16];
        std::snprintf(type, sizeof type, "%X", r.Type);
        lines.push_back(std::string("resource ") + type + " " + std::to_string(r.Index) + " " + r.Name);
        return 0;
    }
    HRESULT OnParameter(const ParameterInfo& p) override
    {
        lines.push_back("parameter " + std::to_string(p.Parameter) + " kind " + std::to_string(p.Kind));
        return 0;
    }
    BoardConfigReader& reader;
    std::vector<std::string> lines;
};

class BoardConfigReaderTest : public Testing::TempStateRootTest {
protected:
    Key make(const std::string& path, const char* name)
    {
        Key key;
        EXPECT_EQ(Key::Root(Platform::Registry::RootKey::LocalMachine).Create(std::string(kConfigurationPath) + "\\" + path, key), 0);
        if (name)
            key.SetString("", name);
        return key;
    }
    Key device(const std::string& n, const char* name = "Dev")
    {
        Key k = make(n, name);
        k.SetString("_Provider", "prov");
        k.SetString("_Enumerator", "KelvoE1");
        return k;
    }
    Key board(const std::string& path, const char* name)
    {
        Key k = make(path, name);
        k.SetDword("_Signature", 7); // any type counts
        return k;
    }
    std::vector<std::string> walk()
    {
        BoardConfigReader reader;
        EXPECT_EQ(reader.Open(), 0);
        Collector c(reader);
        EXPECT_EQ(reader.EnumDevices(c), 0);
        return c.lines;
    }
};

TEST_F(BoardConfigReaderTest, WithoutAConfigurationOpenFails)
{
    BoardConfigReader reader;
    EXPECT_EQ(reader.Open(), Platform::HRESULT_FROM_WIN32(Platform::ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(reader.IsOpen());
}

TEST_F(BoardConfigReaderTest, OnlyCompleteEntriesAreReported)
{
    device("0", "Card dev");
    board("0\\0", "Card3");
    board("0\\1", "card3");
    make("0\\2", "NoSignature");            // no _Signature: not a board
    board("0\\3", "");                       // empty name
    make("0\\0\\10001\\1A", "Port A");       // 1A and 1a both read as 26
    make("0\\1\\10001\\1a", "Port a");
    make("0\\0\\10001\\2", "");              // empty resource name
    make("0\\0\\10001\\zz", "not a number"); // skipped
    make("0\\0\\10000\\0", "Ext");
    make("0\\0\\20000\\0", "Int");
    make("0\\0\\30000\\0", "Generator");     // not walked
    Key no_enumerator = make("1", "Lonely");
    no_enumerator.SetString("_Provider", "prov");
    board("1\\0", "Card0");
    make("1\\0\\10001\\0", "Port");
    Key bad_enumerator = make("2", "Numbered");
    bad_enumerator.SetString("_Provider", "prov");
    bad_enumerator.SetDword("_Enumerator", 1);
    board("2\\0", "Card0");
    device("3", "");                          // empty device name

    EXPECT_EQ(walk(), (std::vector<std::string>{
                          "device 0 Card dev prov KelvoE1",
                          "board 0 Board3 flags 2",
                          "resource 10000 0 Ext",
                          "resource 20000 0 Int",
                          "resource 10001 26 Port A",
                          "board 1 card3 flags 2",
                          "resource 10001 26 Port a",
                      }));
}

TEST_F(BoardConfigReaderTest, BoardNamingRule)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Card3", "Board3"}, {"Card12", "Board12"}, {"card3", "card3"}, {"Card", "Card"}, {"CardX", "CardX"},
        {"Brisk E1", "Brisk E1"}};
    for (const auto& [name, shown] : cases)
        EXPECT_EQ(shown_board_name(name), shown) << name;
    std::uint32_t v = 0;
    EXPECT_TRUE(parse_hex_name("1A", v));
    EXPECT_EQ(v, 26u);
    EXPECT_TRUE(parse_hex_name("1a", v));
    EXPECT_EQ(v, 26u);
    EXPECT_FALSE(parse_hex_name("", v));
    EXPECT_FALSE(parse_hex_name("1g", v));
}

TEST_F(BoardConfigReaderTest, GetParameterKindsAndErrors)
{
    device("0");
    board("0\\2", "Card2");
    Key port = make("0\\2\\10001\\1", "Port1");
    port.SetString("1", "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
    port.SetDword("2", 2048);
    port.SetBinary("3", std::vector<std::uint8_t>{1, 2, 3});
    BoardConfigReader reader;
    ASSERT_EQ(reader.Open(), 0);
    ParameterInfo p;
    ASSERT_EQ(reader.GetParameter(0, 2, kPort, 1, 1, p), 0);
    EXPECT_EQ(p.Kind, kKindString);
    EXPECT_EQ(p.text(), "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
    EXPECT_EQ(p.Board, 2u);
    EXPECT_EQ(p.Parameter, 1u);
    ASSERT_EQ(reader.GetParameter(0, 2, kPort, 1, 2, p), 0);
    EXPECT_EQ(p.Kind, kKindNumber);
    EXPECT_EQ(p.number(), 2048u);
    EXPECT_EQ(reader.GetParameter(0, 2, kPort, 1, 3, p), Platform::E_FAIL);
    EXPECT_EQ(reader.GetParameter(0, 2, kPort, 1, 4, p), Platform::HRESULT_FROM_WIN32(Platform::ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(reader.GetParameter(0, 2, kPort, 9, 1, p), Platform::HRESULT_FROM_WIN32(Platform::ERROR_FILE_NOT_FOUND));

    Collector c(reader);
    EXPECT_EQ(reader.EnumParameters(0, 2, kPort, 1, c), 0);
    std::sort(c.lines.begin(), c.lines.end());
    EXPECT_EQ(c.lines, (std::vector<std::string>{"parameter 1 kind 2", "parameter 2 kind 1"}));

    BoardInfo info;
    ASSERT_EQ(reader.GetBoardInfo(0, 2, info), 0);
    EXPECT_EQ(info.Name, "Card2");
    EXPECT_EQ(info.Flags, kSignatureRead);
    make("0\\4", "");
    EXPECT_EQ(reader.GetBoardInfo(0, 4, info), Platform::E_FAIL);
    EXPECT_EQ(reader.GetBoardInfo(0, 5, info), Platform::HRESULT_FROM_WIN32(Platform::ERROR_FILE_NOT_FOUND));
}

} // namespace
