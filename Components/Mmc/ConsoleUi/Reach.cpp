/*
 * Decides by name alone, without any address lookup, whether a computer is the one this process
 * runs on, and words the refusal for any other.
 */
#include "Components/Mmc/ConsoleUi/Reach.h"

#include "Platform/Com/Bstr.h"

#include <cctype>
#include <unistd.h>

namespace KELvo {

namespace {

std::string Lower(std::string s)
{
    // The cast matters: tolower is undefined for negative char values, which UTF-8 bytes can be.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

bool IsLocalComputer(std::u16string_view computer)
{
    std::string name = Lower(Platform::Utf16ToUtf8(computer));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    // A UNC-style "\\name" names the same machine as "name".
    while (!name.empty() && name.front() == '\\') name.erase(0, 1);
    if (name.empty() || name == "." || name == "localhost") return true;
    // The last byte stays zero, so a truncated host name is still terminated.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return false;
    const std::string full = Lower(host);
    const std::string shortName = full.substr(0, full.find('.'));
    // With host "srv1.corp", both "srv1" and "srv1.corp" match but "srv1.other" does not. With
    // host "srv1", "srv1.corp" matches through the last test.
    return name == full || name == shortName || name.substr(0, name.find('.')) == full;
}

std::u16string RemoteComputerMessage(std::u16string_view computer, bool russian)
{
    const std::u16string name(computer);
    if (russian)
        return u"Сервер на компьютере " + name +
               u" нельзя администрировать с этой консоли: консоль обращается только к серверу компьютера, на котором "
               u"она запущена.";
    return u"The server on " + name +
           u" cannot be administered from this console: a console reaches only the server of the machine it runs on.";
}

} // namespace KELvo
