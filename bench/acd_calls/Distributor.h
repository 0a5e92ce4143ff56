// The call distributor as acd_calls drives it, apart from the PBX: the PBX's type library
// and the distributor's remote-link library declare one category alike, so the two are never
// included in one file.
#pragma once
#include <functional>
#include <memory>
#include <string>

namespace AcdCalls {

// Makes the engine's process-wide timers on the machine's clock: they outlive the scenario's
// virtual clock. Call before the scenario is made.
void PrepareTimers();

class Distributor {
public:
    // An engine on SQLite under the state root with one queue and `agents` agents, agent i
    // with one available session at address `addressOf(i)`.
    Distributor(int agents, const std::function<std::string(int)>& addressOf);
    ~Distributor();
    Distributor(const Distributor&) = delete;
    Distributor& operator=(const Distributor&) = delete;

    class Request;
    // Opens a request in the queue and makes it available; `onStart` runs at
    // OnStartConnection (on a pool thread) with the agent session's address and returns the
    // transfer's result.
    std::shared_ptr<Request> Open(std::function<long(const std::string&)> onStart);
    // Whether OnStartConnection has run, and what it was given and answered.
    static bool Started(Request& request);
    static std::string Address(Request& request);
    static long Result(Request& request);
    // Finishes the distribution and closes the request.
    static void Close(Request& request);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace AcdCalls
