// The server on a loopback port of its own with the TFTP clients phones and administrators use:
// every file arrives byte for byte, also from clients that asked for options the server does
// not negotiate, and past the wrap of the block number.
#include "Components/PhoneConfiguration/PhoneFeeder/ServedFolder.h"
#include "Components/PhoneConfiguration/PhoneFeeder/TftpServer.h"
#include "Testing/RunProgram.h"
#include "Testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

using namespace KELvo::Tftp;

namespace {

class Folder final : public TftpResolver {
public:
    explicit Folder(std::string root) : root_(std::move(root)) {}
    int Resolve(const std::string& name, const std::string&, int& fd) override
    {
        // The result is the pair the server works with: 0 with an open descriptor in fd, or 1,
        // TFTP's "File not found", when nothing was opened.
        fd = OpenBeneath(root_, name);
        return fd >= 0 ? 0 : 1;
    }

private:
    std::string root_;
};

TEST(RealClientTest, ClientsFetchEveryFileByteForByte)
{
    Testing::TempDirectory dir;
    const std::string served = dir.Path().string() + "/served";
    const std::string got = dir.Path().string() + "/got";
    std::filesystem::create_directories(served);
    std::filesystem::create_directories(got);
    // A file whose size is a multiple of 512 needs an empty last block, so 512 gives two blocks
    // and 1024 three. The last size is 33619968 bytes, that is 65664 full blocks and an empty one
    // whose number, 65665, goes out as 129.
    const std::size_t sizes[] = {0, 511, 512, 1024, 65536u * 512u + 65536u}; // the last: 33.6 MB, past the wrap
    for (std::size_t size : sizes) {
        std::ofstream f(served + "/f" + std::to_string(size) + ".bin", std::ios::binary);
        // The shifted index makes the 256-byte runs within the 4096 bytes differ, so blocks
        // swapped inside a chunk show up in the comparison.
        std::string chunk(4096, '\0');
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>((i * 131) ^ (i >> 8));
        // The last write is cut to what is left: 511 bytes need one short write. For size 0
        // nothing is written, but opening the stream has already created the file.
        for (std::size_t done = 0; done < size; done += chunk.size())
            f.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), size - done)));
    }
    Folder folder(served);
    TftpServer server(folder);
    // Port 0 lets the system pick a free port, so the number can be asked for only after Start.
    // The log lies beside the served folder, not in it.
    ASSERT_TRUE(server.Start(htonl(INADDR_LOOPBACK), 0, dir.Path().string() + "/tftp.log")) << std::strerror(errno);
    const std::string port = std::to_string(server.Port());

    struct Client {
        const char* what;
        std::function<std::vector<std::string>(const std::string& name, const std::string& out)> args;
        const char* program;
    };
    const Client clients[] = {
        {"tftp -m binary", [&](auto& n, auto& o) { return std::vector<std::string>{"-m", "binary", "127.0.0.1", port, "-c", "get", n, o}; }, "tftp"},
        {"atftp", [&](auto& n, auto& o) { return std::vector<std::string>{"-g", "-r", n, "-l", o, "127.0.0.1", port}; }, "atftp"},
        {"atftp blksize 1428", [&](auto& n, auto& o) { return std::vector<std::string>{"--option", "blksize 1428", "-g", "-r", n, "-l", o, "127.0.0.1", port}; }, "atftp"},
        {"atftp tsize", [&](auto& n, auto& o) { return std::vector<std::string>{"--option", "tsize", "-g", "-r", n, "-l", o, "127.0.0.1", port}; }, "atftp"},
        {"curl", [&](auto& n, auto& o) { return std::vector<std::string>{"-sS", "-o", o, "tftp://127.0.0.1:" + port + "/" + n}; }, "curl"},
    };
    for (const auto& c : clients) {
        for (std::size_t size : sizes) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(size));
            const std::string name = "f" + std::to_string(size) + ".bin";
            const std::string out = got + "/" + name;
            // Each client writes to the same names. Without the removal, a client that exits with
            // 0 but writes nothing would pass on its predecessor's file.
            std::filesystem::remove(out);
            Testing::ProgramOptions options;
            options.timeoutMs = 120000;
            const auto run = Testing::RunProgram(c.program, c.args(name, out), options);
            ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
            const auto cmp = Testing::RunProgram("cmp", {served + "/" + name, out});
            EXPECT_EQ(cmp.exitCode, 0) << cmp.out << cmp.err;
        }
    }
    server.Stop();
    std::ifstream log(dir.Path().string() + "/tftp.log");
    std::string line;
    std::size_t ok = 0;
    // Each matching line adds 1; five clients times five sizes must give 25.
    while (std::getline(log, line))
        ok += line.find("\tSent OK\t\t  127.0.0.1:") != std::string::npos;
    EXPECT_EQ(ok, std::size(clients) * std::size(sizes));
}

} // namespace
