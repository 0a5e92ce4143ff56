/*
 * Client side of the control socket, together with the text protocol and the naming rules both
 * sides share. A query or control goes through Exchange, which checks the name, connects to the
 * path made from the unit name, sends one line and reads one line back; ParseAnswer turns that
 * line into a ServiceStatus or a ServiceError. Each request opens its own connection, and no state
 * is kept between calls. Failures to connect, to answer in time or to parse are all raised as
 * ServiceError.
 */
#include "Platform/Service/ControlSocket.h"

#include "Platform/Base/StateRoot.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace Platform::Service {

namespace {

// A host answers at once unless its handler is busy; a handler that takes longer than this
// is stuck, as far as the caller is concerned.
constexpr int kAnswerTimeoutMs = 30000;

constexpr std::string_view kUnitSuffix = ".service";

// The ranges are spelled out because isalnum depends on the locale, and a unit name must come out
// the same in every process.
bool Plain(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '_' ||
           c == '-' || c == '.';
}

// The whole text must be one decimal number that fits: "", "+5", "5x" and 4294967296 are refused.
// After a refusal out may still have changed, as "5x" leaves 5 in it, so callers must go by the
// result.
bool ParseDword(std::string_view text, DWORD& out)
{
    if (text.empty())
        return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// Splits at spaces, and a run of them gives no empty words. The words are views into line, so they
// must not outlive it.
std::vector<std::string_view> Words(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        std::size_t j = line.find(' ', i);
        if (j == std::string_view::npos)
            j = line.size();
        if (j > i)
            words.push_back(line.substr(i, j - i));
        i = j + 1;
    }
    return words;
}

std::string Quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

// One request, one answer.
std::string Exchange(std::string_view serviceName, const std::string& request)
{
    // This has to come before the path is built: UnitName returns a name ending in ".service"
    // unescaped, so a slash in it would otherwise become part of the path.
    if (!IsServiceName(serviceName))
        throw ServiceError(ERROR_INVALID_NAME, "Not a service name: " + Quoted(serviceName));
    const std::filesystem::path path = ControlSocketPath(serviceName);
    sockaddr_un addr{};
    // The test is >= because the terminating NUL needs a byte too; memcpy does not copy it, the
    // zeroed addr supplies it.
    if (path.native().size() >= sizeof addr.sun_path)
        throw ServiceError(ERROR_INVALID_NAME, "The control socket path is too long: " + path.string());
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.native().size());

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw ServiceError(ERROR_GEN_FAILURE, std::string("Cannot make a socket: ") + std::strerror(errno));
    // Closes the socket on every way out from here, the throws included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // errno is saved first, since building the message may change it. Errors other than the
        // two permission ones, such as a missing socket file or one nobody listens on, count as
        // not running.
        const int e = errno;
        if (e == EACCES || e == EPERM)
            throw ServiceError(ERROR_ACCESS_DENIED, "Access to the service " + Quoted(serviceName) + " is denied");
        throw ServiceError(ERROR_SERVICE_NOT_ACTIVE, "The service " + Quoted(serviceName) + " is not running");
    }
    const std::string line = request + "\n";
    // A host that refuses the peer answers at once and closes without reading the request, so
    // the request may find the connection closed: its answer is read all the same, and only
    // a connection that gives none means the service is not there.
    ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);

    std::string answer;
    char buf[256];
    while (answer.find('\n') == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        // The timeout applies to each wait for data, and starts anew after a partial answer or a
        // signal.
        const int n = ::poll(&p, 1, kAnswerTimeoutMs);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            throw ServiceError(ERROR_SERVICE_REQUEST_TIMEOUT,
                               "The service " + Quoted(serviceName) + " did not answer in time");
        // A failed poll is treated like a failed recv and ends the loop. The size is tested before
        // appending, so the answer holds at most 1024 + 256 bytes.
        const ssize_t got = n < 0 ? -1 : ::recv(fd, buf, sizeof buf, 0);
        if (got <= 0 || answer.size() > 1024)
            break;
        answer.append(buf, static_cast<std::size_t>(got));
    }
    const std::size_t end = answer.find('\n');
    if (end == std::string::npos)
        throw ServiceError(ERROR_SERVICE_NOT_ACTIVE,
                           "The service " + Quoted(serviceName) + " ended without answering");
    // Drops the newline and whatever came after it.
    return answer.substr(0, end);
}

} // namespace

// The cast matters where char is signed: the bytes of a UTF-8 name from 0x80 up would compare as
// negative and be taken for control characters.
bool IsServiceName(std::string_view name)
{
    if (name.empty() || name.size() > 256)
        return false;
    for (char c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return true;
}

std::string UnitName(std::string_view serviceName)
{
    // The comparison is > so that ".service" alone is not taken for a unit with an empty name; it
    // is escaped to "\x2eservice.service".
    if (serviceName.size() > kUnitSuffix.size() && serviceName.ends_with(kUnitSuffix))
        return std::string(serviceName);
    std::string unit;
    for (std::size_t i = 0; i < serviceName.size(); ++i) {
        const char c = serviceName[i];
        if (Plain(c) && !(i == 0 && c == '.')) {
            unit.push_back(c);
        } else {
            // Room for the backslash, the x, two digits and the NUL. The cast to unsigned char
            // keeps the value to two digits.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
            unit += hex;
        }
    }
    return unit + std::string(kUnitSuffix);
}

std::filesystem::path ControlSocketPath(std::string_view serviceName)
{
    std::string unit = UnitName(serviceName);
    // UnitName's result ends in the suffix on both of its paths, so the subtraction cannot wrap.
    // "postgresql" and "postgresql.service" both lead to postgresql.sock.
    unit.resize(unit.size() - kUnitSuffix.size());
    return RunDir() / "service" / (unit + ".sock");
}

ServiceStatus QueryHostedService(std::string_view serviceName)
{
    return ControlProtocol::ParseAnswer(Exchange(serviceName, "query"), serviceName);
}

ServiceStatus ControlHostedService(std::string_view serviceName, DWORD control)
{
    return ControlProtocol::ParseAnswer(Exchange(serviceName, "control " + std::to_string(control)), serviceName);
}

namespace ControlProtocol {

std::string StatusLine(const ServiceStatus& s)
{
    std::string line = "status";
    // This order is the wire format: ParseAnswer fills ServiceStatus by position, so a change here
    // needs the same change there.
    for (DWORD v : {s.currentState, s.controlsAccepted, s.win32ExitCode, s.serviceSpecificExitCode, s.checkPoint,
                    s.waitHint, s.processId})
        line += " " + std::to_string(v);
    return line;
}

std::string ErrorLine(DWORD code) { return "error " + std::to_string(code); }

std::optional<DWORD> ParseRequest(std::string_view line)
{
    const auto words = Words(line);
    if (words.size() == 1 && words[0] == "query")
        return DWORD{0};
    // "control 0" is refused because 0 already stands for a query in the result.
    DWORD code = 0;
    if (words.size() == 2 && words[0] == "control" && ParseDword(words[1], code) && code != 0)
        return code;
    return std::nullopt;
}

ServiceStatus ParseAnswer(std::string_view line, std::string_view serviceName)
{
    const auto words = Words(line);
    DWORD v[7] = {};
    // An error line does not return: its code becomes the code of the exception, and the switch
    // only chooses the wording.
    if (words.size() == 2 && words[0] == "error" && ParseDword(words[1], v[0])) {
        std::string why;
        switch (v[0]) {
        case ERROR_ACCESS_DENIED:
            why = "Access to the service " + Quoted(serviceName) + " is denied";
            break;
        case ERROR_INVALID_SERVICE_CONTROL:
            why = "The service " + Quoted(serviceName) + " does not take this control";
            break;
        case ERROR_SERVICE_CANNOT_ACCEPT_CTRL:
            why = "The service " + Quoted(serviceName) + " cannot take a control in its present state";
            break;
        default:
            why = "The service " + Quoted(serviceName) + " refused the request with error " + std::to_string(v[0]);
            break;
        }
        throw ServiceError(v[0], why);
    }
    // The word "status" and seven numbers. The loop tests ok first, so a line with too few words
    // is never indexed past its end.
    bool ok = words.size() == 8 && words[0] == "status";
    for (std::size_t i = 0; ok && i < 7; ++i)
        ok = ParseDword(words[i + 1], v[i]);
    if (!ok)
        throw ServiceError(ERROR_GEN_FAILURE, "The service " + Quoted(serviceName) + " gave an answer that does not parse");
    return ServiceStatus{v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
}

} // namespace ControlProtocol

} // namespace Platform::Service
