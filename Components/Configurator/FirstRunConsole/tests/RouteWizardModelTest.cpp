// The route wizard's model: the page order of every type with and without advanced rules,
// the pages taken into the record, the page checks, the summaries of the three types, and
// the records written into the dial plan of a state root of its own, read back as an export
// of the settings store.
#include "Components/Configurator/FirstRunConsole/RouteWizardModel.h"
#include "Components/Configurator/FirstRunConsole/FirstRunConsoleStrings.h"  // generated
#include "Components/MediaServer/msc/store.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Registry/RegFile.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace KELvo::FirstRun;

// The tests of page order, collection, checks and summaries call the model's functions on
// hand-filled RoutePages and RouteParams and compare the results, with no window or store
// involved. The creation tests go further: CreateRoute writes a record through the store, and the
// fixture reads the same tree back twice, as key names and as exported text. Key names differ from
// run to run, so a test first takes the new key from CreateRoute and hands it to Export for
// masking. This sink stands in for the message box and keeps what it was shown, so a refusal can
// be counted and a success proved silent.
class RecordedMessages : public IMessageSink {
public:
    // Text and icon are appended together, so icons[i] belongs to shown[i]; the tests compare both
    // lists in full.
    void Show(const std::u16string& text, MessageIcon icon, const std::u16string& caption) override
    {
        // Caption and text are joined into one UTF-8 string, so a single comparison with a plain
        // literal checks both.
        shown.push_back(Platform::Utf16ToUtf8(caption) + ": " + Platform::Utf16ToUtf8(text));
        icons.push_back(icon);
    }
    std::vector<std::string> shown;
    std::vector<MessageIcon> icons;
};

// One row of the page order: the page, the type, whether advanced rules are chosen, and the
// page after and before it (-1: none).
struct PageStep {
    // The three inputs of a lookup: both page functions get the same page, type and advanced flag.
    int page, type;
    bool advanced;
    // Both are -1 as well when the type does not show the page at all, as for the provider address
    // under a gateway.
    int next, back;
};

// Each row pins both directions at once, so a page inserted in the middle of a type's order
// affects its own row, the "next" of the page before it and the "back" of the page after it.
TEST(RoutePageOrderTest, FollowsTheTablesOfEveryType)
{
    // The advanced flag matters only around the rules page: the numbers page changes its next, and
    // the page after the rules changes its back. For a provider that page is the account page, for
    // a board the completion page.
    const PageStep steps[] = {
        // The gateway: address, numbers, [rules,] caller ID, authentication, codecs.
        {kRouteIntro, kRouteGateway, false, kRouteSelect, -1},
        {kRouteSelect, kRouteGateway, false, kRouteGatewayAddress, kRouteIntro},
        {kRouteGatewayAddress, kRouteGateway, false, kRouteDestPattern, kRouteSelect},
        {kRouteDestPattern, kRouteGateway, false, kRouteCallerId, kRouteGatewayAddress},
        {kRouteDestPattern, kRouteGateway, true, kRouteAdvancedRules, kRouteGatewayAddress},
        {kRouteAdvancedRules, kRouteGateway, true, kRouteCallerId, kRouteDestPattern},
        {kRouteCallerId, kRouteGateway, false, kRouteAuthIncoming, kRouteDestPattern},
        {kRouteCallerId, kRouteGateway, true, kRouteAuthIncoming, kRouteAdvancedRules},
        {kRouteAuthIncoming, kRouteGateway, false, kRouteCodecs, kRouteCallerId},
        {kRouteCodecs, kRouteGateway, false, kRouteFinish, kRouteAuthIncoming},
        {kRouteFinish, kRouteGateway, false, -1, kRouteCodecs},
        {kRouteFinish, kRouteGateway, true, -1, kRouteCodecs},
        {kRouteProviderAddress, kRouteGateway, false, -1, -1},
        {kRouteProviderAccount, kRouteGateway, false, -1, -1},
        {kRouteBoardAddress, kRouteGateway, false, -1, -1},
        // The provider: address, numbers, [rules,] credentials, codecs.
        {kRouteSelect, kRouteProvider, false, kRouteProviderAddress, kRouteIntro},
        {kRouteProviderAddress, kRouteProvider, false, kRouteDestPattern, kRouteSelect},
        {kRouteDestPattern, kRouteProvider, false, kRouteProviderAccount, kRouteProviderAddress},
        {kRouteDestPattern, kRouteProvider, true, kRouteAdvancedRules, kRouteProviderAddress},
        {kRouteAdvancedRules, kRouteProvider, true, kRouteProviderAccount, kRouteDestPattern},
        {kRouteProviderAccount, kRouteProvider, false, kRouteCodecs, kRouteDestPattern},
        {kRouteProviderAccount, kRouteProvider, true, kRouteCodecs, kRouteAdvancedRules},
        {kRouteCodecs, kRouteProvider, false, kRouteFinish, kRouteProviderAccount},
        {kRouteFinish, kRouteProvider, false, -1, kRouteCodecs},
        {kRouteGatewayAddress, kRouteProvider, false, -1, -1},
        {kRouteCallerId, kRouteProvider, false, -1, -1},
        {kRouteAuthIncoming, kRouteProvider, false, -1, -1},
        // The board: board, numbers, [rules,] finish; never caller ID, authentication or codecs.
        {kRouteSelect, kRouteBoard, false, kRouteBoardAddress, kRouteIntro},
        {kRouteBoardAddress, kRouteBoard, false, kRouteDestPattern, kRouteSelect},
        {kRouteDestPattern, kRouteBoard, false, kRouteFinish, kRouteBoardAddress},
        {kRouteDestPattern, kRouteBoard, true, kRouteAdvancedRules, kRouteBoardAddress},
        {kRouteAdvancedRules, kRouteBoard, true, kRouteFinish, kRouteDestPattern},
        {kRouteFinish, kRouteBoard, false, -1, kRouteDestPattern},
        {kRouteFinish, kRouteBoard, true, -1, kRouteAdvancedRules},
        {kRouteCallerId, kRouteBoard, false, -1, -1},
        {kRouteAuthIncoming, kRouteBoard, false, -1, -1},
        {kRouteCodecs, kRouteBoard, false, -1, -1},
        {kRouteProviderAccount, kRouteBoard, false, -1, -1},
        // A type outside the three has no pages.
        {kRouteIntro, 3, false, -1, -1},
    };
    for (const PageStep& step : steps) {
        // The trace names the failing row; without it every row would report the same two source
        // lines.
        SCOPED_TRACE(testing::Message() << "page " << step.page << ", type " << step.type << ", advanced "
                                        << step.advanced);
        EXPECT_EQ(NextRoutePage(step.page, step.type, step.advanced), step.next);
        EXPECT_EQ(PreviousRoutePage(step.page, step.type, step.advanced), step.back);
    }
}

// Walking the wizard from the welcome page with Next: the pages each type shows.
TEST(RoutePageOrderTest, AnE1RouteNeverShowsCallerIdAuthenticationOrCodecs)
{
    // Feeds each answer back in as the next question, starting at the welcome page, until the
    // model answers with a negative id. The result is the list of pages a user sees by pressing
    // Next.
    const auto walk = [](int type, bool advanced) {
        std::vector<int> pages{kRouteIntro};
        // The bound ends the walk if the order ever ran in a circle; the longest list expected
        // below has eight pages.
        while (pages.size() < 20) {
            const int next = NextRoutePage(pages.back(), type, advanced);
            if (next < 0)
                break;
            pages.push_back(next);
        }
        return pages;
    };
    // The ids are written as numbers here, so renumbering a page constant fails this test although
    // the table above would still pass. The two board walks differ only by 113, the advanced rules
    // page.
    EXPECT_EQ(walk(kRouteBoard, false), (std::vector<int>{111, 301, 306, 112, 230}));
    EXPECT_EQ(walk(kRouteBoard, true), (std::vector<int>{111, 301, 306, 112, 113, 230}));
    EXPECT_EQ(walk(kRouteGateway, false), (std::vector<int>{111, 301, 304, 112, 114, 116, 117, 230}));
    EXPECT_EQ(walk(kRouteProvider, false), (std::vector<int>{111, 301, 300, 112, 298, 117, 230}));
}

// A filled set of pages for a gateway. It also carries a provider account name different from
// authId, so taking the name from the wrong page shows up in the record.
RoutePages GatewayPages()
{
    RoutePages pages;
    pages.gatewayHost = u"gw.example.test";
    pages.gatewayPort = 5070;
    // Must be false for the typed 5070 to reach the record; with the standard port chosen the
    // record gets 0.
    pages.standardPort = false;
    pages.prefixText = u"9";
    pages.authId = u"in";
    pages.authRealm = u"example.test";
    pages.authPassword = u"secret";
    pages.accountName = u"provider-name";
    return pages;
}

// One record goes through every call on purpose: that shows which fields a later collection
// overwrites and which it leaves as they were.
TEST(CollectRouteParamsTest, TakesTheFarEndCredentialsAndNumbersOfTheType)
{
    RouteParams record;
    RoutePages pages = GatewayPages();
    CollectRouteParams(pages, record);
    EXPECT_EQ(record.farEnd, u"gw.example.test");
    EXPECT_EQ(record.port, 5070);
    EXPECT_EQ(record.destinationPattern, u"9");
    EXPECT_EQ(record.accountName, u"in");  // the incoming-authentication page's, not the provider's
    EXPECT_EQ(record.realm, u"example.test");

    // RFC 3263 checked: port 0 whatever the box shows.
    pages.standardPort = true;
    CollectRouteParams(pages, record);
    EXPECT_EQ(record.port, 0);

    // Advanced rules: the rows joined, the prefix only while it is added.
    pages.advanced = true;
    // The rows become alternatives of one pattern, joined with "|": "12" and "3[4-6]x" give
    // "12|3[4-6]x".
    pages.rules = {u"12", u"3[4-6]x"};
    pages.rulesPrefix = u"+7";
    pages.forwardDigits = 2;
    pages.forwardExtra = false;
    pages.priority = 5;
    CollectRouteParams(pages, record);
    EXPECT_EQ(record.destinationPattern, u"12|3[4-6]x");
    // rulesPrefix already holds "+7", but addPrefix is still false, so the record gets an empty
    // prefix.
    EXPECT_EQ(record.prefix, u"");
    EXPECT_EQ(record.forwardDigits, 2);
    EXPECT_FALSE(record.forwardExtra);
    EXPECT_EQ(record.priority, 5);
    pages.addPrefix = true;
    CollectRouteParams(pages, record);
    EXPECT_EQ(record.prefix, u"+7");

    // Back to "Route by prefix": the pattern is the prefix text, the other four stay.
    pages.advanced = false;
    // The rules and their prefix are still filled in the pages, yet the pattern returns to "9".
    // The "+7" and the 5 checked next are left over from the previous collection into this same
    // record.
    CollectRouteParams(pages, record);
    EXPECT_EQ(record.destinationPattern, u"9");
    EXPECT_EQ(record.prefix, u"+7");
    EXPECT_EQ(record.priority, 5);
}

TEST(CollectRouteParamsTest, AProviderIsRoutedByPrefixAndAProxyOnlyWhenChosen)
{
    RouteParams record;
    // The type travels in the record, not in the pages, so it has to be set before collecting; it
    // decides which pages' fields are read.
    record.type = kRouteProvider;
    RoutePages pages = GatewayPages();
    pages.providerDomain = u"sip.example.test";
    pages.providerUser = u"7000";
    pages.proxyUri = u"sip:proxy.example.test";
    pages.accountRealm = u"provider";
    // Chosen for a gateway before the type changed: the numbers page forces "Route by prefix".
    pages.advanced = true;
    // With the rules honoured the pattern would be "55"; the expected "9" shows that the type wins
    // over the advanced flag.
    pages.rules = {u"55"};
    CollectRouteParams(pages, record);
    EXPECT_EQ(record.destinationPattern, u"9");
    // The counterpart of the gateway case: now the provider page's name is taken and authId, "in",
    // is ignored.
    EXPECT_EQ(record.accountName, u"provider-name");
    EXPECT_EQ(record.realm, u"provider");
    // The proxy text is filled in, but it counts only once specifyProxy is set.
    EXPECT_EQ(record.outboundProxy, u"");
    pages.specifyProxy = true;
    CollectRouteParams(pages, record);
    EXPECT_EQ(record.outboundProxy, u"sip:proxy.example.test");
    EXPECT_EQ(record.providerDomain, u"sip.example.test");
    EXPECT_EQ(record.providerUser, u"7000");
}

// Each check returns the string id of the message to show, or 0 when the page may be left. It
// reports one missing field at a time, in a fixed order.
TEST(RoutePageChecksTest, RefuseEmptyFieldsWithTheirMessages)
{
    RoutePages pages;
    EXPECT_EQ(CheckGatewayPage(pages), IDS_ALL_FIELDS_REQUIRED);
    EXPECT_EQ(CheckBoardPage(pages), IDS_ALL_FIELDS_REQUIRED);
    // Domain and user are both empty here and the domain is reported; the user name gets its turn
    // once the domain is filled.
    EXPECT_EQ(CheckProviderPage(pages), IDS_DOMAIN_EMPTY);
    pages.providerDomain = u"sip.example.test";
    EXPECT_EQ(CheckProviderPage(pages), IDS_USER_NAME_EMPTY);
    EXPECT_EQ(CheckNumbersPage(pages), IDS_PREFIX_EMPTY);
    pages.advanced = true;  // the rules may be empty
    EXPECT_EQ(CheckNumbersPage(pages), 0u);
    // Replacing the whole struct also clears the advanced flag, so the numbers page is now judged
    // by its prefix, "9", and not let through by the rules.
    pages = GatewayPages();
    pages.providerDomain = u"d";
    pages.providerUser = u"u";
    pages.boardNumber = u"1";
    // A check gives 0 or a positive id, so the sum is 0 only when all four pages pass.
    EXPECT_EQ(CheckGatewayPage(pages) + CheckProviderPage(pages) + CheckBoardPage(pages) + CheckNumbersPage(pages), 0u);
    // The numbers of the generated constants are pinned as well, so renumbering the string table
    // is noticed here.
    EXPECT_EQ(IDS_PREFIX_EMPTY, 263u);
    EXPECT_EQ(IDS_DOMAIN_EMPTY, 330u);
    EXPECT_EQ(IDS_USER_NAME_EMPTY, 218u);
    EXPECT_EQ(IDS_ALL_FIELDS_REQUIRED, 316u);
}

// A gateway record that leaves the rest to the defaults of RouteParams: the gateway type, extra
// digits forwarded, G711a and RFC2833 on and G711u off. The expected texts and exports below
// depend on those defaults.
RouteParams Gateway()
{
    RouteParams record;
    record.destinationPattern = u"9";
    record.farEnd = u"gw.example.test";
    record.port = 5070;
    record.prefix = u"+7";
    record.forwardDigits = 3;
    return record;
}

// A piece is printed only when its setting is present, and each piece before the codecs ends its
// own line. The codecs come last, without a line break after them.
TEST(RouteSummaryTest, GatewayWithEveryPieceOrNone)
{
    RouteParams record = Gateway();
    record.blockCallerId = true;
    record.callerIdReplacement = u"sip:anonymous@example.test";
    record.authenticateIncoming = true;
    record.accountName = u"in";
    record.realm = u"example.test";
    // Fifteen characters, shown as eight asterisks; the registration below uses a single character
    // and shows eight too, so the summary does not give away the length.
    record.password = u"a-long-password";
    EXPECT_EQ(RouteSummaryText(record, 1033),
              u"Destination pattern: 9\nRemote system address: gw.example.test\nRemote system port: 5070\n"
              u"Prefix: +7\nNumber of forwarded digits: 3\n"
              u"Forward extra digits\n"
              u"Replace blocked called ID with: sip:anonymous@example.test\n"
              u"Authenticate incoming calls: \n\tAuthID: in\n\tRealm: example.test\n\tPassword: ********\n"
              u"Used codecs: G711a, RFC2833");
    // Only G711u and RFC 2833; then no codec at all: no piece, not even its title.
    record = Gateway();
    record.forwardExtra = false;
    record.g711a = false;
    record.g711u = true;
    EXPECT_EQ(RouteSummaryText(record, 1033),
              u"Destination pattern: 9\nRemote system address: gw.example.test\nRemote system port: 5070\n"
              u"Prefix: +7\nNumber of forwarded digits: 3\nUsed codecs: G711u, RFC2833");
    // G711a is already off from the step before, so this clears the last two codecs. The text then
    // ends with the line break of the forwarded digits.
    record.g711u = record.rfc2833 = false;
    EXPECT_EQ(RouteSummaryText(record, 1033),
              u"Destination pattern: 9\nRemote system address: gw.example.test\nRemote system port: 5070\n"
              u"Prefix: +7\nNumber of forwarded digits: 3\n");
}

// One record is switched from type to type while its other fields stay set, so what is absent from
// a summary was left out because of the type and not because it was empty.
TEST(RouteSummaryTest, ARegistrationIgnoresCallerIdAndAuthenticationAndABoardTheCodecs)
{
    RouteParams record = Gateway();
    record.type = kRouteProvider;
    record.providerUser = u"7000";
    record.providerDomain = u"sip.example.test";
    record.outboundProxy = u"sip:proxy.example.test";
    record.accountName = u"acc";
    record.realm = u"provider";
    record.password = u"x";
    // Both flags are on, yet the expected text has no line for either, since a registration has no
    // such pages.
    record.blockCallerId = true;
    record.authenticateIncoming = true;
    EXPECT_EQ(RouteSummaryText(record, 1033),
              u"Destination pattern: 9\nConnection settings:\n\tUser: 7000\n\tDomain name: sip.example.test\n"
              u"\tOutbound proxy URL: sip:proxy.example.test\nAuthentication parameters:\n\tName:acc\n"
              u"\tRealm:provider\n\tPassword: ********\nPrefix: +7\nNumber of forwarded digits: 3\n"
              u"Forward extra digits\nUsed codecs: G711a, RFC2833");
    // For a board, farEnd is the slot and port the board's port. The slot is printed as typed,
    // "07" with its zero. The codecs are still on in the record but are not listed, and the text
    // ends with an empty line.
    record.type = kRouteBoard;
    record.farEnd = u"07";
    record.port = 2;
    EXPECT_EQ(RouteSummaryText(record, 1033),
              u"Destination pattern: 9\nBoard slot: 07\nBoard port: 2\nPrefix: +7\nNumber of forwarded digits: 3\n"
              u"Forward extra digits\n\n");
    record.type = 3;
    EXPECT_EQ(RouteSummaryText(record, 1033), u"");
}

// The dial plan of a state root of its own, read as the settings tool exports it.
class RouteCreationTest : public Testing::TempStateRootTest {
protected:
    // The full path with its hive, as the exporter wants it; Keys reaches the same place step by
    // step from the opened configuration root.
    static std::string DialplanPath() { return "HKLM\\" + std::string(msc::configuration_root_path) + "\\dialplan"; }

    // The export of one collection, every key name replaced by "<key>".
    static std::string Export(const std::string& collection, const std::vector<std::string>& keys)
    {
        // Each key must be a non-empty string that does not occur in "<key>", since the search
        // starts again from the beginning after every replacement and ends only when the key is
        // gone.
        std::string text, message;
        EXPECT_EQ(Platform::Registry::ExportTree(DialplanPath() + "\\" + collection, text, message), 0) << message;
        for (const std::string& key : keys)
            for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key))
                text.replace(at, key.size(), "<key>");
        return text;
    }

    // The key names under one collection. A dial plan or collection that does not exist yet gives
    // an empty list and no failure, so a test can ask for board routes before one was written.
    std::vector<std::string> Keys(const std::string& collection)
    {
        msc::reg_record directory;
        std::vector<std::string> labels;
        msc::reg_record dialplan;
        // The order matters: the first lookup fills dialplan, which the second one searches.
        if (msc::find_record(msc::open_configuration_root(), "dialplan", dialplan) &&
            msc::find_record(dialplan, collection, directory))
            (void)msc::list_subkeys(directory, labels);
        return labels;
    }

    RecordedMessages messages_;
};

// An independent digest to compare with. The text is placed between single quotes in a shell
// command, so it must not contain one itself; the callers pass short fixed texts. printf '%s' adds
// no line break, which would change the digest.
std::string Md5Sum(const std::string& text)
{
    // The digest as the system's own tool computes it.
    const std::string command = "printf '%s' '" + text + "' | md5sum";
    std::FILE* pipe = popen(command.c_str(), "r");
    std::array<char, 128> out{};
    const std::size_t read = pipe ? std::fread(out.data(), 1, out.size() - 1, pipe) : 0;
    if (pipe)
        pclose(pipe);
    // md5sum prints 32 hex digits and then a file name, so the first 32 characters are the digest.
    // If the pipe could not be opened, read is 0 and the result is empty, which fails the
    // comparison.
    return std::string(out.data(), read).substr(0, 32);
}

// The three parts are joined with colons, and the colons stay when the parts are empty: three
// empty strings are hashed as "::".
TEST(AccountDigestTest, IsTheMd5OfNameRealmAndPassword)
{
    EXPECT_EQ(ComputeAccountDigest("u", "r", "p"), Md5Sum("u:r:p"));
    EXPECT_EQ(ComputeAccountDigest("", "", ""), Md5Sum("::"));
    // A fixed value as well, which holds without running the tool.
    EXPECT_EQ(ComputeAccountDigest("", "", ""), "4501c091b0366d76ea3218b6cfdd8097");
}

TEST_F(RouteCreationTest, WritesAGatewayRouteWithEveryValueInOrder)
{
    RouteParams record = Gateway();
    record.authenticateIncoming = true;
    record.accountName = u"u";
    record.realm = u"r";
    record.password = u"p";
    record.g711u = true;
    record.priority = 2;
    std::string key;
    ASSERT_TRUE(CreateRoute(record, messages_, &key)) << testing::PrintToString(messages_.shown);
    // The key is 32 lower-case hex digits, long enough that Export can replace it wherever it
    // occurs without touching another value.
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(Keys("sip_routes"), std::vector<std::string>{key});
    const std::string base = "[HKEY_LOCAL_MACHINE\\software\\VORQUEN\\Dored Everer\\configuration\\dialplan\\sip_routes";
    // Comparing the whole export fixes names, types, order and subkeys together. Numbers appear in
    // hex: port 5070 is 000013ce. The far end is written twice, as session_target and
    // address_context, and the password appears only inside the hash of "u:r:p".
    EXPECT_EQ(Export("sip_routes", {key}),
              "KELVO Registry Export 1\n\n" + base + "]\n\n" +
                  base + "\\<key>]\n"
                  "\"dpattern\"=\"9\"\n"
                  "\"prefix\"=\"+7\"\n"
                  "\"forward_digits\"=dword:00000003\n"
                  "\"forward_extra\"=dword:00000001\n"
                  "\"session_target\"=\"gw.example.test\"\n"
                  "\"session_target_port\"=dword:000013ce\n"
                  "\"address_context\"=\"gw.example.test\"\n"
                  "\"block_caller_id\"=dword:00000000\n"
                  "\"caller_id_replacement\"=\"\"\n"
                  "\"authenticate_incoming\"=dword:00000001\n"
                  "\"priority\"=dword:00000002\n"
                  "\"inbound\"=dword:00000001\n"
                  "\"outbound\"=dword:00000001\n"
                  "\"description\"=\"\"\n\n" +
                  base + "\\<key>\\media_options]\n"
                  "\"enable_g711a\"=dword:00000001\n"
                  "\"enable_g711u\"=dword:00000001\n"
                  "\"enable_rfc2833\"=dword:00000001\n"
                  "\"g711_ptime\"=dword:00000000\n\n" +
                  base + "\\<key>\\user_account]\n"
                  "\"name\"=\"u\"\n"
                  "\"realm\"=\"r\"\n"
                  "\"hash\"=\"" + Md5Sum("u:r:p") + "\"\n\n");
}

TEST_F(RouteCreationTest, WritesARegistrationAndAnE1RouteAndTwoRoutesGetTwoKeys)
{
    RouteParams record = Gateway();
    record.type = kRouteProvider;
    record.providerUser = u"7000";
    record.providerDomain = u"sip.example.test";
    std::string key;
    ASSERT_TRUE(CreateRoute(record, messages_, &key));
    const std::string base =
        "[HKEY_LOCAL_MACHINE\\software\\VORQUEN\\Dored Everer\\configuration\\dialplan\\remote_registrations";
    // The port, prefix and digit count that Gateway() sets have no value in a registration. The
    // refresh interval, hex e10 or 3600, was not set by the test. No account was given, so the
    // hash is that of "::".
    EXPECT_EQ(Export("remote_registrations", {key}),
              "KELVO Registry Export 1\n\n" + base + "]\n\n" +
                  base + "\\<key>]\n"
                  "\"dpattern\"=\"9\"\n"
                  "\"username\"=\"7000\"\n"
                  "\"domain\"=\"sip.example.test\"\n"
                  "\"outbound_proxy\"=\"\"\n"
                  "\"refresh_interval\"=dword:00000e10\n"
                  "\"priority\"=dword:00000000\n"
                  "\"description\"=\"\"\n\n" +
                  base + "\\<key>\\media_options]\n"
                  "\"enable_g711a\"=dword:00000001\n"
                  "\"enable_g711u\"=dword:00000000\n"
                  "\"enable_rfc2833\"=dword:00000001\n"
                  "\"g711_ptime\"=dword:00000000\n\n" +
                  base + "\\<key>\\user_account]\n"
                  "\"name\"=\"\"\n"
                  "\"realm\"=\"\"\n"
                  "\"hash\"=\"" + Md5Sum("::") + "\"\n\n");

    record.type = kRouteBoard;
    // The slot is text in the record and a number in the store: "07" is written as 00000007.
    record.farEnd = u"07";
    record.port = 1;
    record.boardType = kBoardDigium;
    std::string first, second;
    ASSERT_TRUE(CreateRoute(record, messages_, &first));
    // Storing the same record again makes a second route under a new key and does not replace the
    // first.
    ASSERT_TRUE(CreateRoute(record, messages_, &second));
    EXPECT_NE(first, second);
    const std::string brisk = "[HKEY_LOCAL_MACHINE\\software\\VORQUEN\\Dored Everer\\configuration\\dialplan\\brisk";
    const std::string one = brisk + "\\<key>]\n"
                                    "\"dpattern\"=\"9\"\n"
                                    "\"e1_technology_tag\"=dword:00000001\n"
                                    "\"e1_board_tag\"=dword:00000007\n"
                                    "\"e1_port_tag\"=dword:00000001\n"
                                    "\"prefix\"=\"+7\"\n"
                                    "\"forward_digits\"=dword:00000003\n"
                                    "\"forward_extra\"=dword:00000001\n"
                                    "\"caller_id_replacement\"=\"\"\n"
                                    "\"priority\"=dword:00000000\n"
                                    "\"inbound\"=dword:00000001\n"
                                    "\"outbound\"=dword:00000001\n"
                                    "\"description\"=\"\"\n\n";
    // With both keys masked the two blocks are identical, so the order in which the store lists
    // them does not matter. A board route has neither media_options nor user_account below it.
    EXPECT_EQ(Export("brisk", {first, second}), "KELVO Registry Export 1\n\n" + brisk + "]\n\n" + one + one);
    EXPECT_TRUE(messages_.shown.empty());
}

// A valid route is stored first, so the comparison at the end also shows that refusals leave
// existing routes alone. Each refused record starts again from Gateway() and has a single wrong
// value, so that value alone is the reason.
TEST_F(RouteCreationTest, ARefusedPrefixOrPatternShowsTheErrorAndWritesNothing)
{
    ASSERT_TRUE(CreateRoute(Gateway(), messages_));
    const std::vector<std::string> before = Keys("sip_routes");
    RouteParams record = Gateway();
    record.prefix = u"+7a";
    EXPECT_FALSE(CreateRoute(record, messages_));
    record = Gateway();
    record.destinationPattern = u"9 1";
    EXPECT_FALSE(CreateRoute(record, messages_));
    record = Gateway();
    record.type = kRouteBoard;
    record.prefix = u"x";
    EXPECT_FALSE(CreateRoute(record, messages_));
    EXPECT_EQ(Keys("sip_routes"), before);
    EXPECT_TRUE(Keys("brisk").empty());
    // Three refusals, three equal messages: the text does not say which field was wrong or which
    // type was being written.
    EXPECT_EQ(messages_.shown,
              std::vector<std::string>(3, "Create connection to external telephone network: Dored Everer Configuration Error"));
    EXPECT_EQ(messages_.icons, std::vector<MessageIcon>(3, MessageIcon::Error));

    // Every character the schema allows in a prefix.
    record = Gateway();
    record.prefix = u"+-()1234567890";
    EXPECT_TRUE(CreateRoute(record, messages_));
    // The prefix is still the accepted one, so only the type can be the reason. An unknown type is
    // refused without a message, and the count stays at three.
    record.type = 3;
    EXPECT_FALSE(CreateRoute(record, messages_));
    EXPECT_EQ(messages_.shown.size(), 3u);
}

} // namespace
