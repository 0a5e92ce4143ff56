#pragma once
// The topology's command queue: the host's requests that change the graph, applied by the
// worker at the start of every tick pass. Kind 2 asks a node to reconfigure.
#include "Components/MediaServer/MediaProcessor/LockFreeQueue.h"

#include <cstdint>

class CNode;

struct MPCommand {
    std::uint32_t count;  // pairs of kinds 0 and 1; 1 for kind 2
    void* cookie;         // the host object named in the notification; null for kind 2
    std::uint32_t kind;   // 0 connect, 1 disconnect, 2 node reconfigure
    void* target;         // the pairs, or the node (holding a reference) for kind 2
};

class CMediaTopology {
public:
    enum Kind : std::uint32_t { kConnect = 0, kDisconnect = 1, kReconfigure = 2 };

    CMediaTopology() = default;
    ~CMediaTopology(); // releases the nodes of requests never applied

    // Takes a reference to the node and queues its reconfigure request; 0, or 8 without memory.
    int postReconfigure(CNode* node);
    // Applies every queued command, those posted meanwhile included; on the worker.
    int processCommand();

private:
    CLockFreeQueue<MPCommand> m_commands;
};
