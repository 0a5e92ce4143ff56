// Source line agents: music on hold, ringback, disconnection and error tones come from
// services on the special lines of the configuration (the lines these sounds come from),
// not from the engine. While at least one party needs the sound, its agent keeps one call
// offered to the special line in a call hub of its own, and the parties listen to that
// hub's switch hub. The last listener leaving ends the call; a service that keeps dropping
// the call at once is called three times and then left alone, with one report.
//
// Lock order: a call hub's lock (the hub attaches and detaches its members), then the
// agent lock, then the lock of the agent's own special-call hub, which never holds
// listeners as members. The special call pointer has a lock of its own, taken alone, so
// that a call can ask whether it is the special call from under its own call lock.
#pragma once
#include "Components/Switchboard/Engine/EngineCounters.h"
#include "Components/Switchboard/Engine/LineInternal.h"
#include "Components/Switchboard/Resources/KELvoSwitchboardResources.h"

namespace KELvo {

using Platform::ComPtr;

// The special lines served by agents, in the order of the virtual PBX's special lines.
enum class SpecialAgent : std::size_t { Music, Music2, Disconnection, Error, Ringback };
inline constexpr std::size_t kSpecialAgentCount = 5;

struct ISwitchboardSourceLineAgentInternal : Platform::IUnknown {
    static constexpr Platform::GUID iid = IID_ISwitchboardSourceLineAgentInternal;

    // Connects the party to the sound; the first listener brings the special call up.
    // A failure is raised after the counts were raised.
    virtual void Attach(IResourceGroup* group) = 0;
    // Disconnects the party; the last listener ends the special call.
    virtual void Detach(IResourceGroup* group) = 0;
    // The current special call, or null.
    virtual ComPtr<ISwitchboardCall> SpecialCall() = 0;
    // Every ending call of the engine: when it is the special call, the agent counts quick
    // drops and places a new one for the listeners, or gives up after the third.
    virtual void CallGone(ISwitchboardCall* call) = 0;
    // The agent's special line is this object (both null counts as the same).
    virtual bool ServesLine(IWorkingObjectPool* line) = 0;

protected:
    ~ISwitchboardSourceLineAgentInternal() = default;
};

// engine: the owner, not held (it releases its agents at Unload); resources: where the
// agent's switch hub comes from; counter: the listener gauge of the engine's counters block
// that this agent moves.
ComPtr<ISwitchboardSourceLineAgentInternal> CreateSourceLineAgent(CVirtualPBX* engine, IWorkingObjectPool* line,
                                                                    ISwitchboardResources* resources,
                                                                    EngineCounter counter);

} // namespace KELvo
