// Message pipes between local processes: a named pipe is a Unix sequenced-packet socket
// under the state root's run/kelvo/pipe folder, which keeps message boundaries. A server
// makes the pipe by name and waits for its client; either end then reads and writes whole
// messages, each call suspending only its fiber.
//
// What callers rely on:
// - One write is one message, and one read takes one message. A message longer than the
//   reader's buffer gives HRESULT_FROM_WIN32(ERROR_MORE_DATA) (0x800700EA) with its first
//   part; the rest of that message is dropped, so the next read starts at the next whole
//   message and no tail is ever taken for a message of its own.
// - A read or write after the other end went away fails with
//   HRESULT_FROM_WIN32(ERROR_BROKEN_PIPE); other failures are 0x8007xxxx of the file codes.
// - Only the server's own user, root and members of the server's group may use a pipe:
//   the socket is mode 0660 with that group, and a client whose credentials show none of
//   them is closed as soon as it connects; the server goes on waiting.
// - Close, from any fiber or thread, fails the call pending on that end or server at once
//   with kOperationAborted (0x800703E3); later calls fail with E_HANDLE. Destructors close.
// - Reads, writes and the wait for a client are made on fibers (E_UNEXPECTED elsewhere).
#pragma once
#include "Platform/Fiber/IoErrors.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

namespace Platform::Fiber {

namespace detail {
class IoHandle;
}

// The socket of the pipe `name`. A leading "\\.\pipe\" is dropped; every character but
// ASCII letters, digits, '_' and '-' is written as '%' and two hexadecimal digits, so a
// name never reaches outside the folder. E_INVALIDARG for an empty name,
// HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE) for one too long for a socket.
HRESULT PipePath(std::string_view name, std::filesystem::path& path);

// One connected end of a pipe.
class PipeEnd {
public:
    PipeEnd();
    ~PipeEnd();
    PipeEnd(PipeEnd&& other) noexcept;
    PipeEnd& operator=(PipeEnd&& other) noexcept;

    // The next message into `buffer`; `length` is the number of bytes placed there.
    HRESULT Read(void* buffer, std::size_t size, std::size_t& length);
    // `data` as one message.
    HRESULT Write(const void* data, std::size_t length);
    void Close();
    // A second descriptor of the connection, for I/O that completes elsewhere than on the
    // runtime (the caller owns it and closes it); -1 when the end is closed or on failure.
    int DuplicateDescriptor() const;

private:
    friend class PipeServer;
    friend HRESULT ConnectPipe(std::string_view name, PipeEnd& end);
    explicit PipeEnd(std::shared_ptr<detail::IoHandle> handle);

    std::shared_ptr<detail::IoHandle> handle_;
};

class PipeServer {
public:
    PipeServer();
    ~PipeServer();
    PipeServer(PipeServer&& other) noexcept;
    PipeServer& operator=(PipeServer&& other) noexcept;

    // Makes the pipe `name` and listens on it, under the running runtime. A socket left by
    // a server that ended is replaced; a name another live server holds gives
    // HRESULT_FROM_WIN32(ERROR_PIPE_BUSY).
    static HRESULT Create(std::string_view name, PipeServer& server);

    // Suspends the fiber until a client that may use the pipe connects, and hands over
    // that connection. Clients that connect while no one waits are served in turn.
    HRESULT WaitForClient(PipeEnd& client);

    // Stops listening and removes the name; connections handed over stay open.
    void Close();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Connects to the pipe `name` as its client. HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when
// no server listens, ERROR_PIPE_BUSY when its queue of clients is full.
HRESULT ConnectPipe(std::string_view name, PipeEnd& end);

} // namespace Platform::Fiber
