#include "Components/PhoneConfiguration/Provisioning/ProvHelpers.h"

#include "Platform/Base/StateFolder.h"
#include "Platform/Com/Guid.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <netdb.h>
#include <unistd.h>

namespace KELvo {

std::filesystem::path GetInstallDirectory()
{
    const char* dir = std::getenv("KELVODIR");
    if (!dir || !*dir) return {};
    // Joined as a folder: "/opt/k" and "/opt/k/" name the same installation.
    return std::filesystem::path(dir) / "";
}

std::filesystem::path GetModuleDirectory(const void* address)
{
    Dl_info info{};
    std::string path;
    if (address && dladdr(address, &info) && info.dli_fname && *info.dli_fname && std::string(info.dli_fname).find('/') != std::string::npos)
        path = info.dli_fname;
    if (path.empty()) {
        char buf[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n > 0) path.assign(buf, static_cast<std::size_t>(n));
    }
    return std::filesystem::path(path).parent_path();
}

std::filesystem::path ProvisioningRoot()
{
    std::filesystem::path install = GetInstallDirectory();
    if (!install.empty()) return install / "Bin" / "Provisioning";
    return Platform::StateDir() / "provisioning";
}

std::string NewGuidHexString()
{
    const Platform::GUID g = Platform::NewGuid();
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08x%04x%04x%02x%02x%02x%02x%02x%02x%02x%02x", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

std::string GenerateRandomHexString(std::size_t n) { return NewGuidHexString().substr(0, n); }

std::string NewGuidBraced() { return Platform::GuidToString(Platform::NewGuid()); }

std::string IntToString(int n) { return std::to_string(n); }

int TextToInt(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) v = -v;
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    return static_cast<int>(v);
}

std::string GetComputerDnsName()
{
    char host[1025] = {};
    if (gethostname(host, sizeof host - 1) != 0) return {};
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* res = nullptr;
    std::string name = host;
    if (getaddrinfo(host, nullptr, &hints, &res) == 0 && res) {
        if (res->ai_canonname && *res->ai_canonname) name = res->ai_canonname;
        freeaddrinfo(res);
    }
    return name.substr(0, 1024);
}

bool CreateDirectoryPath(const std::filesystem::path& dir)
{
    // Failures show later, when a file cannot be written there.
    Platform::MakeStateFolder(dir);
    return true;
}

bool FileExists(const std::filesystem::path& path)
{
    std::ifstream f(path, std::ios::binary);
    return f.is_open();
}

std::vector<std::string> SplitRequestedFiles(std::string_view text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t semi; (semi = text.find(';', start)) != std::string_view::npos; start = semi + 1)
        out.emplace_back(text.substr(start, semi - start));
    out.emplace_back(text.substr(start));
    return out;
}

std::string JoinRequestedFiles(const std::vector<std::string>& names)
{
    std::string out;
    for (const std::string& n : names) {
        if (!out.empty()) out += ';';
        out += n;
    }
    return out;
}

std::vector<std::string> SplitList(std::string_view text)
{
    std::vector<std::string> out = SplitRequestedFiles(text);
    if (out.back().empty()) out.pop_back();
    return out;
}

std::string ReplaceAll(std::string text, std::string_view what, std::string_view with)
{
    if (what.empty()) return text;
    for (std::size_t pos = 0; (pos = text.find(what, pos)) != std::string::npos; pos += with.size())
        text.replace(pos, what.size(), with);
    return text;
}

bool IsMacText(std::string_view text)
{
    if (text.size() != 12) return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

} // namespace KELvo
