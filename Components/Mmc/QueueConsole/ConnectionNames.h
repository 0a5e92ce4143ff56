// The names under which the snap-in shows and saves the server it is connected to: the
// computer ("CCComputer", with ":port" when the port is not the engine's default) and the
// account ("CCUser", domain\user, empty without a domain), read from the connection
// manager's settings for connection 0.
#pragma once
#include "Components/ClientServer/ConnectionManager/ClientConnectionManager.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace KELvo::QueueConsole {

inline constexpr char16_t kComputerProperty[] = u"CCComputer";
inline constexpr char16_t kUserProperty[] = u"CCUser";

struct ConnectionNames {
    std::u16string computer, user;
};

ConnectionNames MakeConnectionNames(std::u16string_view computer, std::u16string_view domain, std::u16string_view user,
                                    std::int32_t port);
// Computer, domain, user and port of the settings, in that order; a failing call raises its
// error.
ConnectionNames ReadConnectionNames(Connections::IClientConnectionSettings& settings);

} // namespace KELvo::QueueConsole
