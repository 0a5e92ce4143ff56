/*
 * Plays and records linear audio over one pipe shared by all streams, in messages that start with
 * an id, a length and a sequence number. The recorder gathers samples into blocks and writes each
 * full one, with a zero length as the end mark. The player sends numbered requests and posts a
 * read for each; the shared inlet routes whatever arrives by id into one of that player's two
 * slots, and scheduled passes take frames from them. A reference is taken before each operation is
 * posted. The stream ids and the filling of slots are guarded by streamsLock.
 */
#include "Components/MediaServer/MediaProcessor/StreamNodes.h"

#include <unistd.h>

#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr std::size_t kHeader = utils::rp_stream_header::size;

// The pipe's descriptor, or -1 while none is attached.
std::atomic<int> pipeFd{-1};

// Stream identifiers: a 32-bit counter that skips 0 and identifiers still live; the players
// among them, for routing answers. Answers are stored under the lock, so a player being
// destroyed on another thread is either found whole or not at all.
std::mutex streamsLock;
std::uint32_t lastId = 0;
std::unordered_set<std::uint32_t> liveIds;
std::unordered_map<std::uint32_t, CMPStreamPlayer*> livePlayers;

// Recorders pass null: their id is reserved, but no answer can be routed to it.
std::uint32_t NewStreamId(CMPStreamPlayer* player)
{
    std::lock_guard<std::mutex> g(streamsLock);
    // After 0xFFFFFFFF the counter wraps to 0, which is skipped, and goes on at 1 unless a stream
    // from the first round still holds that id.
    do {
        ++lastId;
    } while (lastId == 0 || liveIds.count(lastId) != 0);
    liveIds.insert(lastId);
    if (player != nullptr)
        livePlayers[lastId] = player;
    return lastId;
}

void FreeStreamId(std::uint32_t id)
{
    std::lock_guard<std::mutex> g(streamsLock);
    liveIds.erase(id);
    livePlayers.erase(id);
}

// Puts an errno value into the low 16 bits of a Win32-style failure code: 9 becomes 0x80070009,
// and 0 stays 0 for success.
std::int32_t HresultOf(int error) { return error == 0 ? 0 : std::int32_t(0x80070000u | (std::uint32_t(error) & 0xFFFF)); }

// A process-wide free list of blocks of one kind; what is left is freed at exit.
template <class T>
class Pool {
public:
    ~Pool()
    {
        T* item = nullptr;
        while (m_free.dequeue(item))
            Free(item);
    }
    // A recycled item comes back as it was given, not constructed anew, so the user must set every
    // field it relies on. Null means that the heap is exhausted.
    T* Take()
    {
        T* item = nullptr;
        if (m_free.dequeue(item))
            return item;
        void* block = lf_malloc(sizeof(T));
        return block == nullptr ? nullptr : new (block) T();
    }
    void Give(T* item)
    {
        // When the queue cannot take the item, it is freed rather than lost.
        if (!m_free.enqueue(item))
            Free(item);
    }
    static void Free(T* item)
    {
        // The counterpart of Take: the item was built by placement new in an lf_malloc block, so
        // plain delete would not fit.
        item->~T();
        lf_free(item);
    }

private:
    CLockFreeQueue<T*> m_free;
};

} // namespace

// One write of the recorder. The header and samples lie together so that a single write sends
// both; io must stay the first member, as the completion finds the block through it.
struct CMPStreamRecorder::Block {
    MPIoRecord io{};
    std::uint8_t bytes[kHeader + 2 * kBlockSamples];
    std::int16_t* samples() { return reinterpret_cast<std::int16_t*>(bytes + kHeader); }
};

// One read from the pipe, with room for a header and a full request's audio. A sample count of 0
// marks the end of the stream.
struct CMPStreamPlayer::Answer {
    MPIoRecord io{};
    CMPStreamPlayer* queue = nullptr; // the player that posted the read
    std::uint32_t samples = 0;
    std::uint8_t bytes[kHeader + kRequestBytes];
    const std::int16_t* data() const { return reinterpret_cast<const std::int16_t*>(bytes + kHeader); }
};

namespace {
Pool<CMPStreamRecorder::Block>& Blocks()
{
    static Pool<CMPStreamRecorder::Block> pool;
    return pool;
}
Pool<CMPStreamPlayer::Answer>& Answers()
{
    static Pool<CMPStreamPlayer::Answer> pool;
    return pool;
}
} // namespace

// ---------------------------------------------------------------------------------------
// The media pipe.

int MPMediaPipe::attach(int fd)
{
    Platform::Sync::IoPort* port = CMediaProcessor::instance().ioPort();
    if (port == nullptr)
        return EBADF;
    const int rc = port->Associate(fd);
    // The descriptor is published only once the port knows it, so no stream can post on it
    // earlier.
    if (rc == 0)
        pipeFd.store(fd);
    return rc;
}

void MPMediaPipe::detach()
{
    // The exchange lets just one caller see the descriptor, so it is closed once even if two
    // detach together.
    const int fd = pipeFd.exchange(-1);
    if (fd < 0)
        return;
    if (Platform::Sync::IoPort* port = CMediaProcessor::instance().ioPort())
        port->Close(fd);
    else
        ::close(fd);
}

int MPMediaPipe::fd() { return pipeFd.load(); }

// Takes no reference itself. Callers add theirs beforehand and drop it again on a non-zero result,
// since then no completion will do so. The record and data must stay in place until the write
// completes.
std::int32_t RpStreamSend(MPIoRecord* record, const void* data, std::uint32_t length)
{
    Platform::Sync::IoPort* port = CMediaProcessor::instance().ioPort();
    if (port == nullptr || MPMediaPipe::fd() < 0)
        return HresultOf(EBADF);
    return HresultOf(port->PostWrite(MPMediaPipe::fd(), &record->operation, data, length));
}

std::int32_t RpStreamRecv(MPIoRecord* record, void* data, std::uint32_t length)
{
    Platform::Sync::IoPort* port = CMediaProcessor::instance().ioPort();
    if (port == nullptr || MPMediaPipe::fd() < 0)
        return HresultOf(EBADF);
    return HresultOf(port->PostRead(MPMediaPipe::fd(), &record->operation, data, length));
}

// ---------------------------------------------------------------------------------------
// The recorder.

CMPStreamRecorder::CMPStreamRecorder() : m_sinkPart(this), m_target(this), m_id(NewStreamId(nullptr))
{
    m_input = &m_sinkPart;
    MP_TRACE(mpl_streamRecorderState, "CMPStreamRecorder::CMPStreamRecorder") << *this << " id:" << m_id;
    m_block = Blocks().Take();
    // Without a first block the recorder still exists, but write drops every packet; a stop can
    // still end it in the usual way.
    if (m_block == nullptr)
        m_state = st_failed;
    // Scheduled from the start, so silence is recorded until a source is connected.
    CMediaProcessor::schedule(this);
}

CMPStreamRecorder::~CMPStreamRecorder()
{
    MP_TRACE(mpl_streamRecorderState, "CMPStreamRecorder::~CMPStreamRecorder") << *this;
    if (m_block != nullptr)
        Blocks().Give(m_block);
    FreeStreamId(m_id);
}

// Active is only the starting state and is never entered again. Failure can follow only from
// active, while stopped may follow from either. Entering the current state again is a fault, which
// is why callers test for st_failed first.
void CMPStreamRecorder::setState(State state)
{
    MP_ASSERT(state != st_active, "FAILURE: ASSERT(0) at .\\StreamRecorder:", 0);
    MP_ASSERT(m_state != state, "FAILURE: ASSERT(m_state != state) at .\\StreamRecorder:", 0);
    if (state == st_failed)
        MP_ASSERT(m_state == st_active, "FAILURE: ASSERT(stateIs(oldState, st_active)) at .\\StreamRecorder:", 0);
    MP_TRACE(mpl_streamRecorderState, "CMPStreamRecorder::setState") << *this << " " << std::uint32_t(m_state) << "->" << std::uint32_t(state);
    m_state = state;
}

// On success the block belongs to the write and the caller must forget it; on failure it remains
// the caller's. The length counts bytes: 160 samples give 320, and 0 samples make the end mark.
std::int32_t CMPStreamRecorder::sendBuffer(Block* block, std::uint32_t samples)
{
    utils::rp_stream_header header;
    header.id = m_id;
    header.length = std::uint16_t(2 * samples);
    header.seq = m_counter++;
    utils::write_rp_stream_header(header, block->bytes);
    block->io.target = &m_target;
    m_target.AddRef();
    const std::int32_t hr = RpStreamSend(&block->io, block->bytes, std::uint32_t(kHeader + 2 * samples));
    if (hr != 0) {
        m_target.Release();
        CLogMessage("CMPStreamRecorder::sendBuffer") << "ERROR. " << "RpStreamSend hr:" << mp_hex << std::uint32_t(hr) << mp_dec;
    }
    return hr;
}

long CMPStreamRecorder::Target::ProcessIO(Platform::Sync::IoOperation* operation, std::uint32_t bytes, bool success)
{
    // Since io is the block's first member, the operation's offset within the I/O record is also
    // its offset within the block.
    auto* block = reinterpret_cast<Block*>(reinterpret_cast<char*>(operation) - offsetof(MPIoRecord, operation));
    // A block whose write failed goes back to the pool as well: its audio is lost either way.
    Blocks().Give(block);
    if (!success)
        return 1;
    MP_TRACE(mpl_streamRecorderData, "CMPStreamRecorder::ProcessIO") << *recorder << " bytes:" << bytes;
    return 0;
}

// Appends one packet of ptime samples to the current block. A payload that is too short is filled
// up with zeros, so the recording keeps its length in time: 160 samples announced with 200 bytes
// present gives 100 samples and 60 zeros.
void CMPStreamRecorder::write(CMediaPacket* packet)
{
    const bool silence = (packet->format().kind & mk_silence) != 0;
    const std::uint32_t total = packet->format().ptime;
    const std::uint32_t available = silence ? total : std::min(total, packet->size() / 2);
    std::uint32_t done = 0;
    if (m_state == st_failed) {
        // Retry the full block first; without a block the packet is lost.
        if (m_block == nullptr)
            return;
        // The block whose write failed is still here and full. Until it can be sent, new packets
        // are dropped whole; afterwards filling goes on although the state stays st_failed.
        if (m_fill == kBlockSamples) {
            if (sendBuffer(m_block, m_fill) != 0)
                return;
            m_fill = 0;
            m_block = Blocks().Take();
            if (m_block == nullptr)
                return;
        }
    }
    while (done < total) {
        // A full block is sent only when more samples need room. One filled exactly by this packet
        // waits for the next packet or for the stop.
        if (m_fill == kBlockSamples) {
            if (sendBuffer(m_block, m_fill) != 0) {
                if (m_state != st_failed)
                    setState(st_failed);
                return;
            }
            m_fill = 0;
            m_block = Blocks().Take();
            if (m_block == nullptr) {
                if (m_state != st_failed)
                    setState(st_failed);
                return;
            }
        }
        // The packet may straddle blocks: with 100 samples left to write and room for 40, 40 go
        // here and 60 into the next block.
        const std::uint32_t n = std::min(total - done, kBlockSamples - m_fill);
        std::int16_t* to = m_block->samples() + m_fill;
        if (silence || done >= available) {
            std::memset(to, 0, 2 * n);
        } else {
            // This part may contain the end of the payload: copy what exists, then clear the rest.
            const std::uint32_t copy = std::min(n, available - done);
            std::memcpy(to, packet->data() + 2 * done, 2 * copy);
            std::memset(to + copy, 0, 2 * (n - copy));
        }
        m_fill += n;
        done += n;
    }
}

void CMPStreamRecorder::Sink::onNewPacket(CMediaPacket* packet)
{
    MP_TRACE(mpl_packetTravel, "CMPStreamRecorder::onNewPacket") << *recorder << " " << *packet;
    if (recorder->m_state != st_stopped)
        recorder->write(packet);
}

// Out-of-band packets, such as telephone events, are traced but leave nothing in the recording.
void CMPStreamRecorder::Sink::onNewPacketOOB(CMediaPacket* packet)
{
    MP_TRACE(mpl_packetTravel, "CMPStreamRecorder::onNewPacketOOB") << *recorder << " " << *packet << " OOB";
}

void CMPStreamRecorder::Sink::detached()
{
    // Lets silence take over in the pass that lost the source. It comes before the release, which
    // may be the recorder's last.
    CMediaProcessor::scheduleInCurrentPass(recorder);
    recorder->Release();
}

void CMPStreamRecorder::onSchedule()
{
    if (!CMediaProcessor::instance().tickSource().stampTest(m_stamp))
        return;
    // While a source is connected its packets drive the recording, so the node does not reschedule
    // itself; detached starts this cycle again.
    if (m_sinkPart.source() != nullptr || m_state == st_stopped)
        return;
    MP_TRACE(mpl_packetTravel, "CMPStreamRecorder::onSchedule") << *this << " Silence pushed";
    CMediaProcessor::schedule(this);
    write(&CMediaPacket::silence());
}

void CMPStreamRecorder::onReconfig()
{
    const std::uint32_t changed = m_asyncFlags.load() ^ m_syncFlags;
    // Stop and shutdown end the recording alike. The state test lets a later request pass without
    // a second end mark or event.
    if (changed != 0 && m_state != st_stopped) {
        setState(st_stopped);
        if (m_block != nullptr && m_fill > 0) {
            if (sendBuffer(m_block, m_fill) != 0)
                Blocks().Give(m_block);
            // The block is gone on both paths, with the write or back in the pool, so the
            // destructor must not give it back again.
            m_block = nullptr;
            m_fill = 0;
        }
        // A block that was taken but never filled serves for the end mark; otherwise one comes
        // from the pool.
        Block* end = m_block != nullptr ? m_block : Blocks().Take();
        m_block = nullptr;
        if (end == nullptr) {
            // The other end learns that the recording is over only from the end mark, so failing
            // to get memory for it is fatal.
            CLogMessage failure("CMPStreamRecorder::onReconfig");
            failure << "FAILURE. " << "Not enough memory";
            failure.fatal();
        }
        if (sendBuffer(end, 0) != 0)
            Blocks().Give(end);
        sendEvent(RESOURCE_SHUTDOWN);
    }
    m_syncFlags = m_asyncFlags.load();
}

// ---------------------------------------------------------------------------------------
// The player.

class Inlet : public CIoTarget {
public:
    long ProcessIO(Platform::Sync::IoOperation* operation, std::uint32_t bytes, bool success) override;
    // The reads hold references on their players, not on the inlet.
    long AddRef() override { return 1; }
    long Release() override { return 1; }
    const char* name() const override { return "inl"; }
};

// One target serves the reads of all players, because an answer on the shared pipe may complete a
// read that another player posted.
CIoTarget& CMPStreamPlayer::inlet()
{
    static Inlet inlet;
    return inlet;
}

long Inlet::ProcessIO(Platform::Sync::IoOperation* operation, std::uint32_t bytes, bool success)
{
    using Answer = CMPStreamPlayer::Answer;
    // Goes back in two steps, from the operation to the I/O record and from there to the answer.
    auto* answer = reinterpret_cast<Answer*>(reinterpret_cast<char*>(operation) - offsetof(Answer, io) -
                                             offsetof(MPIoRecord, operation));
    // The player that posted this read, not necessarily the one the answer is for. It is read now
    // because the answer may soon be in the pool or in a slot, where another thread can reuse it.
    CMPStreamPlayer* reader = answer->queue;
    utils::rp_stream_header header;
    if (!success || !utils::read_rp_stream_header(answer->bytes, bytes, header)) {
        Answers().Give(answer);
        reader->Release();
        return success ? 0 : 1;
    }
    std::uint32_t length = header.length;
    // An odd last byte is half a sample and is left out: 321 bytes count as 320.
    const std::uint32_t received = (bytes - std::uint32_t(kHeader)) & ~1u;
    if (received != length) {
        CLogMessage("CMPStreamInputQueue::_inlet::ProcessIO")
            << "ERROR. " << "Actual and header values of rp-stream message length are not equal.";
        // The smaller length wins, so samples never cover bytes that did not arrive.
        length = std::min(received, length);
    }
    answer->samples = length / 2;
    bool stored = false, repeated = false;
    {
        // A player's destructor needs this lock to remove its id, so a player found here cannot go
        // away before the answer is in its slot.
        std::lock_guard<std::mutex> g(streamsLock);
        auto it = livePlayers.find(header.id);
        if (it != livePlayers.end()) {
            CMPStreamPlayer* player = it->second;
            // The answer carries its request's number, whose parity picks the slot: 5 goes to slot
            // 1, 6 to slot 0.
            const unsigned slot = header.seq & 1;
            // The frame comes from the other end of the pipe: one for a slot still full (a
            // repeated or early seq) is that end's fault and is dropped, not the process's end.
            if (player->m_slots[slot] == nullptr) {
                player->m_slots[slot] = answer;
                stored = true;
            } else {
                repeated = true;
            }
        }
    }
    if (repeated) {
        CLogMessage("CMPStreamInputQueue::_inlet::ProcessIO")
            << "ERROR. " << "rp-stream message seq:" << std::uint32_t(header.seq) << " for a buffer not yet played; dropped.";
        Answers().Give(answer);
    } else if (!stored) {
        MP_TRACE(mpl_streamPlayerData, "CMPStreamInputQueue::_inlet::ProcessIO") << "answer for no live stream " << header.id;
        Answers().Give(answer);
    }
    // Must stay outside the lock: if this is the last reference, the player's destructor takes
    // streamsLock itself and would deadlock.
    reader->Release();
    return 0;
}

CMPStreamPlayer::CMPStreamPlayer() : m_sourcePart(this), m_target(this), m_id(NewStreamId(this))
{
    m_output = &m_sourcePart;
    // The targets are set once, as these records are members used again for each request.
    for (Request* r : {&m_request[0], &m_request[1], &m_eos})
        r->io.target = &m_target;
    MP_TRACE(mpl_streamPlayerState, "CMPStreamPlayer::CMPStreamPlayer") << *this << " id:" << m_id;
}

CMPStreamPlayer::~CMPStreamPlayer()
{
    // The id goes first: once it is removed, no answer can reach the slots being emptied below.
    FreeStreamId(m_id);
    for (Answer*& a : m_slots)
        if (a != nullptr) {
            Answers().Give(a);
            a = nullptr;
        }
    MP_TRACE(mpl_streamPlayerState, "CMPStreamPlayer::~CMPStreamPlayer") << *this;
}

// Idle is never entered again, active is reached only from idle, and a stopped queue cannot fail
// any more.
void CMPStreamPlayer::setQueueState(QueueState state)
{
    MP_ASSERT(state != if_idle && state != m_queueState, "FAILURE: ASSERT(m_state != state) at .\\StreamPlayer:", 0);
    if (state == if_active)
        MP_ASSERT(m_queueState == if_idle, "FAILURE: ASSERT(stateIs(oldState, if_idle)) at .\\StreamPlayer:", 0);
    if (state == if_failed)
        MP_ASSERT(m_queueState != if_stopped, "FAILURE: ASSERT(!stateIs(oldState, if_stopped)) at .\\StreamPlayer:", 0);
    m_queueState = state;
}

void CMPStreamPlayer::stop()
{
    MP_TRACE(mpl_streamPlayerState, "CMPStreamPlayer::stop") << *this << " stop";
    if (requestStop())
        reconfigure();
}

void CMPStreamPlayer::Source::sinkAdded(CMediaSink*)
{
    // Called before the sink is in the list, so only the first one passes. All sinks together hold
    // one reference, which sinkRemoved drops when the list is empty again.
    if (!empty())
        return;
    player->AddRef();
    // The stream is opened once, by the first sink ever connected; a later one finds the queue in
    // whatever state it reached. Two requests go out at the start, one for each slot.
    if (player->m_queueState == if_idle) {
        player->setQueueState(if_active);
        if (!player->initializeRecv() || !player->initializeRecv())
            player->setQueueState(if_failed);
    }
    CMediaProcessor::schedule(player);
}

void CMPStreamPlayer::Source::sinkRemoved(CMediaSink*)
{
    if (empty())
        player->Release();
}

bool CMPStreamPlayer::initializeRecv()
{
    // A failed queue requests nothing more, and returning true keeps the caller from reporting the
    // failure twice.
    if (m_queueState == if_failed)
        return true;
    Request& request = m_request[m_requests & 1];
    utils::rp_stream_header header;
    header.id = m_id;
    header.length = std::uint16_t(kRequestBytes);
    // Requests and slots alternate in step: request 0 uses record 0 and its answer slot 0, request
    // 1 the others, request 2 the first ones again.
    header.seq = m_requests++;
    utils::write_rp_stream_header(header, request.header);
    m_target.AddRef();
    std::int32_t hr = RpStreamSend(&request.io, request.header, kHeader);
    if (hr != 0) {
        m_target.Release();
        CLogMessage("CMPStreamInputQueue::initializeRecv") << "FAILURE. " << "RpStreamSend hres:" << mp_hex << std::uint32_t(hr) << mp_dec;
        return false;
    }
    Answer* answer = Answers().Take();
    if (answer == nullptr) {
        CLogMessage("CMPStreamInputQueue::initializeRecv") << "FAILURE. " << "Not enough memory";
        return false;
    }
    answer->queue = this;
    answer->io.target = &inlet();
    // The inlet does not count references, so the read holds the player itself; Inlet::ProcessIO
    // drops this one.
    AddRef();
    hr = RpStreamRecv(&answer->io, answer->bytes, std::uint32_t(sizeof answer->bytes));
    if (hr != 0) {
        Release();
        Answers().Give(answer);
        CLogMessage("CMPStreamInputQueue::initializeRecv") << "FAILURE. " << "RpStreamSend hres:" << mp_hex << std::uint32_t(hr) << mp_dec;
        return false;
    }
    // Counts the requests whose answers are not used up yet, whether they have arrived or not;
    // take lowers it again.
    ++m_outstanding;
    return true;
}

// Fills one frame from the answers in order of their numbers. The packet is always set, to shared
// silence when there is no audio at all. An end-of-stream answer is left in its slot, so the
// result stays take_eos while the queue is active.
CMPStreamPlayer::Take CMPStreamPlayer::take(CRefPtr<CMediaPacket>& packet)
{
    if (m_queueState != if_active) {
        packet = CRefPtr<CMediaPacket>(&CMediaPacket::silence());
        return take_underflow;
    }
    Answer* answer;
    {
        std::lock_guard<std::mutex> g(streamsLock);
        answer = m_slots[m_consume & 1];
    }
    if (answer == nullptr || answer->samples == 0) {
        packet = CRefPtr<CMediaPacket>(&CMediaPacket::silence());
        return answer == nullptr ? take_underflow : take_eos;
    }
    packet = CRefPtr<CMediaPacket>(CMediaPacket::create({mk_linear_p, CMediaFormat::kDefaultPtime}));
    if (!packet) {
        CLogMessage failure("CMPStreamPlayer::take");
        failure << "FAILURE. " << "Not enough memory";
        failure.fatal();
    }
    auto* to = reinterpret_cast<std::int16_t*>(packet->data());
    std::uint32_t filled = 0;
    // A failed request is remembered, not acted on at once, so that the audio already received
    // still completes this frame.
    bool failed = false;
    while (filled < CMediaFormat::kDefaultPtime) {
        {
            std::lock_guard<std::mutex> g(streamsLock);
            answer = m_slots[m_consume & 1];
        }
        // The frame ran dry part way: zeros fill the rest. If the cause was the end of the stream,
        // this call still reports an underflow and the next one reports the end.
        if (answer == nullptr || answer->samples == 0) {
            std::memset(to + filled, 0, 2 * (CMediaFormat::kDefaultPtime - filled));
            if (failed)
                setQueueState(if_failed);
            return take_underflow;
        }
        // An answer may span frames, or a frame several answers: with 60 of 100 samples used and
        // more than 40 wanted, n is 40.
        const std::uint32_t n = std::min(CMediaFormat::kDefaultPtime - filled, answer->samples - m_consumed);
        std::memcpy(to + filled, answer->data() + m_consumed, 2 * n);
        filled += n;
        m_consumed += n;
        if (m_consumed == answer->samples) {
            {
                std::lock_guard<std::mutex> g(streamsLock);
                // Emptied before the next request goes out, because its answer lands in this same
                // slot: after answer 0 is used, request 2 follows while 1 is still waiting.
                m_slots[m_consume & 1] = nullptr;
            }
            Answers().Give(answer);
            m_consumed = 0;
            ++m_consume;
            --m_outstanding;
            if (!initializeRecv())
                failed = true;
        }
    }
    if (failed)
        setQueueState(if_failed);
    return take_normal;
}

// Tells the other end, by a request of length 0, that the stream is over. It uses a record of its
// own, as both normal ones may still be in a write. The stopped state keeps it to one message.
void CMPStreamPlayer::closeQueue()
{
    if (m_queueState == if_stopped)
        return;
    utils::rp_stream_header header;
    header.id = m_id;
    header.length = 0;
    header.seq = m_requests++;
    utils::write_rp_stream_header(header, m_eos.header);
    m_target.AddRef();
    const std::int32_t hr = RpStreamSend(&m_eos.io, m_eos.header, kHeader);
    if (hr != 0) {
        m_target.Release();
        CLogMessage failure("CMPStreamInputQueue::finalizeStream");
        failure << "FAILURE. " << "RpStreamSend finalizeStream hres:" << mp_hex << std::uint32_t(hr) << mp_dec;
        failure.fatal();
    }
    m_queueState = if_stopped;
}

void CMPStreamPlayer::onEvent(std::uint32_t event)
{
    // Completed is final, so an end followed by a stop closes the queue once. The range test also
    // protects the name table below, whose order is that of the event codes.
    if (m_state == ps_completed || event > evt_stop)
        return;
    static const char* const names[] = {"evt_prefetched", "evt_underflow", "evt_eos", "evt_stop"};
    MP_TRACE(mpl_streamPlayerState, "CMPStreamPlayer::onEvent") << *this << " " << names[event];
    switch (event) {
    case evt_prefetched:
        if (m_state == ps_prefetch)
            m_state = ps_active;
        break;
    case evt_underflow:
        if (m_state == ps_active)
            m_state = ps_prefetch;
        break;
    // The end of the stream and a stop have the same effect.
    default:
        closeQueue();
        m_state = ps_completed;
        break;
    }
}

void CMPStreamPlayer::onSchedule()
{
    if (!CMediaProcessor::instance().tickSource().stampTest(m_stamp))
        return;
    if (m_sourcePart.empty() && m_state == ps_completed)
        return;
    // While sinks remain the node keeps running even after completion; take then supplies silence,
    // so the sinks still get a packet.
    if (!m_sourcePart.empty())
        CMediaProcessor::schedule(this);
    CRefPtr<CMediaPacket> packet;
    // Ready means that two requests are open, not that their answers are here. If the slot is
    // still empty, take reports an underflow and the state falls back to prefetch until the next
    // pass.
    const bool ready = m_queueState == if_active && m_outstanding >= 2;
    if (m_state == ps_prefetch && ready)
        onEvent(evt_prefetched);
    if (m_state == ps_prefetch && !ready) {
        packet = CRefPtr<CMediaPacket>(&CMediaPacket::silence());
    } else {
        const Take result = take(packet);
        if (result == take_eos)
            onEvent(evt_eos);
        else if (result == take_underflow)
            onEvent(evt_underflow);
    }
    MP_TRACE(mpl_packetTravel, "CMPStreamPlayer::onSchedule") << *this << " " << *packet << " inserted";
    m_sourcePart.deliver(packet.get());
}

void CMPStreamPlayer::onReconfig()
{
    const std::uint32_t changed = m_asyncFlags.load() ^ m_syncFlags;
    if (changed != 0)
        onEvent(evt_stop);
    // A plain stop ends the playing without an event; only a shutdown is reported to the host.
    if (changed & kShutdownBit)
        sendEvent(RESOURCE_SHUTDOWN);
    m_syncFlags = m_asyncFlags.load();
}
