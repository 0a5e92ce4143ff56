// The provider's translations between the virtual PBX and the telephony constants, as
// tables, and the permanent identifier of a line name.
#include "Components/Switchboard/LineBridge/DialString.h"
#include "Components/Switchboard/LineBridge/MappingHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace KELvo;
namespace T = Platform::Telephony;

namespace {

TEST(LineBridgeMapping, CallStates)
{
    struct Case {
        std::int32_t state;
        DWORD tapi, mode;
    } cases[] = {
        {0x10, T::LINECALLSTATE_UNKNOWN, 0},
        {0x11, T::LINECALLSTATE_DIALTONE, 0},
        {0x12, T::LINECALLSTATE_DIALING, 0},
        {0x13, T::LINECALLSTATE_PROCEEDING, 0},
        {0x14, T::LINECALLSTATE_RINGBACK, 0},
        {0x20, T::LINECALLSTATE_OFFERING, T::LINEOFFERINGMODE_ACTIVE},
        {0x21, T::LINECALLSTATE_ACCEPTED, 0},
        {0x40, T::LINECALLSTATE_CONNECTED, T::LINECONNECTEDMODE_ACTIVE},
        {0x41, T::LINECALLSTATE_CONNECTED, T::LINECONNECTEDMODE_ACTIVEHELD},
        {0x80, T::LINECALLSTATE_ONHOLD, 0},
        {0x81, T::LINECALLSTATE_ONHOLDPENDTRANSFER, 0},
        {0x82, T::LINECALLSTATE_ONHOLDPENDCONF, 0},
        {0x100, T::LINECALLSTATE_DISCONNECTED, T::LINEDISCONNECTMODE_NORMAL},
        {0x101, T::LINECALLSTATE_DISCONNECTED, T::LINEDISCONNECTMODE_BUSY},
        {0x102, T::LINECALLSTATE_DISCONNECTED, T::LINEDISCONNECTMODE_BADADDRESS},
        {0x103, T::LINECALLSTATE_DISCONNECTED, T::LINEDISCONNECTMODE_NOANSWER},
        {0x104, T::LINECALLSTATE_DISCONNECTED, T::LINEDISCONNECTMODE_CANCELLED},
        {0x105, T::LINECALLSTATE_DISCONNECTED, T::LINEDISCONNECTMODE_REJECT},
        {0x106, T::LINECALLSTATE_DISCONNECTED, T::LINEDISCONNECTMODE_TEMPFAILURE},
        {0x107, T::LINECALLSTATE_DISCONNECTED, T::LINEDISCONNECTMODE_CONGESTION},
        {0x108, T::LINECALLSTATE_DISCONNECTED, T::LINEDISCONNECTMODE_DONOTDISTURB},
        {0x109, T::LINECALLSTATE_DISCONNECTED, T::LINEDISCONNECTMODE_FORWARDED},
        {0x10A, T::LINECALLSTATE_DISCONNECTED, T::LINEDISCONNECTMODE_NODIALTONE},
        {0x10B, T::LINECALLSTATE_DISCONNECTED, T::LINEDISCONNECTMODE_PICKUP},
        {0x10C, T::LINECALLSTATE_DISCONNECTED, T::LINEDISCONNECTMODE_UNKNOWN},
        {0x200, T::LINECALLSTATE_IDLE, 0},
        {0x201, T::LINECALLSTATE_IDLE, 0},
        // Unlisted values by their group.
        {0x15, T::LINECALLSTATE_PROCEEDING, 0},
        {0x22, T::LINECALLSTATE_OFFERING, T::LINEOFFERINGMODE_ACTIVE},
        {0x42, T::LINECALLSTATE_ONHOLD, 0},
        {0x83, T::LINECALLSTATE_ONHOLD, 0},
        {0x10D, T::LINECALLSTATE_DISCONNECTED, T::LINEDISCONNECTMODE_UNKNOWN},
        {0x202, T::LINECALLSTATE_IDLE, 0},
        {0x30, T::LINECALLSTATE_UNKNOWN, 0},
        {0, T::LINECALLSTATE_UNKNOWN, 0},
    };
    for (const auto& c : cases) {
        auto got = MapCallState(static_cast<CCR_STATE>(c.state));
        EXPECT_EQ(got.state, c.tapi) << std::hex << c.state;
        EXPECT_EQ(got.mode, c.mode) << std::hex << c.state;
    }
}

TEST(LineBridgeMapping, SwitchboardErrors)
{
    std::pair<std::uint32_t, DWORD> cases[] = {
        {0x80040400, T::LINEERR_INVALADDRESS},     {0x80040401, T::LINEERR_RESOURCEUNAVAIL},
        {0x80040402, T::LINEERR_INVALCALLSTATE},   {0x80040403, T::LINEERR_INVALCONSULTCALLHANDLE},
        {0x80040404, T::LINEERR_INVALLINESTATE},   {0x80040405, T::LINEERR_CONFERENCEFULL},
        {0x80040406, T::LINEERR_OPERATIONUNAVAIL}, {0x80040407, T::LINEERR_INVALPARKID},
        {0x80040408, T::LINEERR_INVALGROUPID},     {0x80040409, T::LINEERR_DIALDIALTONE},
        {0x8004040A, T::LINEERR_DIALBILLING},      {0x8004040B, T::LINEERR_DIALQUIET},
        {0x8004040C, T::LINEERR_ADDRESSBLOCKED},   {0x8004040D, T::LINEERR_OPERATIONFAILED},
        {0, T::LINEERR_OPERATIONFAILED},           {0x80004005, T::LINEERR_OPERATIONFAILED},
    };
    for (auto [hr, expected] : cases)
        EXPECT_EQ(MapSwitchboardError(static_cast<HRESULT>(hr)), expected) << std::hex << hr;
}

TEST(LineBridgeMapping, CallOrigins)
{
    struct Case {
        std::int32_t origin;
        DWORD tapi, reason;
    } cases[] = {
        {0x100, T::LINECALLORIGIN_OUTBOUND, T::LINECALLREASON_DIRECT},
        {0x113, T::LINECALLORIGIN_OUTBOUND, T::LINECALLREASON_DIRECT},
        {0x00, T::LINECALLORIGIN_INTERNAL, T::LINECALLREASON_DIRECT},
        {0x10, T::LINECALLORIGIN_EXTERNAL, T::LINECALLREASON_DIRECT},
        {0x01, T::LINECALLORIGIN_INTERNAL, T::LINECALLREASON_PARKED},
        {0x12, T::LINECALLORIGIN_EXTERNAL, T::LINECALLREASON_UNPARK},
        {0x03, T::LINECALLORIGIN_INTERNAL, T::LINECALLREASON_PICKUP},
        {0x14, T::LINECALLORIGIN_EXTERNAL, T::LINECALLREASON_TRANSFER},
        {0x05, T::LINECALLORIGIN_INTERNAL, T::LINECALLREASON_UNKNOWN},
    };
    for (const auto& c : cases) {
        auto got = MapCallOrigin(c.origin);
        EXPECT_EQ(got.origin, c.tapi) << std::hex << c.origin;
        EXPECT_EQ(got.reason, c.reason) << std::hex << c.origin;
    }
}

TEST(LineBridgeMapping, PhoneHookSwitchesAndLamps)
{
    // One telephony device to the engine's: speaker 2 → 4, headset 4 → 2, anything else
    // (the handset, none, several bits) → handset 1.
    const std::pair<DWORD, std::int32_t> devices[] = {{1, 1}, {2, 4}, {4, 2}, {0, 1}, {6, 1}, {7, 1}, {0x80, 1}};
    for (auto [tapi, engine] : devices)
        EXPECT_EQ(MapHookSwitchDevice(tapi), engine) << tapi;
    // The engine's set to the telephony set, bit by bit.
    const std::pair<std::int32_t, DWORD> sets[] = {{0, 0}, {1, 1}, {2, 4}, {4, 2}, {7, 7}, {6, 6}, {8, 0}};
    for (auto [engine, tapi] : sets)
        EXPECT_EQ(MapHookSwitchDevices(engine), tapi) << engine;
    // Modes 1, 2, 4, 8 keep their values; unknown (0x10) and anything else is off-hook 14.
    const std::pair<DWORD, std::int32_t> modes[] = {{1, 1}, {2, 2}, {4, 4}, {8, 8}, {0x10, 14}, {0, 14}, {3, 14}};
    for (auto [tapi, engine] : modes)
        EXPECT_EQ(MapHookSwitchMode(tapi), engine) << tapi;
    // Lamp modes: off 2 → 1, steady 4 → 32, wink 8 → 4, flash 0x10 → 2, flutter 0x20 → 16,
    // broken flutter 0x40 → 8; dummy, unknown and combinations → the dummy state 0.
    const std::pair<DWORD, std::int32_t> lamps[] = {{2, 1}, {4, 32}, {8, 4}, {0x10, 2}, {0x20, 16},
                                                    {0x40, 8}, {1, 0}, {0x80, 0}, {6, 0}, {0, 0}};
    for (auto [tapi, engine] : lamps)
        EXPECT_EQ(MapLampMode(tapi), engine) << tapi;
    const std::pair<std::int32_t, DWORD> lampSets[] = {{1, 2}, {2, 0x10}, {4, 8}, {8, 0x40}, {0x10, 0x20},
                                                       {0x20, 4}, {0x3F, 0x7E}, {0, 0}, {0x40, 0}};
    for (auto [engine, tapi] : lampSets)
        EXPECT_EQ(MapLampModes(engine), tapi) << engine;
}

TEST(LineBridgeMapping, PhoneButtons)
{
    const std::pair<std::int32_t, DWORD> kinds[] = {{0, T::PHONEBUTTONMODE_KEYPAD}, {1, T::PHONEBUTTONMODE_CALL},
                                                    {2, T::PHONEBUTTONMODE_FEATURE}, {3, T::PHONEBUTTONMODE_DUMMY},
                                                    {4, T::PHONEBUTTONMODE_LOCAL}, {5, 0}, {-1, 0}};
    for (auto [engine, tapi] : kinds)
        EXPECT_EQ(MapButtonKind(engine), tapi) << engine;
    EXPECT_EQ(T::PHONEBUTTONMODE_KEYPAD, 8u);
    EXPECT_EQ(T::PHONEBUTTONMODE_LOCAL, 0x10u);

    const std::pair<std::int32_t, DWORD> functions[] = {
        {0, T::PHONEBUTTONFUNCTION_CALLAPP},       {1, T::PHONEBUTTONFUNCTION_CALLID},
        {2, T::PHONEBUTTONFUNCTION_DATETIME},      {3, T::PHONEBUTTONFUNCTION_DIRECTORY},
        {4, T::PHONEBUTTONFUNCTION_FLASH},         {5, T::PHONEBUTTONFUNCTION_MUTE},
        {6, T::PHONEBUTTONFUNCTION_DONOTDISTURB},  {7, T::PHONEBUTTONFUNCTION_FORWARD},
        {8, T::PHONEBUTTONFUNCTION_MSGINDICATOR},  {9, T::PHONEBUTTONFUNCTION_NIGHTSRV},
        {10, T::PHONEBUTTONFUNCTION_CONFERENCE},   {11, T::PHONEBUTTONFUNCTION_TRANSFER},
        {12, T::PHONEBUTTONFUNCTION_REDIRECT},     {13, T::PHONEBUTTONFUNCTION_REJECT},
        {14, T::PHONEBUTTONFUNCTION_DROP},         {15, T::PHONEBUTTONFUNCTION_HOLD},
        {16, T::PHONEBUTTONFUNCTION_UNKNOWN},      {17, T::PHONEBUTTONFUNCTION_PARK},
        {18, T::PHONEBUTTONFUNCTION_UNKNOWN},      {19, T::PHONEBUTTONFUNCTION_PICKUP},
        {20, T::PHONEBUTTONFUNCTION_INTERCOM},     {21, T::PHONEBUTTONFUNCTION_REPDIAL},
        {22, T::PHONEBUTTONFUNCTION_CAMPON},       {23, T::PHONEBUTTONFUNCTION_QUEUECALL},
        {24, T::PHONEBUTTONFUNCTION_STATIONSPEED}, {25, T::PHONEBUTTONFUNCTION_SYSTEMSPEED},
        {26, T::PHONEBUTTONFUNCTION_SELECTRING},   {27, T::PHONEBUTTONFUNCTION_SPEAKEROFF},
        {28, T::PHONEBUTTONFUNCTION_SPEAKERON},    {29, T::PHONEBUTTONFUNCTION_VOLUMEDOWN},
        {30, T::PHONEBUTTONFUNCTION_VOLUMEUP},     {31, T::PHONEBUTTONFUNCTION_UNKNOWN},
        {32, T::PHONEBUTTONFUNCTION_NONE},         {33, T::PHONEBUTTONFUNCTION_UNKNOWN},
        {-1, T::PHONEBUTTONFUNCTION_UNKNOWN},
    };
    for (auto [engine, tapi] : functions)
        EXPECT_EQ(MapButtonFunction(engine), tapi) << engine;
}

TEST(LineBridgeMapping, HashOfLineNames)
{
    EXPECT_EQ(HashDeviceName(u""), 0x844B9ED6u);
    EXPECT_EQ(HashDeviceName(u"abc"), 0x97319AAEu);
    // Names apart only in case are two identifiers; a name the system cannot hold as
    // text hashes as the empty one.
    EXPECT_NE(HashDeviceName(u"Abc"), HashDeviceName(u"abc"));
    EXPECT_EQ(HashDeviceName(std::u16string(1, char16_t(0xD800))), 0x844B9ED6u);
    EXPECT_EQ(HashDeviceName(u"Линия 1"), HashDeviceName(u"Линия 1"));
}

TEST(LineBridgeMapping, InitialCallInformation)
{
    SwitchboardCallInfo info;
    info.strGuid = Platform::Bstr(u"{x}");
    InitCallInfo(info);
    EXPECT_EQ(info.lOrigin, 0x100);
    EXPECT_EQ(info.State, CCR_STATE_UNKNOWN);
    EXPECT_EQ(info.lOperations, -1);
    EXPECT_EQ(info.Treatment, SwitchboardCallTreatment_Music);
    EXPECT_EQ(info.MediaType, SwitchboardMediaType_Audio);
    EXPECT_TRUE(info.strGuid.View().empty());
}

// Call parameters as a client lays them out: the fixed part, then UTF-16 blocks.
struct ParamsBuffer {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(sizeof(T::LINECALLPARAMS));
    T::LINECALLPARAMS* Params() { return reinterpret_cast<T::LINECALLPARAMS*>(bytes.data()); }
    void Add(std::u16string_view text, DWORD T::LINECALLPARAMS::*size, DWORD T::LINECALLPARAMS::*offset)
    {
        DWORD at = static_cast<DWORD>(bytes.size());
        DWORD n = static_cast<DWORD>(text.size() * 2);
        bytes.resize(bytes.size() + n);
        std::memcpy(bytes.data() + at, text.data(), n);
        Params()->*size = n;
        Params()->*offset = at;
        Params()->dwTotalSize = static_cast<DWORD>(bytes.size());
    }
};

TEST(LineBridgeMapping, PlaceCallParametersFromTelephonyParameters)
{
    SwitchboardPlaceCallParams params;
    FillPlaceCallParams(params, nullptr, 7, nullptr);
    EXPECT_EQ(params.lCountryCode, 7);
    EXPECT_EQ(params.MediaType, SwitchboardMediaType_Audio);

    ParamsBuffer one;
    one.Params()->dwMediaMode = T::LINEMEDIAMODE_G3FAX;
    one.Params()->dwCallParamFlags = T::LINECALLPARAMFLAGS_SECURE | T::LINECALLPARAMFLAGS_ORIGOFFHOOK;
    one.Params()->dwNoAnswerTimeout = 30;
    one.Add(std::u16string_view(u"201\0", 4), &T::LINECALLPARAMS::dwCallingPartyIDSize, &T::LINECALLPARAMS::dwCallingPartyIDOffset);
    one.Add(std::u16string_view(u"Привет\0", 7), &T::LINECALLPARAMS::dwCallDataSize, &T::LINECALLPARAMS::dwCallDataOffset);
    FillPlaceCallParams(params, one.Params(), 0, nullptr);
    EXPECT_EQ(params.strCallingID.View(), u"201");
    EXPECT_TRUE(params.strCallingIDName.View().empty());
    EXPECT_EQ(params.MediaType, SwitchboardMediaType_Fax);
    EXPECT_EQ(params.lFlags, SwitchboardPlaceCallFlag_Secure | SwitchboardPlaceCallFlag_OriginatorOffHook);
    EXPECT_EQ(params.lNoAnswerTimeout, 30);
    EXPECT_EQ(params.strData.View(), u"Привет");

    ParamsBuffer two;
    two.Add(std::u16string_view(u"201\0Anna\0", 9), &T::LINECALLPARAMS::dwCallingPartyIDSize, &T::LINECALLPARAMS::dwCallingPartyIDOffset);
    FillPlaceCallParams(params, two.Params(), 0, nullptr);
    EXPECT_EQ(params.strCallingID.View(), u"201");
    EXPECT_EQ(params.strCallingIDName.View(), u"Anna");
    EXPECT_TRUE(params.strData.View().empty());
}

TEST(LineBridgeDialString, DestinationsAreParsedNeverRewritten)
{
    const DWORD plainLine = 0, fullLine = T::LINEDEVCAPFLAGS_MULTIPLEADDR | T::LINEDEVCAPFLAGS_DIALBILLING |
                                          T::LINEDEVCAPFLAGS_DIALQUIET | T::LINEDEVCAPFLAGS_DIALDIALTONE;
    const DWORD partial = T::LINEADDRCAPFLAGS_PARTIALDIAL, whole = 0;
    struct Case {
        const char16_t* text;
        const DWORD* line;
        const DWORD* address;
        Platform::LONG result;
        std::vector<T::DialInfo> entries;
    } cases[] = {
        {u"Ab-9 (x).,#*", nullptr, nullptr, 0, {{u"Ab-9 (x).,#*", u"", u"", false}}},
        {u"Ab-9W", &plainLine, nullptr, Platform::LONG(T::LINEERR_DIALDIALTONE), {}},
        {u"Ab-9W", &fullLine, nullptr, 0, {{u"Ab-9W", u"", u"", false}}},
        {u"12?3", nullptr, nullptr, Platform::LONG(T::LINEERR_DIALPROMPT), {}},
        {u"123;", nullptr, &whole, Platform::LONG(T::LINEERR_INVALPOINTER), {}},
        {u"123;", nullptr, &partial, 0, {{u"123", u"", u"", true}}},
        {u"123|45+6^Bob", nullptr, nullptr, 0, {{u"123", u"Bob", u"45", false}}},
        {u"1$2", &plainLine, nullptr, Platform::LONG(T::LINEERR_DIALBILLING), {}},
        {u"1@2", &plainLine, nullptr, Platform::LONG(T::LINEERR_DIALQUIET), {}},
        // ";" is checked before "$": the partial number fails first.
        {u"1$2;", &plainLine, &whole, Platform::LONG(T::LINEERR_INVALPOINTER), {}},
        {u"100\r\n200", &plainLine, nullptr, 0, {{u"100", u"", u"", false}}},
        {u"100\r\n200", &fullLine, nullptr, 0, {{u"100", u"", u"", false}, {u"200", u"", u"", false}}},
        {u"100\r\n2W0", &fullLine, nullptr, 0, {{u"100", u"", u"", false}, {u"2W0", u"", u"", false}}},
        {u"100\r\n2@0", &fullLine, nullptr, 0, {{u"100", u"", u"", false}, {u"2@0", u"", u"", false}}},
        {u"", nullptr, nullptr, 0, {}},
    };
    for (const auto& c : cases) {
        std::vector<T::DialInfo> entries;
        EXPECT_EQ(ParseDialString(c.line, c.address, c.text, entries), c.result) << Platform::Utf16ToUtf8(c.text);
        ASSERT_EQ(entries.size(), c.entries.size()) << Platform::Utf16ToUtf8(c.text);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].number, c.entries[i].number);
            EXPECT_EQ(entries[i].name, c.entries[i].name);
            EXPECT_EQ(entries[i].subaddress, c.entries[i].subaddress);
            EXPECT_EQ(entries[i].partial, c.entries[i].partial);
        }
    }
    std::vector<T::DialInfo> entries;
    EXPECT_EQ(ParseDialString(nullptr, nullptr, nullptr, entries), Platform::LONG(T::LINEERR_INVALPOINTER));
}

} // namespace
