// Which server a console may reach: the one of the machine it runs on. A snap-in reads its
// "Computer" connection property through this before it connects to anything.
#pragma once
#include <string>
#include <string_view>

namespace KELvo {

// Empty, "localhost", "." or this machine's name (short or full, any letter case).
bool IsLocalComputer(std::u16string_view computer);
// What the administrator is told for any other computer, in English or in Russian.
std::u16string RemoteComputerMessage(std::u16string_view computer, bool russian = false);

} // namespace KELvo
