#include "Components/MediaServer/MediaProcessor/ToneGenerator.h"

#include "Components/MediaServer/MediaProcessor/MediaProcessor.h"
#include "Platform/Media/G711.h"

#include <cmath>
#include <cstring>

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr int kToneAmplitude = 3276;  // 32767 x 10^(-10/10)
constexpr int kDigitAmplitude = 8230; // 32767 x 10^(-6/10)
constexpr int kDigitPeriod = 205;
constexpr int kRowCycles[4] = {18, 20, 22, 24};
constexpr int kColumnCycles[4] = {31, 34, 38, 42};
constexpr int kKeypad[4][4] = {{1, 2, 3, 10}, {4, 5, 6, 11}, {7, 8, 9, 12}, {14, 0, 15, 13}};

std::int16_t Saturated(double a, double b)
{
    const long s = long(a) + long(b);
    return std::int16_t(s > 32767 ? 32767 : s < -32768 ? -32768 : s);
}

std::vector<std::int16_t> Period(int n, int c1, int c2, int amplitude)
{
    std::vector<std::int16_t> period(n);
    for (int i = 0; i < n; ++i)
        period[i] = Saturated(amplitude * std::cos(kTwoPi * c1 * i / n), amplitude * std::cos(kTwoPi * c2 * i / n));
    return period;
}

struct KeeperTable {
    CRefPtr<MPToneKeeper> keepers[22];
    KeeperTable()
    {
        struct Standard {
            int key;
            double f1, f2;
            std::vector<std::int16_t> cadence;
        };
        const Standard standard[] = {
            {tk_dial, 425, 425, {1600, MPToneKeeper::kRepeat}},
            {tk_ringback, 425, 425, {8 * 1000, 8 * 4000, MPToneKeeper::kRepeat}},
            {tk_busy, 425, 425, {8 * 300, 8 * 300, MPToneKeeper::kRepeat}},
            {tk_fastbusy, 425, 425, {8 * 150, 8 * 150, MPToneKeeper::kRepeat}},
            {tk_beep, 500, 750, {8 * 200, MPToneKeeper::kEnd}},
            {tk_stutterdial, 425, 425, {8 * 100, 8 * 100, MPToneKeeper::kEnd}},
        };
        for (const Standard& s : standard)
            keepers[s.key] = CRefPtr<MPToneKeeper>(
                new MPToneKeeper(MPToneKeeper::standardPeriod(s.f1, s.f2, kToneAmplitude), s.cadence));
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                keepers[kKeypad[row][column]] = CRefPtr<MPToneKeeper>(new MPToneKeeper(
                    Period(kDigitPeriod, kRowCycles[row], kColumnCycles[column], kDigitAmplitude),
                    {640, 480, MPToneKeeper::kEnd}));
    }
};

const KeeperTable& Keepers()
{
    static const KeeperTable* table = new KeeperTable(); // lives as long as the process
    return *table;
}

} // namespace

std::vector<std::int16_t> MPToneKeeper::standardPeriod(double f1, double f2, int amplitude)
{
    int best = 0, c1Best = 0, c2Best = 0;
    double bestError = 0;
    for (int n = 120; n <= 300; ++n) {
        const int c1 = int(std::floor(n * f1 / 8000 + 0.5));
        const int c2 = int(std::floor(n * f2 / 8000 + 0.5));
        const double error = std::fabs(c1 * 8000.0 / n - f1) + std::fabs(c2 * 8000.0 / n - f2);
        if (best == 0 || error < bestError) {
            best = n;
            bestError = error;
            c1Best = c1;
            c2Best = c2;
        }
    }
    return Period(best, c1Best, c2Best, amplitude);
}

bool MPToneKeeper::lookup(int key, Cursor& cursor)
{
    if (key < 0 || key > 21 || !Keepers().keepers[key])
        return false;
    cursor.keeper = Keepers().keepers[key];
    cursor.entry = 0;
    cursor.position = 0;
    return true;
}

bool MPToneKeeper::fill(Cursor& cursor, std::int16_t*& to, std::size_t count)
{
    while (count > 0) {
        if (!cursor.keeper)
            return true;
        const MPToneKeeper& k = *cursor.keeper;
        const std::int16_t entry = k.m_cadence[cursor.entry];
        if (entry == kEnd || entry == kRepeat) {
            cursor.entry = 0;
            cursor.position = 0;
            if (entry == kEnd) {
                cursor.keeper.reset();
                return true;
            }
            continue;
        }
        const std::size_t left = std::size_t(entry) - cursor.position;
        if (left == 0) {
            ++cursor.entry;
            cursor.position = 0;
            continue;
        }
        const std::size_t n = std::min(left, count);
        if (cursor.entry % 2 == 1) {
            std::memset(to, 0, n * 2);
        } else {
            // Whole runs of the period at a time.
            const std::size_t size = k.m_period.size();
            std::size_t done = 0;
            std::size_t index = cursor.position % size;
            while (done < n) {
                const std::size_t run = std::min(n - done, size - index);
                std::memcpy(to + done, k.m_period.data() + index, run * 2);
                done += run;
                index = 0;
            }
        }
        cursor.position = std::uint16_t(cursor.position + n);
        to += n;
        count -= n;
    }
    return false;
}

void MPToneKeeper::encode(const std::int16_t*& samples, std::uint8_t*& bytes, std::size_t count)
{
    Platform::Media::EncodeAlaw(samples, bytes, count);
    samples += count;
    bytes += count;
}

CMPToneGenerator::CMPToneGenerator() : m_sourcePart(this)
{
    m_output = &m_sourcePart;
    Keepers();
    MP_TRACE(mpl_toneGeneratorState, "CMPToneGenerator::CMPToneGenerator") << *this;
}

CMPToneGenerator::~CMPToneGenerator() { MP_TRACE(mpl_toneGeneratorState, "CMPToneGenerator::~CMPToneGenerator") << *this; }

bool CMPToneGenerator::push(int key)
{
    const std::uint32_t w = m_write.load(std::memory_order_relaxed);
    if (((w + 1) & 127) == (m_read.load(std::memory_order_acquire) & 127))
        return false;
    m_keys[w & 127] = std::uint8_t(key);
    m_write.store((w + 1) & 127, std::memory_order_release);
    return true;
}

bool CMPToneGenerator::generateDigits(const char* text)
{
    MP_TRACE(mpl_toneGeneratorState, "CMPToneGenerator::play") << "playDtmf(" << std::string_view(text) << ")";
    for (const char* c = text; *c != 0; ++c) {
        int key;
        if (*c >= '0' && *c <= '9')
            key = *c - '0';
        else if (*c >= 'A' && *c <= 'F')
            key = 10 + (*c - 'A');
        else if (*c >= 'a' && *c <= 'f')
            key = 10 + (*c - 'a');
        else if (*c == '*')
            key = 14;
        else if (*c == '#')
            key = 15;
        else
            return false;
        if (!push(key))
            return false;
    }
    return true;
}

bool CMPToneGenerator::generateTone(std::uint32_t type)
{
    MP_TRACE(mpl_toneGeneratorState, "CMPToneGenerator::play") << "playTone(" << type << ")";
    int key;
    switch (type & 0xFF) {
    case 1: key = tk_dial; break;
    case 2: key = tk_ringback; break;
    case 4: key = tk_busy; break;
    case 8: key = tk_fastbusy; break;
    case 16: key = tk_beep; break;
    case 64: key = tk_stutterdial; break;
    default: return false;
    }
    return push(key);
}

void CMPToneGenerator::stop()
{
    MP_TRACE(mpl_toneGeneratorState, "CMPToneGenerator::stop") << "stop()";
    m_stopRequest.store(true);
}

void CMPToneGenerator::Source::sinkAdded(CMediaSink*)
{
    if (!empty())
        return;
    generator->AddRef();
    CMediaProcessor::schedule(generator);
}

void CMPToneGenerator::Source::sinkRemoved(CMediaSink*)
{
    if (empty())
        generator->Release();
}

bool CMPToneGenerator::startNext()
{
    const std::uint32_t r = m_read.load(std::memory_order_relaxed);
    if (r == m_write.load(std::memory_order_acquire))
        return false;
    const int key = m_keys[r & 127];
    m_read.store((r + 1) & 127, std::memory_order_release);
    if (!MPToneKeeper::lookup(key, m_cursor)) {
        CLogMessage failure("CMPToneGenerator::onSchedule");
        failure << "ERROR. Internal failure at .\\ToneGenerator:" << std::uint32_t(0);
        failure.fatal();
    }
    return true;
}

void CMPToneGenerator::send(CMediaPacket* packet)
{
    MP_TRACE(mpl_packetTravel, "CMPToneGenerator::onSchedule") << *this << " " << *packet << " inserted";
    m_sourcePart.deliver(packet);
}

void CMPToneGenerator::onSchedule()
{
    CTickSource& tick = CMediaProcessor::instance().tickSource();
    if (!tick.crossed240() || !tick.stampTest(m_stamp))
        return;
    if (!m_sourcePart.empty())
        CMediaProcessor::schedule(this);
    const bool shutDown = (m_syncFlags & kShutdownBit) != 0;
    if (m_stopRequest.load()) {
        MP_TRACE(mpl_profilerUseCase0, "CMPToneGenerator::onSchedule") << *this << " stop";
        const bool busy = m_cursor.keeper || m_read.load() != m_write.load();
        if (busy && !shutDown)
            sendEvent(RESOURCE_CANCELLED);
        m_read.store(m_write.load());
        m_cursor.keeper.reset();
        m_stopRequest.store(false);
        send(&CMediaPacket::silence());
        return;
    }
    if (!m_cursor.keeper)
        startNext();
    if (!m_cursor.keeper) {
        send(&CMediaPacket::silence());
        return;
    }
    CRefPtr<CMediaPacket> packet(CMediaPacket::create({mk_linear_p, CMediaFormat::kDefaultPtime}));
    MP_ASSERT(packet.get(), "FAILURE: ASSERT(0) at .\\ToneGenerator:", 0);
    auto* to = reinterpret_cast<std::int16_t*>(packet->data());
    std::int16_t* const end = to + CMediaFormat::kDefaultPtime;
    while (to < end) {
        if (!MPToneKeeper::fill(m_cursor, to, std::size_t(end - to)))
            break;
        if (startNext())
            continue;
        if (!shutDown)
            sendEvent(RESOURCE_COMPLETED);
        std::memset(to, 0, std::size_t(end - to) * 2);
        break;
    }
    send(packet.get());
}
