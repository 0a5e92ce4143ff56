#include "Components/Configurator/FirstRunConsole/RouteWizardModel.h"

#include "Components/Configurator/FirstRunConsole/ConsoleText.h"
#include "Components/Configurator/FirstRunConsole/FirstRunConsoleStrings.h"  // generated
#include "Components/MediaServer/msc/configuration.h"
#include "Components/MediaServer/utils/digest.h"
#include "Platform/Com/Bstr.h"

#include <charconv>

namespace KELvo::FirstRun {
namespace {

std::string Text(const std::u16string& text)
{
    return Platform::Utf16ToUtf8(text);
}

// The decimal value of a board number's text ("07" is 7); 0 when it is none.
std::int32_t DecimalValue(const std::u16string& text)
{
    const std::string digits = Text(text);
    std::int32_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
}

msc::user_account Account(const RouteParams& record)
{
    msc::user_account account;
    account.name = Text(record.accountName);
    account.realm = Text(record.realm);
    account.hash = ComputeAccountDigest(account.name, account.realm, Text(record.password));
    return account;
}

msc::media_options Media(const RouteParams& record)
{
    msc::media_options media;
    media.enable_g711a = record.g711a;
    media.enable_g711u = record.g711u;
    media.enable_rfc2833 = record.rfc2833;
    return media;
}

// The record under a new key of the directory, in one write scope: a field the schema
// refuses leaves no key behind.
template <class DirTag, class Record>
std::string AddRoute(Record record)
{
    const msc::reg_record root = msc::open_configuration_root();
    const msc::reg_record directory = msc::node<DirTag>(msc::node<msc::schema::dialplan_tag>(root));
    record.label = msc::generated_label();
    msc::detail::write_scope scope(directory);
    const msc::reg_record key = msc::create_record(directory, record.label);
    msc::save(record, key);
    scope.commit();
    return record.label;
}

std::string CreateGatewayRoute(const RouteParams& record)
{
    msc::sip_route route;
    route.dpattern = Text(record.destinationPattern);
    route.prefix = Text(record.prefix);
    route.forward_digits = record.forwardDigits;
    route.forward_extra = record.forwardExtra;
    route.session_target = Text(record.farEnd);
    route.session_target_port = record.port;
    route.address_context = route.session_target;
    route.block_caller_id = record.blockCallerId;
    route.caller_id_replacement = Text(record.callerIdReplacement);
    route.authenticate_incoming = record.authenticateIncoming;
    route.account = Account(record);
    route.media = Media(record);
    route.priority = record.priority;
    route.allow_inbound = true;
    route.allow_outbound = true;
    return AddRoute<msc::schema::sip_routes_tag>(std::move(route));
}

std::string CreateProviderRegistration(const RouteParams& record)
{
    msc::sip_remote_registration registration;
    registration.dpattern = Text(record.destinationPattern);
    registration.username = Text(record.providerUser);
    registration.domain = Text(record.providerDomain);
    registration.outbound_proxy = Text(record.outboundProxy);
    registration.refresh_interval = 3600;
    registration.account = Account(record);
    registration.media = Media(record);
    registration.priority = record.priority;
    return AddRoute<msc::schema::remote_registrations_tag>(std::move(registration));
}

std::string CreateBoardRoute(const RouteParams& record)
{
    msc::e1_dpeer peer;
    peer.dpattern = Text(record.destinationPattern);
    peer.e1_technology = record.boardType;
    peer.e1_board = DecimalValue(record.farEnd);
    peer.e1_port = record.port;
    peer.prefix = Text(record.prefix);
    peer.forward_digits = record.forwardDigits;
    peer.forward_extra = record.forwardExtra;
    peer.priority = record.priority;
    peer.allow_inbound = true;
    peer.allow_outbound = true;
    return AddRoute<msc::schema::brisk_tag>(std::move(peer));
}

} // namespace

int NextRoutePage(int current, int type, bool advanced)
{
    if (type < kRouteGateway || type > kRouteBoard)
        return -1;
    switch (current) {
    case kRouteIntro:
        return kRouteSelect;
    case kRouteSelect: {
        constexpr int next[] = {kRouteGatewayAddress, kRouteProviderAddress, kRouteBoardAddress};
        return next[type];
    }
    case kRouteGatewayAddress:
        return type == kRouteGateway ? kRouteDestPattern : -1;
    case kRouteProviderAddress:
        return type == kRouteProvider ? kRouteDestPattern : -1;
    case kRouteBoardAddress:
        return type == kRouteBoard ? kRouteDestPattern : -1;
    case kRouteDestPattern:
        if (advanced)
            return kRouteAdvancedRules;
        [[fallthrough]];
    case kRouteAdvancedRules: {
        constexpr int next[] = {kRouteCallerId, kRouteProviderAccount, kRouteFinish};
        return next[type];
    }
    case kRouteCallerId:
        return type == kRouteGateway ? kRouteAuthIncoming : -1;
    case kRouteAuthIncoming:
        return type == kRouteGateway ? kRouteCodecs : -1;
    case kRouteProviderAccount:
        return type == kRouteProvider ? kRouteCodecs : -1;
    case kRouteCodecs:
        return type != kRouteBoard ? kRouteFinish : -1;
    default:
        return -1;
    }
}

int PreviousRoutePage(int current, int type, bool advanced)
{
    if (type < kRouteGateway || type > kRouteBoard)
        return -1;
    const int numbers = advanced ? kRouteAdvancedRules : kRouteDestPattern;
    switch (current) {
    case kRouteSelect:
        return kRouteIntro;
    case kRouteGatewayAddress:
        return type == kRouteGateway ? kRouteSelect : -1;
    case kRouteProviderAddress:
        return type == kRouteProvider ? kRouteSelect : -1;
    case kRouteBoardAddress:
        return type == kRouteBoard ? kRouteSelect : -1;
    case kRouteDestPattern: {
        constexpr int back[] = {kRouteGatewayAddress, kRouteProviderAddress, kRouteBoardAddress};
        return back[type];
    }
    case kRouteAdvancedRules:
        return kRouteDestPattern;
    case kRouteCallerId:
        return type == kRouteGateway ? numbers : -1;
    case kRouteAuthIncoming:
        return type == kRouteGateway ? kRouteCallerId : -1;
    case kRouteProviderAccount:
        return type == kRouteProvider ? numbers : -1;
    case kRouteCodecs:
        return type == kRouteGateway ? kRouteAuthIncoming : type == kRouteProvider ? kRouteProviderAccount : -1;
    case kRouteFinish:
        return type == kRouteBoard ? numbers : kRouteCodecs;
    default:
        return -1;
    }
}

RoutePages RoutePages::From(const RouteParams& record)
{
    RoutePages pages;
    pages.gatewayPort = record.port;
    pages.boardPort = record.port;
    pages.boardType = record.boardType;
    pages.prefixText = record.destinationPattern;
    pages.addPrefix = !record.prefix.empty();
    pages.rulesPrefix = record.prefix;
    pages.forwardDigits = record.forwardDigits;
    pages.forwardExtra = record.forwardExtra;
    pages.priority = record.priority;
    pages.blockCallerId = record.blockCallerId;
    pages.callerIdReplacement = record.callerIdReplacement;
    pages.authenticateIncoming = record.authenticateIncoming;
    pages.g711a = record.g711a;
    pages.g711u = record.g711u;
    pages.rfc2833 = record.rfc2833;
    if (record.type == kRouteProvider) {
        pages.providerDomain = record.providerDomain;
        pages.providerUser = record.providerUser;
        pages.proxyUri = record.outboundProxy;
        pages.specifyProxy = !record.outboundProxy.empty();
        pages.accountName = record.accountName;
        pages.accountRealm = record.realm;
        pages.accountPassword = record.password;
    } else {
        pages.authId = record.accountName;
        pages.authRealm = record.realm;
        pages.authPassword = record.password;
    }
    if (record.type == kRouteBoard)
        pages.boardNumber = record.farEnd;
    else
        pages.gatewayHost = record.farEnd;
    return pages;
}

std::u16string JoinPatterns(const std::vector<std::u16string>& rows)
{
    std::u16string joined;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i)
            joined += u'|';
        joined += rows[i];
    }
    return joined;
}

void CollectRouteParams(const RoutePages& pages, RouteParams& record)
{
    record.blockCallerId = pages.blockCallerId;
    record.callerIdReplacement = pages.callerIdReplacement;
    record.authenticateIncoming = pages.authenticateIncoming;
    record.g711a = pages.g711a;
    record.g711u = pages.g711u;
    record.rfc2833 = pages.rfc2833;
    if (record.type == kRouteGateway) {
        record.accountName = pages.authId;
        record.realm = pages.authRealm;
        record.password = pages.authPassword;
    } else if (record.type == kRouteProvider) {
        record.accountName = pages.accountName;
        record.realm = pages.accountRealm;
        record.password = pages.accountPassword;
    }
    // A provider is always routed by prefix: its numbers page offers nothing else.
    if (pages.advanced && record.type != kRouteProvider) {
        record.destinationPattern = JoinPatterns(pages.rules);
        record.prefix = pages.addPrefix ? pages.rulesPrefix : std::u16string();
        record.forwardDigits = pages.forwardDigits;
        record.forwardExtra = pages.forwardExtra;
        record.priority = pages.priority;
    } else {
        record.destinationPattern = pages.prefixText;
    }
    if (record.type == kRouteGateway) {
        record.farEnd = pages.gatewayHost;
        record.port = pages.standardPort ? 0 : pages.gatewayPort;
    } else if (record.type == kRouteProvider) {
        record.providerDomain = pages.providerDomain;
        record.providerUser = pages.providerUser;
        record.outboundProxy = pages.specifyProxy ? pages.proxyUri : std::u16string();
    } else if (record.type == kRouteBoard) {
        record.farEnd = pages.boardNumber;
        record.port = pages.boardPort;
        record.boardType = pages.boardType;
    }
}

std::u16string RouteSummaryText(const RouteParams& record, Platform::EventLog::LANGID language)
{
    static const std::u16string mask = u"********";
    const std::u16string extra = record.forwardExtra ? ConsoleText(IDS_SUMMARY_FORWARD_EXTRA, language) : std::u16string();
    std::u16string codecs;
    const std::pair<bool, const char16_t*> names[] = {
        {record.g711a, u"G711a"}, {record.g711u, u"G711u"}, {record.rfc2833, u"RFC2833"}};
    for (const auto& [enabled, name] : names) {
        if (!enabled)
            continue;
        codecs += codecs.empty() ? ConsoleText(IDS_SUMMARY_CODECS, language) : std::u16string(u", ");
        codecs += name;
    }
    const auto forwarded = static_cast<long long>(record.forwardDigits);
    switch (record.type) {
    case kRouteGateway: {
        const std::u16string callerId =
            record.blockCallerId
                ? FormatConsoleText(ConsoleText(IDS_SUMMARY_CALLER_ID, language), {record.callerIdReplacement})
                : std::u16string();
        const std::u16string authentication =
            record.authenticateIncoming
                ? FormatConsoleText(ConsoleText(IDS_SUMMARY_AUTHENTICATION, language),
                                    {record.accountName, record.realm, mask})
                : std::u16string();
        return FormatConsoleText(ConsoleText(IDS_SUMMARY_GATEWAY, language),
                                 {record.destinationPattern, record.farEnd, static_cast<long long>(record.port),
                                  record.prefix, forwarded, extra, callerId, authentication, codecs});
    }
    case kRouteProvider:
        return FormatConsoleText(ConsoleText(IDS_SUMMARY_PROVIDER, language),
                                 {record.destinationPattern, record.providerUser, record.providerDomain,
                                  record.outboundProxy, record.accountName, record.realm, mask, record.prefix,
                                  forwarded, extra, codecs});
    case kRouteBoard:
        return FormatConsoleText(ConsoleText(IDS_SUMMARY_BOARD, language),
                                 {record.destinationPattern, record.farEnd, static_cast<long long>(record.port),
                                  record.prefix, forwarded, extra});
    default:
        return {};
    }
}

unsigned CheckGatewayPage(const RoutePages& pages)
{
    return pages.gatewayHost.empty() ? IDS_ALL_FIELDS_REQUIRED : 0;
}

unsigned CheckProviderPage(const RoutePages& pages)
{
    if (pages.providerDomain.empty())
        return IDS_DOMAIN_EMPTY;
    return pages.providerUser.empty() ? IDS_USER_NAME_EMPTY : 0;
}

unsigned CheckBoardPage(const RoutePages& pages)
{
    return pages.boardNumber.empty() ? IDS_ALL_FIELDS_REQUIRED : 0;
}

unsigned CheckNumbersPage(const RoutePages& pages)
{
    return !pages.advanced && pages.prefixText.empty() ? IDS_PREFIX_EMPTY : 0;
}

std::string ComputeAccountDigest(const std::string& name, const std::string& realm, const std::string& password)
{
    return std::string(digest::view(digest::md5_hex(name + ':' + realm + ':' + password)));
}

bool CreateRoute(const RouteParams& record, IMessageSink& messages, std::string* keyName)
{
    try {
        std::string key;
        switch (record.type) {
        case kRouteGateway:
            key = CreateGatewayRoute(record);
            break;
        case kRouteProvider:
            key = CreateProviderRegistration(record);
            break;
        case kRouteBoard:
            key = CreateBoardRoute(record);
            break;
        default:
            return false;
        }
        if (keyName)
            *keyName = key;
        return true;
    } catch (const std::exception& e) {
        // The schema's own text (a configuration error, or a stored text it cannot write).
        messages.Show(Platform::Utf8ToUtf16(e.what()), MessageIcon::Error, ConsoleText(IDS_ROUTE_CAPTION));
        return false;
    }
}

} // namespace KELvo::FirstRun
