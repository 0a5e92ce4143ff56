// Request parsing with whatever a network sends: the name is never read beyond the packet, a
// name that can be looked up never leaves the served root, and every packet runs through the
// engine without a transfer escaping its table.
#include "Components/PhoneConfiguration/PhoneFeeder/TftpEngine.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

class NullIo final : public KELvo::Tftp::TftpIo {
public:
    int OpenTransferSocket(const KELvo::Tftp::Endpoint&) override { return 10; }
    void CloseTransferSocket(int) override {}
    void Send(int, const KELvo::Tftp::Endpoint&, const std::uint8_t*, std::size_t size) override
    {
        if (size > KELvo::Tftp::kMaxPacket) __builtin_trap();
    }
    void WriteLog(const std::string&) override {}
    std::tm LocalTime() override { return {}; }
};

class NoFiles final : public KELvo::Tftp::TftpResolver {
public:
    int Resolve(const std::string&, const std::string&, int& fd) override
    {
        fd = -1;
        return 1;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto req = KELvo::Tftp::ParseRequestName(data, size);
    if (req.error == 0) {
        const std::string_view name = req.name;
        if (name.size() + 3 > size) __builtin_trap();
        if (!name.empty() && name.front() == '/') __builtin_trap();
        if (name == ".." || name.starts_with("../") || name.ends_with("/..") || name.find("/../") != std::string_view::npos)
            __builtin_trap();
        for (char c : name)
            if (static_cast<unsigned char>(c) < 0x20 || c == '\\' || c == ':' || (c >= 'A' && c <= 'Z')) __builtin_trap();
    }
    NullIo io;
    NoFiles files;
    KELvo::Tftp::TftpEngine engine(io, files, 3);
    engine.ProcessPacket(3, {0x0100007F, 1000}, data, size);
    engine.ProcessPacket(10, {0x0100007F, 1000}, data, size);
    engine.OnTick();
    return 0;
}
