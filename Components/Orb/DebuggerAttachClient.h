// The client of the outside debugging service that the delayed-free heap aid asks to attach
// a debugger to the manager and to watch freed blocks with data breakpoints. Commands go
// through named objects, one open command at a time:
//   block   "Global\{119DFEB5-C324-494A-B4BF-E87F03C81BC5}", 32 bytes: eight little-endian
//           words: command (0 free), requester's process id, result (preset E_UNEXPECTED),
//           arguments 1 to 4, out value;
//   request "Global\{1DEA0687-4A95-4864-9632-5770FE3ED0DE}" and reply
//           "Global\{65A9B2B0-CA7F-42B1-8E19-34ABA00F8487}", auto-reset events;
//   mutex   "Global\{E68E8EC7-759C-4892-A82A-FB9475DEF461}", serialising the requesters;
//   presence "Global\{34DC1A28-6E53-4A0D-BA88-D4C44DD6CACE}", one byte the service owns.
// The service answers within 30 s: result, out value, command word back to 0, reply event.
//
// The debug stop of the original freezes every other thread while it shows its text; a
// process here cannot suspend its own threads, so the text goes to standard error alone.
#pragma once
#include "Platform/Base/Hresult.h"
#include "Platform/Sync/Clock.h"
#include "Platform/Sync/KernelObjects.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

namespace KELvo::Orb {

using Platform::HRESULT;

enum DebuggerCommand : std::uint32_t {
    ADC_ATTACH = 1,
    ADC_SET_BREAKPOINT = 2,
    ADC_REMOVE_BREAKPOINT = 3,
};

inline constexpr std::uint32_t kDebuggerReplyTimeoutMs = 30000;
inline constexpr int kMaxBreakpoints = 4;
using Platform::RPC_E_TIMEOUT;

class CDebuggerAttachClient {
public:
    // Creates the debugging service; the default asks the class registry for
    // {B05DBB98-CD3C-47C2-BDC7-68F5D10DD6A2}, which the suite does not provide.
    using DebuggerFactory = std::function<HRESULT()>;

    explicit CDebuggerAttachClient(Platform::Sync::Clock& clock = Platform::Sync::SteadyClock::instance(),
                                   DebuggerFactory createDebugger = {});
    // False when a named object could not be made: every command then fails with
    // E_UNEXPECTED, and the process goes on.
    bool IsReady() const { return ready_; }

    // One command: its result, and its out value when asked for. E_UNEXPECTED while another
    // command is open; RPC_E_TIMEOUT when no reply comes within 30 s.
    HRESULT IssueCommand(std::uint32_t code, std::uint32_t a1 = 0, std::uint32_t a2 = 0, std::uint32_t a3 = 0,
                         std::uint32_t a4 = 0, std::uint32_t* out = nullptr);
    // S_OK once attached; S_FALSE when this client is attached already.
    HRESULT Attach();
    // A write (or read) breakpoint on the range; S_FALSE, id -1, when this client is not
    // attached or four are set.
    HRESULT SetBreakpoint(std::uintptr_t address, std::uint32_t size, std::int32_t* id, bool readAccess);
    // Id -1 is none: S_OK at once.
    HRESULT RemoveBreakpoint(std::int32_t id);
    int BreakpointCount() const { return breakpoints_.load(); }

private:
    void DebugStop(std::string_view text);

    Platform::Sync::Clock& clock_;
    DebuggerFactory createDebugger_;
    Platform::Sync::SharedMemory block_;
    Platform::Sync::SharedMemory presence_;
    Platform::Sync::Event request_;
    Platform::Sync::Event reply_;
    Platform::Sync::Mutex mutex_;
    bool ready_ = false;
    bool debuggerCreated_ = false;
    std::atomic<int> breakpoints_{0};
};

} // namespace KELvo::Orb
