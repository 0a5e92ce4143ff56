// The listening end of the cross-process channel: a Unix socket named after the server
// under <state root>/run/kelvo/ipc. Peers that connect call the classes this process has
// registered (CoRegisterClassObject) through the activator, and then the objects they get.
//
// Only root, the server's own user and members of the server's group (ServerGroup) are
// admitted; any other peer is told so and its connection closed at once. The socket is
// made 0660 with the server's group, in a folder of the same mode.
//
// A program started by a client as the local server of a class (Client.h) tells that
// client when it listens, and as which name: the first Server it makes does.
#pragma once
#include "Platform/Base/Hresult.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace Platform::Ipc {

// Where the server of that name listens. Names are letters, digits, '.', '-' and '_'.
std::filesystem::path SocketPath(std::string_view name);
bool IsServerName(std::string_view name);

class Server {
public:
    // Listens as `name`. Raises ComError: E_INVALIDARG for a bad name,
    // HRESULT_FROM_WIN32(ERROR_SERVICE_ALREADY_RUNNING) when another process listens as it,
    // the system's error when the socket cannot be made.
    explicit Server(std::string name);
    // Stop.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Stops listening, ends every connection (releasing what its peer held) and waits for
    // them to finish. Calls running in this process finish first, and their replies go out.
    void Stop();

    const std::string& Name() const;
    // Connections open now.
    std::size_t ConnectionCount() const;
    // Connections let in since the server started, ended ones included: a client that came
    // and went between two looks at ConnectionCount still counts.
    std::size_t AdmittedCount() const;

    // The name a program serves under: its own file name without the extension.
    static std::string ProgramName();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace Platform::Ipc
