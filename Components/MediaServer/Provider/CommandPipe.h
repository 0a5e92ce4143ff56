#pragma once
// The client end of the media service's command pipe.
//
// Every request is a transaction: the calling fiber waits until the reply with its context
// arrives, while the other fibers (the reader among them) go on. Messages with context 0 are
// the service's events; the reader hands each to the event target on its own fiber and never
// waits for their processing.
//
// A caller never waits for ever: a reply has 30 s on the runtime's clock, a broken pipe wakes
// every waiting caller, and a write that fails returns at once. A waiter that gave up is never
// used again, so a reply that comes late cannot be taken for a later request.
#include "Platform/Base/Hresult.h"
#include "Platform/Sync/KernelObjects.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace Platform::Fiber {
class PipeEnd;
}

namespace VoxcoreBridge {

using Platform::HRESULT;

// The address of an object inside the media service; tags are compared by all four words.
struct Tag {
    std::uint32_t device = 0;
    std::uint32_t card = 0;
    std::uint32_t type = 0;
    std::uint32_t resource = 0;

    friend bool operator==(const Tag&, const Tag&) = default;
};
static_assert(sizeof(Tag) == 16);

inline constexpr Tag kInvalidTag{0x80000000u, 0x80000000u, 0x80000000u, 0x80000000u};

// The 32-byte header of every message of the pipe, little-endian as the machine is.
struct CommandPipeHeader {
    Tag tag;
    std::uint32_t opcode = 0;
    std::uint32_t context = 0;
    std::uint32_t param = 0;
    std::uint32_t size = 0;
};
static_assert(sizeof(CommandPipeHeader) == 32);

inline constexpr std::size_t kCommandPipeMaxMessage = 65536;
inline constexpr std::string_view kCommandPipeName = "\\\\.\\pipe\\com_vorquen_MediaServer_CmdPipe";

// How long a request waits for its reply, on the runtime's clock.
inline constexpr Platform::DWORD kTransactTimeoutMs = 30000;
inline constexpr HRESULT kTransactTimedOut = Platform::HRESULT_FROM_WIN32(1460); // ERROR_TIMEOUT
inline constexpr HRESULT kPipeBroken = Platform::HRESULT_FROM_WIN32(109);       // ERROR_BROKEN_PIPE

class CommandEventTarget {
public:
    virtual void OnCommandEvent(const CommandPipeHeader& header, const std::uint8_t* body) = 0;
    // On the reader's fiber, once: the service ended the connection (it stopped or died), not
    // the client's own Close.
    virtual void OnServiceGone() {}

protected:
    ~CommandEventTarget() = default;
};

class CommandPipeClient {
public:
    // The process's one client.
    static CommandPipeClient& Instance();

    CommandPipeClient();
    ~CommandPipeClient();
    CommandPipeClient(const CommandPipeClient&) = delete;
    CommandPipeClient& operator=(const CommandPipeClient&) = delete;

    // Opens the pipe and starts the reader fiber, whose events go to `target`. E_UNEXPECTED
    // while connected (the connection stays as it was); otherwise the failure of the open or
    // of the runtime, leaving the client closed.
    HRESULT Connect(CommandEventTarget* target);
    // Closes the pipe; the reader ends at its pending read. The client may connect again.
    void Close();
    // True between Connect and Close.
    bool Connected() const;
    // Waits (fiber-aware) until the reader of the last connection has ended.
    bool WaitReaderEnded(Platform::DWORD timeoutMs);

    // Sends `request` with its `size` body bytes and stores the reply. Before the call the
    // caller sets reply.size to the capacity of `replyBuffer` and clears the rest; after it
    // reply holds the reply's header (param the result, size the full size the service sent)
    // and replyBuffer up to the capacity of its body. Failures of the transport (no waiter,
    // a failed write, the time-out, a broken pipe) are stored in reply.param as well.
    // On fibers of the runtime only. Returns reply.param.
    HRESULT Transact(const CommandPipeHeader& request, const void* body, CommandPipeHeader& reply,
                     void* replyBuffer);

private:
    struct Waiter;

    Waiter* TakeWaiter(std::shared_ptr<Platform::Fiber::PipeEnd>& pipe);
    void ReleaseWaiter(Waiter* waiter);
    void RetireWaiter(Waiter* waiter);
    void Deliver(const CommandPipeHeader& header, const std::uint8_t* body);
    void WakeAllBusy(HRESULT result);
    static void Read(CommandPipeClient* self, std::shared_ptr<Platform::Fiber::PipeEnd> pipe,
                     std::shared_ptr<Platform::Sync::Event> ended, CommandEventTarget* target);

    mutable std::mutex lock_; // the waiter lists and the pipe
    std::shared_ptr<Platform::Fiber::PipeEnd> pipe_;
    std::shared_ptr<Platform::Sync::Event> ended_;
    std::vector<std::unique_ptr<Waiter>> free_; // the most recently released at the back
    std::vector<std::unique_ptr<Waiter>> busy_;
};

} // namespace VoxcoreBridge
