/*
 * Turns posted commands into wiring between sources and sinks. The post functions only queue;
 * processCommand drains the queue and calls addConnection or removeConnection for each pair. Two
 * tables must agree: m_conns holds one entry per distinct source and sink pair, and m_sinks counts
 * those entries per sink and knows its mixer. Neither table has a lock, so changes belong on the
 * worker thread that runs processCommand.
 */
#include "Components/MediaServer/MediaProcessor/MediaTopology.h"

#include "Components/MediaServer/MediaProcessor/MediaProcessor.h"
#include "Components/MediaServer/MediaProcessor/MediaPart.h"
#include "Components/MediaServer/MediaProcessor/Mixer.h"
#include "Components/MediaServer/MediaProcessor/Node.h"

namespace {
MPNodeRef RefOf(CNode* node) { return node != nullptr ? node->ref() : MPNodeRef{0, "none"}; }
} // namespace

CMediaTopology::~CMediaTopology()
{
    // Only reconfigure commands own something, the node reference taken in postReconfigure; the
    // pairs of a connect or disconnect are the poster's and are left alone.
    MPCommand command;
    while (m_commands.dequeue(command))
        if (command.kind == kReconfigure && command.target != nullptr)
            static_cast<CNode*>(command.target)->Release();
}

int CMediaTopology::postReconfigure(CNode* node)
{
    // The reference is taken before the enqueue because the worker may dequeue, run and release
    // the command before enqueue even returns here. A failed enqueue gives it back.
    node->AddRef();
    if (!m_commands.enqueue(MPCommand{1, nullptr, kReconfigure, node})) {
        node->Release();
        return 8;
    }
    return 0;
}

int CMediaTopology::postConnect(const MPConnectionPair* pairs, std::uint32_t count, void* cookie)
{
    // Only the pointer to the pairs is queued, not a copy. The const_cast just fits the void
    // pointer of MPCommand; processCommand reads the pairs as const again.
    return m_commands.enqueue(MPCommand{count, cookie, kConnect, const_cast<MPConnectionPair*>(pairs)}) ? 0 : 8;
}

int CMediaTopology::postDisconnect(const MPConnectionPair* pairs, std::uint32_t count, void* cookie)
{
    return m_commands.enqueue(MPCommand{count, cookie, kDisconnect, const_cast<MPConnectionPair*>(pairs)}) ? 0 : 8;
}

int CMediaTopology::processCommand()
{
    int result = 0;
    MPCommand command;
    // A pair that fails does not stop the pairs or commands after it; the last nonzero code is
    // what gets returned.
    while (m_commands.dequeue(command)) {
        switch (command.kind) {
        case kConnect:
        case kDisconnect: {
            const bool connect = command.kind == kConnect;
            const auto* pairs = static_cast<const MPConnectionPair*>(command.target);
            for (std::uint32_t i = 0; i < command.count; ++i) {
                CMediaSource* source = CMediaSource::fromHandle(pairs[i].source);
                CMediaSink* sink = CMediaSink::fromHandle(pairs[i].sink);
                const int r = connect ? addConnection(source, sink) : removeConnection(source, sink);
                if (r != 0)
                    result = r;
            }
            MP_TRACE(mpl_notification, "CMediaTopology::processCommand")
                << (connect ? "CONNECTION_CONNECTED " : "CONNECTION_DISCONNECTED ") << mp_hex << command.cookie << mp_dec;
            // Posted once per command, after its last pair, since the host may free the pairs as
            // soon as it hears of it.
            CMediaProcessor::postNotification({connect ? CONNECTION_CONNECTED : CONNECTION_DISCONNECTED, command.cookie});
            break;
        }
        case kReconfigure: {
            auto* node = static_cast<CNode*>(command.target);
            node->onReconfig();
            // Gives back the reference from postReconfigure; it may be the last one, so the node
            // is not touched afterwards.
            node->Release();
            break;
        }
        default:
            break;
        }
    }
    return result;
}

int CMediaTopology::addConnection(CMediaSource* source, CMediaSink* sink)
{
    MP_TRACE(mpl_topology, "CMediaTopology::addConnection")
        << "addConn " << RefOf(source->owner()) << "->" << RefOf(sink->owner());
    // The set orders by sink, then source, so target and count play no part in finding a pair.
    // Connecting the same pair twice leaves one entry with count 2, adds nothing to the sink's
    // count, and takes two disconnects to undo.
    auto [conn, inserted] = m_conns.insert(Connection{source, sink, nullptr, 1});
    if (!inserted) {
        MP_TRACE(mpl_topology, "CMediaTopology::addConnection") << "dual connection";
        ++conn->count;
        return 0;
    }
    SinkEntry& entry = m_sinks[sink];
    MP_ASSERT(entry.count != -1, "FAILURE: ASSERT(count overflow) at .\\MediaTopology:", 79);
    // The sink's count before this source decides the wiring: 0 attaches directly, 1 brings in a
    // mixer and moves the existing source behind it, 2 or more only adds an input to the mixer
    // already there.
    const std::int32_t previous = entry.count++;
    if (previous == 0) {
        // Set elements keep their address while others come and go, so this pointer holds until
        // the entry itself is erased. It is set only while the sink is fed directly.
        entry.connection = &*conn;
        MPAttach(source, sink);
        source->connect(sink);
        return 0;
    }
    CMixer* mixer = entry.mixer;
    if (previous == 1) {
        mixer = new (std::nothrow) CMixer();
        if (mixer == nullptr)
            return 8;
        entry.mixer = mixer;
        // The mixer lives while its parts are attached; this reference only carries it
        // through the rewiring.
        CRefPtr<CMixer> hold(mixer);
        CMixerSink* firstInput = mixer->newInput();
        if (firstInput == nullptr)
            return 8;
        const Connection* existing = entry.connection;
        // The existing source gets the mixer input before the sink is moved away from it, so the
        // rewiring does not leave it without a sink in between.
        existing->target = firstInput;
        MPAttach(existing->source, firstInput);
        existing->source->connect(firstInput);
        MPMove(mixer->outputSource(), sink);
        mixer->outputSource()->connect(sink);
        entry.connection = nullptr;
        CMixerSink* secondInput = mixer->newInput();
        if (secondInput == nullptr)
            return 8;
        conn->target = secondInput;
        MPAttach(source, secondInput);
        source->connect(secondInput);
        return 0;
    }
    CMixerSink* input = mixer->newInput();
    if (input == nullptr)
        return 8;
    conn->target = input;
    MPAttach(source, input);
    source->connect(input);
    return 0;
}

int CMediaTopology::removeConnection(CMediaSource* source, CMediaSink* sink)
{
    MP_TRACE(mpl_topology, "CMediaTopology::removeConnection")
        << "remConn " << RefOf(source ? source->owner() : nullptr) << "->" << RefOf(sink ? sink->owner() : nullptr);
    auto conn = m_conns.find(Connection{source, sink, nullptr, 0});
    auto entryIt = m_sinks.find(sink);
    if (conn == m_conns.end() || entryIt == m_sinks.end()) {
        // The host's requests come from the resource provider: a disconnect of what is not
        // connected is reported, not fatal.
        CLogMessage("CMediaTopology::removeConnection")
            << "ERROR. " << "remConn of an unknown connection " << RefOf(source ? source->owner() : nullptr) << "->"
            << RefOf(sink ? sink->owner() : nullptr);
        return 0;
    }
    // A pair connected more than once stays wired until its last disconnect.
    if (--conn->count > 0)
        return 0;
    SinkEntry& entry = entryIt->second;
    --entry.count;
    if (entry.count == 0) {
        MPDetach(sink);
        m_sinks.erase(entryIt);
        m_conns.erase(conn);
        return 0;
    }
    CMixer* mixer = entry.mixer;
    // Detaching inputs drops their references to the mixer; this one keeps it valid for the calls
    // below, until the function returns.
    CRefPtr<CMixer> hold(mixer);
    if (conn->target != nullptr)
        MPDetach(conn->target);
    m_conns.erase(conn);
    // With sources A, B and C, removing C leaves a count of 2 and the mixer stays; removing B then
    // leaves 1 and the mixer is taken out below.
    if (entry.count >= 2)
        return 0;
    // One source left: the mixer goes, the sink returns to what feeds the remaining input.
    CMixerSink* remaining = mixer->oldestInput();
    CMediaSource* feeder = remaining != nullptr ? remaining->source() : nullptr;
    if (feeder != nullptr) {
        // Each move takes a sink off the mixer's output, so last() returns another one each time
        // until the output is empty.
        while (CMediaSink* s = mixer->outputSource()->last()) {
            MPMove(feeder, s);
            feeder->connect(s);
        }
    } else {
        MPDetach(sink);
    }
    entry.mixer = nullptr;
    // A null source sorts before the real ones of the same sink, so lower_bound lands on the
    // sink's first connection, which is the one left.
    auto left = m_conns.lower_bound(Connection{nullptr, sink, nullptr, 0});
    MP_ASSERT(left != m_conns.end(), "FAILURE: ASSERT(m_conns.end() != cl) at .\\MediaTopology:", 153);
    MP_ASSERT(left->sink == sink, "FAILURE: ASSERT((*cl).m_sink == sink) at .\\MediaTopology:", 154);
    left->target = nullptr;
    entry.connection = &*left;
    return 0;
}

std::int32_t CMediaTopology::sourcesOf(CMediaSink* sink) const
{
    // Counts distinct sources, so a pair connected twice counts once; an unknown sink gives 0.
    auto it = m_sinks.find(sink);
    return it == m_sinks.end() ? 0 : it->second.count;
}

CMixer* CMediaTopology::mixerOf(CMediaSink* sink) const
{
    auto it = m_sinks.find(sink);
    return it == m_sinks.end() ? nullptr : it->second.mixer;
}
