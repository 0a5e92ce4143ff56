#pragma once
// The connections the host asked for between node outputs (sources) and inputs (sinks),
// made into attachments: a sink fed by two or more sources gets a mixer in front of it, which
// goes again when one source is left. The host posts commands to a lock-free queue; the
// worker applies them at the start of every tick pass and answers each connect and
// disconnect with a notification. Kind 2 asks a node to reconfigure.
#include "Components/MediaServer/MediaProcessor/LockFreeQueue.h"

#include <cstdint>
#include <map>
#include <set>
#include <utility>

class CNode;
class CMixer;
class CMediaSink;
class CMediaSource;
class CMediaPartHandle;

// One pair of a connect or disconnect command: the handles of a source part and a sink part.
struct MPConnectionPair {
    CMediaPartHandle* source;
    CMediaPartHandle* sink;
};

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
    // Queue a connect or disconnect of `count` pairs, answered with CONNECTION_CONNECTED or
    // CONNECTION_DISCONNECTED and the cookie; the pairs must stay valid until then. 0, or 8.
    int postConnect(const MPConnectionPair* pairs, std::uint32_t count, void* cookie);
    int postDisconnect(const MPConnectionPair* pairs, std::uint32_t count, void* cookie);
    // Applies every queued command, those posted meanwhile included; on the worker.
    int processCommand();

    // 0, or 8 when a mixer or mixer input cannot be had.
    int addConnection(CMediaSource* source, CMediaSink* sink);
    int removeConnection(CMediaSource* source, CMediaSink* sink);

    // What the topology holds for a sink: how many sources, and the mixer when two or more.
    std::int32_t sourcesOf(CMediaSink* sink) const;
    CMixer* mixerOf(CMediaSink* sink) const;

private:
    struct Connection {
        CMediaSource* source;
        CMediaSink* sink;
        mutable CMediaSink* target; // the mixer input this source feeds while the sink has a mixer
        mutable std::int32_t count;
        bool operator<(const Connection& o) const
        {
            return sink != o.sink ? std::less<CMediaSink*>()(sink, o.sink) : std::less<CMediaSource*>()(source, o.source);
        }
    };
    struct SinkEntry {
        std::int32_t count = 0;
        const Connection* connection = nullptr;
        CMixer* mixer = nullptr;
    };

    std::map<CMediaSink*, SinkEntry> m_sinks;
    std::set<Connection> m_conns;
    CLockFreeQueue<MPCommand> m_commands;
};
