/*
 * Builds the display names of the connected server and account. ReadConnectionNames fetches the
 * four settings and hands them to MakeConnectionNames, which does the formatting without touching
 * COM.
 */
#include "Components/Mmc/QueueConsole/ConnectionNames.h"

#include "Components/ClientServer/ConnectionManager/ServerSettings.h"
#include "Components/Common/Module/ComErrors.h"

#include <string>

namespace KELvo::QueueConsole {

// With computer srv, domain DOM, user ann and a non-default port 4711 this gives srv:4711 and
// DOM\ann; with the default port the computer stays srv.
ConnectionNames MakeConnectionNames(std::u16string_view computer, std::u16string_view domain, std::u16string_view user,
                                    std::int32_t port)
{
    ConnectionNames names;
    names.computer = computer;
    if (port != Connections::kDefaultEnginePort) {
        const std::string digits = std::to_string(port);
        names.computer += u':';
        // The digits are ASCII, so widening them one by one gives valid UTF-16.
        names.computer.append(digits.begin(), digits.end());
    }
    // Without a domain the account is not named at all.
    if (!domain.empty()) {
        names.user = domain;
        names.user += u'\\';
        names.user += user;
    }
    return names;
}

ConnectionNames ReadConnectionNames(Connections::IClientConnectionSettings& settings)
{
    Platform::Bstr computer, domain, user;
    std::int32_t port = 0;
    // Each result is checked before the next call, so no names are built from partly read
    // settings.
    CheckComResult(settings.GetComputer(&computer));
    CheckComResult(settings.GetDomain(&domain));
    CheckComResult(settings.GetUser(&user));
    CheckComResult(settings.GetPort(&port));
    return MakeConnectionNames(computer.Str(), domain.Str(), user.Str(), port);
}

} // namespace KELvo::QueueConsole
