#pragma once
// The node: every element of the packet graph derives from CNode. Foreign threads never
// change a node: they set a request bit in m_asyncFlags (or none) and post a reconfigure
// request; the worker calls onReconfig, acts on the bits that differ from m_syncFlags and
// copies them there. Nodes report events to the host through the processor's notification
// thread, with the cookie the host set.
#include "Components/MediaServer/MediaProcessor/EvtStream.h"
#include "Components/MediaServer/MediaProcessor/RefCnt.h"

#include <atomic>
#include <cstdint>

class CMediaSink;
class CMediaSource;

// Event codes; the two DTMF events carry the digit character in the top byte.
enum MPEventCode : std::uint32_t {
    CONNECTION_CONNECTED = 0,
    CONNECTION_DISCONNECTED = 1,
    RESOURCE_RECONFIGURED = 2,
    RESOURCE_FAILURE = 3,
    RESOURCE_COMPLETED = 4,
    RESOURCE_CANCELLED = 5,
    RESOURCE_SHUTDOWN = 6,
    DTMF_START = 7,
    DTMF_FINISH = 8,
};

// Node type numbers.
enum MPNodeType : std::uint32_t {
    mpt_rtp = 0, mpt_streamPlayer = 3, mpt_streamRecorder = 4, mpt_toneDetector = 5, mpt_toneGenerator = 6,
    mpt_jitter = 8, mpt_mixer = 9, mpt_card = 10,
};

class CNode : public RefCntClient {
public:
    static constexpr std::uint32_t kShutdownBit = 1;
    static constexpr std::uint32_t kStopBit = 2;

    CNode();

    // Asks the worker to shut the node down; it then sends RESOURCE_SHUTDOWN. A second
    // request is logged and ignored.
    virtual void Shutdown();
    virtual void onSchedule() {}
    // Called on the worker for every reconfigure request: the base sends RESOURCE_SHUTDOWN
    // for a new shutdown request and marks the requests handled.
    virtual void onReconfig();
    virtual const char* name() const = 0;
    virtual std::uint32_t type() const = 0;

    // Posts a reconfigure request (the request holds a reference until onReconfig returned).
    int reconfigure();
    // Posts {code, cookie} to the host; code's low byte must be an event of MPEventCode.
    void sendEvent(std::uint32_t code);

    std::uint32_t id() const { return m_id; }
    MPNodeRef ref() const { return {m_id, name()}; }
    std::uint32_t asyncFlags() const { return m_asyncFlags.load(); }
    std::uint32_t syncFlags() const { return m_syncFlags; }
    CMediaSink* input() const { return m_input; }
    CMediaSource* output() const { return m_output; }

    static const char* eventName(std::uint32_t code);

protected:
    // Sets a request bit; false (after logging "ERROR. " with secondText, the node and a
    // blank) when it was set already.
    bool requestFlag(std::uint32_t bit, const char* secondText);
    // For nodes that can be stopped: false when a stop was asked for already.
    bool requestStop() { return requestFlag(kStopBit, "Second 'stop' on "); }
    // The requests not yet handled, handled from now on.
    std::uint32_t takeChangedFlags();

    std::atomic<std::uint32_t> m_asyncFlags{0};
    std::uint32_t m_syncFlags = 0;
    const std::uint32_t m_id;
    CMediaSink* m_input = nullptr;
    CMediaSource* m_output = nullptr;
    std::uint8_t m_spare = 0;
};

inline CEvtStream& operator<<(CEvtStream& s, const CNode& node) { return s << node.ref(); }
