// One connection of the cross-process channel: a connected Unix socket to another process,
// over which both ends call each other's objects.
//
// One thread at a time reads the socket: it holds the read role. A caller waiting for its
// reply takes the role when it is free and reads the frames itself until its reply comes,
// so a reply reaches its caller without a hand-off between threads. While nobody waits,
// the connection's reader (a thread of the call pool, CallPool.h) watches the socket and
// takes the role when frames arrive. A reply read by another thread goes to the thread
// that waits for it, which looks for it for a moment before it sleeps; a call runs on a
// pool thread, so a call may block, or call back into the process it came from to any
// depth, while the connection is read. A call the reader reads runs on the reader's thread,
// and a pool thread becomes the reader in its place. Once its reply is sent, the thread
// that ran a call reads the connection itself for a moment: the peer's next call, which
// usually follows at once, then runs where it was read, with no wake-up of the reader and
// no hand-off to another thread.
//
// Objects sent to the peer are exported: kept with the number of references the peer
// holds, until the peer releases them or the connection ends. References received become remote objects (RemoteObject.h), one per
// object and connection, that release their references when they go.
//
// The connection ends when either side closes it, when the peer's process ends (the kernel
// closes its socket), or when the peer sends a malformed frame (an event-log entry says so).
// Then every waiting call fails with RPC_E_DISCONNECTED, later calls through its remote
// objects fail the same way, and the exported objects are released.
//
// Lock order: the connection's mutex_ is taken inside no other lock of the channel except
// a remote object's proxy table; no call out of the channel runs under it. The read role
// is no lock of that order: whoever holds it takes the others as a reader always has.
#pragma once
#include "Platform/Ipc/Frame.h"
#include "Platform/Ipc/Marshal.h"

#include "Platform/Security/Token.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Platform::Ipc {

class RemoteObject;

// How long a call waits for its reply when the peer neither answers nor dies; a call that
// waits longer fails with RPC_E_TIMEOUT. Process-wide; zero waits for as long as the peer
// lives.
void SetCallTimeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds CallTimeout();

using Platform::RPC_E_TIMEOUT;

class Connection final : public ObjectTable, public std::enable_shared_from_this<Connection> {
public:
    // Takes the connected socket; reading starts at once. `peer` is who is at the
    // other end; `what` names the connection in event-log entries.
    static std::shared_ptr<Connection> Start(int fd, Security::Token peer, std::string what);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // A call: `frame` holds kHeaderSize bytes for the header, then the call body. Waits for
    // the reply and gives its body. S_OK when a reply came; RPC_E_DISCONNECTED when the
    // connection is or becomes closed first; RPC_E_TIMEOUT.
    HRESULT Call(std::vector<std::uint8_t>& frame, std::vector<std::uint8_t>* reply);
    // Gives back `count` references to the peer's object `id`; no reply.
    void SendRelease(std::uint64_t id, std::uint32_t count);

    // Ends the connection (its reader finishes it). Never blocks.
    void Close();
    // Ends the connection once the calls of the peer running here have answered: nothing
    // more is read or called, but their replies still go out. Never blocks.
    void CloseGently();
    // Waits until the reader has finished the connection; returns at once on the reader.
    void Join();
    bool IsOpen() const { return open_.load(std::memory_order_acquire); }
    const Security::Token& Peer() const { return peer_; }
    // Called once, on the reader, after the connection has ended.
    void OnClosed(std::function<void()> callback);

    // Objects the peer holds references to.
    std::size_t ExportCount() const;
    // The peer sent something that does not parse: the connection ends with an event-log
    // entry saying why.
    void Malformed(const std::string& why);

    // ObjectTable
    void WriteObject(Writer& w, IUnknown* p, const IID& iid) override;
    HRESULT ReadObject(Reader& r, const IID& iid, void** out) override;

    // A remote object of this connection has gone: it stops being found, and the
    // references it stood for are given back.
    void DropImport(RemoteObject* object, std::uint64_t id);

    // Drops the peer's references to the object (its identity): the peer's later calls on
    // it fail with RPC_E_DISCONNECTED and its releases of it are ignored. Returns whether
    // the peer held it. The object is released on the call pool, never on this thread.
    bool DisconnectExport(IUnknown* identity);

private:
    struct Pending;
    struct Export {
        ComPtr<IUnknown> object; // the object's identity (its IUnknown)
        std::uint64_t refs = 0;  // references the peer holds
    };

    struct Incoming;

    // What came of reading: a whole frame (or the bytes asked for), nothing within the
    // wait, or the end of the connection's stream.
    enum class Read { Done, Nothing, Ended };

    Connection(int fd, Security::Token peer, std::string what);
    void ReadLoop();
    // `wait` is how long, in milliseconds, a frame may take to begin (-1 for ever); once
    // it has begun, the rest must follow in time. Ended cleanly when `clean`.
    Read ReadExact(std::uint8_t* p, std::size_t n, bool frameStart, int wait, bool* clean);
    // Reads one frame and handles it; only the holder of the read role. A call read is run
    // on the call pool, or, when `take` is given, comes back in it to run on this thread.
    Read ReadFrame(int wait, std::unique_ptr<Incoming>* take = nullptr);
    // Handles the frames already read from the socket whole, so that no frame waits in
    // the input when the role is given up (the reader watches only the socket).
    Read ReadBuffered();
    // Reads as the caller of `pending` until its reply comes, `deadline` passes or the
    // stream ends.
    void Lead(Pending& pending, std::chrono::steady_clock::time_point deadline);
    // A caller takes the role only when it is free; whoever gives it up sets the reader's
    // watch again, so bytes that arrive while nobody reads wake the reader.
    bool TryTakeRole();
    void GiveUpRole();
    void Watch(bool on);
    // A call to run comes back in `call`.
    void HandleFrame(const FrameHeader& header, std::vector<std::uint8_t>& body, std::unique_ptr<Incoming>* call);
    std::unique_ptr<Incoming> HandleCall(std::uint32_t call, std::vector<std::uint8_t>& body);
    void RunCall(Incoming& call);
    // Runs the call, then the peer's calls that follow it at once, read on this thread.
    void Serve(Incoming& call);
    // After a reply: reads the connection for a moment, when nobody else does, for the
    // peer's next call; null when none came.
    std::unique_ptr<Incoming> NextCall();
    void HandleRelease(std::vector<std::uint8_t>& body);
    void Reply(std::uint32_t call, HRESULT hr, const Bstr& description, const std::vector<std::uint8_t>& outs);
    bool Send(FrameKind kind, std::uint32_t call, std::vector<std::uint8_t>& frame);
    void Finish();

    const int fd_;
    const Security::Token peer_;
    const std::string what_;
    std::atomic<bool> open_{true};
    std::atomic<bool> reported_{false}; // a malformed frame is reported once
    std::atomic<bool> ended_{false};    // the stream is not to be read any more
    std::atomic<bool> reading_{false};  // the read role is held
    // The reader's watch on the socket (one-shot, set while nobody reads); -1 when none
    // could be made, and then only the reader reads.
    int watch_ = -1;
    std::mutex writeMutex_; // one frame at a time on the socket
    // What was taken from the socket and not yet used; only the holder of the read role uses it.
    std::vector<std::uint8_t> input_;
    std::size_t inputBegin_ = 0, inputEnd_ = 0;
    std::mutex finishMutex_;
    std::condition_variable finishedCv_;
    bool finished_ = false; // guarded by finishMutex_

    mutable std::mutex mutex_; // guards everything below
    std::uint32_t nextCall_ = 1;
    std::unordered_map<std::uint32_t, std::shared_ptr<Pending>> pending_;
    std::uint64_t nextExport_ = 1;
    std::unordered_map<std::uint64_t, Export> exports_;
    std::map<IUnknown*, std::uint64_t> exportIds_;
    std::unordered_set<std::uint64_t> disconnected_; // exports cut off by DisconnectExport
    std::unordered_map<std::uint64_t, RemoteObject*> imports_; // not owned: each removes itself
    std::function<void()> onClosed_;
    std::size_t running_ = 0; // calls of the peer running in this process
    std::condition_variable idle_;
};

} // namespace Platform::Ipc
