// The route wizard's model: the route record, the page order by route type, the pages'
// values and how they become the record, the summary the finish page shows, and the
// creation of the route in the media server's dial plan.
//
//   111 welcome -> 301 type -> 304 gateway | 300 provider | 306 board -> 112 numbers
//     [-> 113 advanced rules] -> 114 caller ID -> 116 authentication -> 117 codecs   (gateway)
//                             -> 298 credentials -> 117 codecs                      (provider)
//                             (board: straight on)                   -> 230 finish
//
// The route is written as one record of "dialplan": "sip_routes" for a gateway,
// "remote_registrations" for a provider, "brisk" for a board, under a new GUID's 32 hex
// digits, in one write scope: a refused field leaves nothing. The media server is not told;
// it reads the route when it next reloads or starts.
#pragma once
#include "Components/Configurator/FirstRunConsole/AccountOperations.h"

#include <string>
#include <vector>

namespace KELvo::FirstRun {

enum RouteType { kRouteGateway = 0, kRouteProvider = 1, kRouteBoard = 2 };
enum BoardType { kBoardBrisk = 0, kBoardDigium = 1 };

// The pages by their template ids.
constexpr int kRouteIntro = 111, kRouteSelect = 301, kRouteDestPattern = 112, kRouteGatewayAddress = 304,
              kRouteProviderAddress = 300, kRouteBoardAddress = 306, kRouteAdvancedRules = 113,
              kRouteCallerId = 114, kRouteAuthIncoming = 116, kRouteCodecs = 117, kRouteProviderAccount = 298,
              kRouteFinish = 230;

struct RouteParams {
    int type = kRouteGateway;
    std::u16string destinationPattern;
    int priority = 0;
    std::u16string prefix;
    int forwardDigits = 0;
    bool forwardExtra = true;
    bool blockCallerId = false;
    std::u16string callerIdReplacement;
    bool authenticateIncoming = false;
    std::u16string accountName, realm, password;
    bool g711a = true, g711u = false, rfc2833 = true;
    std::u16string farEnd;  // gateway host, or the board number's text
    int port = 0;
    int boardType = kBoardBrisk;
    std::u16string providerDomain, providerUser, outboundProxy;
};

// The template shown after, or before, the current one; -1 when the table has none.
// `advanced`: "Advanced routing rules" is chosen on the numbers page.
int NextRoutePage(int current, int type, bool advanced);
int PreviousRoutePage(int current, int type, bool advanced);

// What each page holds, as its own copy of the values it shows.
struct RoutePages {
    // 304
    std::u16string gatewayHost;
    int gatewayPort = 0;
    bool standardPort = true;  // "Use standard (RFC3263) methods to determine the port"
    // 300
    std::u16string providerUser, providerDomain, proxyUri;
    bool specifyProxy = false;
    // 306
    std::u16string boardNumber;
    int boardPort = 0;
    int boardType = kBoardBrisk;
    // 112
    bool advanced = false;
    std::u16string prefixText;
    // 113
    std::vector<std::u16string> rules;  // one alternative a row
    bool addPrefix = false;
    std::u16string rulesPrefix;
    int forwardDigits = 0;
    bool forwardExtra = true;
    int priority = 0;
    // 114
    bool blockCallerId = false;
    std::u16string callerIdReplacement;
    // 116
    bool authenticateIncoming = false;
    std::u16string authId, authRealm, authPassword;
    // 117
    bool g711a = true, g711u = false, rfc2833 = true;
    // 298
    std::u16string accountName, accountRealm, accountPassword;

    // The pages' copies of a record, when the sheet is built.
    static RoutePages From(const RouteParams& record);
};

// Copies the pages into the record, in the order the finish step needs: caller ID,
// authentication, codecs, credentials of the type, the numbers, the far end.
void CollectRouteParams(const RoutePages& pages, RouteParams& record);

// The rows joined by "|".
std::u16string JoinPatterns(const std::vector<std::u16string>& rows);

// The finish page's text for the route type; empty for another type. The password shows as
// eight asterisks.
std::u16string RouteSummaryText(const RouteParams& record, Platform::EventLog::LANGID language = 0);

// The page checks: the message id that refuses the page, or 0.
unsigned CheckGatewayPage(const RoutePages& pages);   // 316
unsigned CheckProviderPage(const RoutePages& pages);  // 330, then 218
unsigned CheckBoardPage(const RoutePages& pages);     // 316
unsigned CheckNumbersPage(const RoutePages& pages);   // 263

// H(A1): MD5 of name ":" realm ":" password as 32 lower-case hex digits.
std::string ComputeAccountDigest(const std::string& name, const std::string& realm, const std::string& password);

// Writes the route of the record's type. False for a type outside 0 to 2, and when the
// configuration refuses the record, whose text then goes to the messages (caption 237).
// The key name of the record written goes to `keyName` when given.
bool CreateRoute(const RouteParams& record, IMessageSink& messages, std::string* keyName = nullptr);

} // namespace KELvo::FirstRun
