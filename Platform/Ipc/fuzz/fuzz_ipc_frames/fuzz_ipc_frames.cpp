// The stub side of the cross-process channel fed with whatever a peer could send: frames
// of any length, kind and content, calls to the activator and to the objects it hands
// out, with any values. A connection may close; the process must never crash, leak or
// stall, and every frame that is answered is answered on the same connection.
#include "Platform/Ipc/Connection.h"
#include "Platform/Ipc/tests/TestObjects.h"

#include "Platform/Com/ClassRegistry.h"
#include "Testing/FuzzStateRoot.h"

#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

using namespace Platform;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Testing::UseTemporaryStateRoot();
    ::setenv("KELVO_SYSLOG", "0", 1);
    DWORD cookie = 0;
    CoRegisterClassObject(IpcTest::CLSID_Probe, IpcTest::ProbeClassFactory().Get(), CLSCTX_LOCAL_SERVER,
                          REGCLS_MULTIPLEUSE, &cookie);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return 0;
    auto peer = Security::Token::ForIds(::getuid(), ::getgid(), {}, ::getpid());
    auto connection = Ipc::Connection::Start(fds[0], peer, "fuzz");
    // The peer's side: send everything, then read the answers until the connection ends.
    std::size_t sent = 0;
    while (sent < size) {
        ssize_t n = ::send(fds[1], data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fds[1], SHUT_WR);
    char buffer[4096];
    while (::recv(fds[1], buffer, sizeof buffer, 0) > 0) {
    }
    connection->Join();
    ::close(fds[1]);
    return 0;
}
