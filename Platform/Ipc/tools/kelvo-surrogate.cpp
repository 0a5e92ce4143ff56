// The generic surrogate host: runs the in-process modules of classes registered to run in
// a surrogate (an application id with a "DllSurrogate" value) in a process of their own,
// and serves them over the cross-process channel. A client's first creation of such a
// class starts it; it ends when its last client has gone. It takes no arguments.
#include "Platform/Ipc/Server.h"

#include "Platform/Base/CommandLine.h"
#include "Platform/Com/ClassRegistry.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// How often the host looks whether its clients have gone, and how long it waits for a
// first client before it gives up (a client that started it and then died).
constexpr auto kCheckEvery = std::chrono::milliseconds(200);
constexpr auto kFirstClientWithin = std::chrono::seconds(60);

constexpr std::string_view kUsage = "usage: kelvo-surrogate\n"
                                    "       kelvo-surrogate --help | -h | --version\n"
                                    "A client's creation of a class hosted in a surrogate starts it.\n";
constexpr Platform::CommandLine::Tool kTool("kelvo-surrogate", kUsage, KELVO_VERSION_TEXT);

} // namespace

int main(int argc, char** argv)
{
    using namespace Platform;
    if (auto done = kTool.AnswerOwnOptions(argc, argv)) return *done;
    if (argc > 1) return kTool.UnknownArgument(argc, argv);
    HostSurrogateClasses();
    try {
        Ipc::Server server(Ipc::Server::ProgramName());
        auto started = std::chrono::steady_clock::now();
        while (true) {
            std::this_thread::sleep_for(kCheckEvery);
            // A client may come and go between two looks: what was let in counts as served.
            const bool served = server.AdmittedCount() > 0;
            if (server.ConnectionCount() == 0 &&
                (served || std::chrono::steady_clock::now() - started > kFirstClientWithin))
                break;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelvo-surrogate: %s\n", e.what());
        return 1;
    }
    return 0;
}
