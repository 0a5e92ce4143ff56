#include "Components/MediaServer/MediaProcessor/ToneDetector.h"

#include "Components/MediaServer/MediaProcessor/MediaPacket.h"
#include "Components/MediaServer/MediaProcessor/MediaProcessor.h"

#include <cstring>

namespace {
std::uint32_t Now() { return static_cast<std::uint32_t>(CMediaProcessor::mediaTime()); }
bool Reached(std::uint32_t deadline, std::uint32_t now) { return static_cast<std::int32_t>(deadline - now) <= 0; }
} // namespace

const char* MPToneKeyName(int key)
{
    static const char* const digits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "a", "b", "c", "d", "*", "#"};
    static const char* const tones[] = {"dial", "ringback", "busy", "fastbusy", "beep", "shtutterdial"};
    if (key == -1)
        return "silence";
    if (key >= 0 && key < 16)
        return digits[key];
    if (key >= 16 && key < 22)
        return tones[key - 16];
    return "unknown";
}

int MPKeyOfEventCode(std::uint32_t code)
{
    if (code <= 9)
        return int(code);
    if (code == 10)
        return 14;
    if (code == 11)
        return 15;
    if (code <= 15)
        return int(code) - 2;
    return -1;
}

bool CNamedEventReceiver::take(std::uint32_t record, std::uint32_t start)
{
    const std::uint32_t code = record & 0xFF;
    const int key = MPKeyOfEventCode(code);
    if (key < 0)
        return false;
    const bool end = (record & 0x8000) != 0;
    const std::uint32_t duration = record >> 16;
    if (start == m_start && code == (m_record & 0xFF)) {
        if (m_record & 0x8000)
            return true; // a repeated end
        m_record = record;
        if (end)
            m_listener.onNamedEvent(key, start + duration, false);
        return true;
    }
    if ((m_record & 0x8000) == 0)
        m_listener.onNamedEvent(MPKeyOfEventCode(m_record & 0xFF), m_start + (m_record >> 16), false);
    m_record = record;
    m_start = start;
    m_listener.onNamedEvent(key, start, true);
    if (end)
        m_listener.onNamedEvent(key, start + duration, false);
    return true;
}

CMPToneDetector::CMPToneDetector() : m_sinkPart(this), m_dtmf(*this), m_named(*this), m_namedTout(Now()), m_dtmfTout(Now())
{
    m_input = &m_sinkPart;
    MP_TRACE(mpl_toneDetectorState, "CMPToneDetector::CMPToneDetector") << *this;
}

CMPToneDetector::~CMPToneDetector() { MP_TRACE(mpl_toneDetectorState, "CMPToneDetector::~CMPToneDetector") << *this; }

void CMPToneDetector::Sink::onNewPacket(CMediaPacket* packet)
{
    CMPToneDetector& d = *detector;
    MP_TRACE(mpl_packetTravel, "CMPToneDetector::onNewPacket") << d << " " << *packet;
    if (d.m_requestedMode != d.m_activeMode && d.m_state == 0)
        d.m_activeMode = d.m_requestedMode;
    if ((packet->format().kind & mk_silence) != 0 || (d.m_activeMode & 1) == 0)
        return;
    if (packet->format().kind != mk_linear_p && packet->format().kind != mk_linear_n)
        return; // not audio this detector can read
    const std::uint32_t samples = std::min(packet->format().ptime, packet->size() / 2);
    std::int16_t buffer[CMediaFormat::kDefaultPtime];
    std::uint32_t done = 0;
    while (done < samples) {
        const std::uint32_t n = std::min<std::uint32_t>(samples - done, CMediaFormat::kDefaultPtime);
        std::memcpy(buffer, packet->data() + 2 * done, 2 * n);
        d.m_dtmf.feed(buffer, n, std::uint64_t(packet->timestamp()) + done);
        done += n;
    }
}

void CMPToneDetector::Sink::onNewPacketOOB(CMediaPacket* packet)
{
    CMPToneDetector& d = *detector;
    MP_TRACE(mpl_packetTravel, "CMPToneDetector::onNewPacketOOB") << d << " " << *packet;
    if ((d.m_activeMode & 2) == 0 || packet->format().kind != mk_tevent || packet->size() < 4)
        return;
    std::uint32_t record;
    std::memcpy(&record, packet->data(), 4);
    if (!d.m_named.take(record, packet->timestamp() - (record >> 16))) {
        MP_TRACE(mpl_packetTravel, "CMPToneDetector::onNewPacketOOB") << d << " " << mp_hex << record << mp_dec << " dropped";
    }
}

void CMPToneDetector::report(int key, bool start)
{
    if ((m_syncFlags & kShutdownBit) != 0 || key < 0)
        return;
    MP_TRACE(mpl_profilerUseCase0, "CMPToneDetector::sendEvent")
        << *this << " hear " << (start ? "start" : "stop") << " dtmf " << MPDigitChar(key);
    sendEvent((start ? DTMF_START : DTMF_FINISH) | (std::uint32_t(std::uint8_t(MPDigitChar(key))) << 24));
}

void CMPToneDetector::checkTouts(std::uint32_t now)
{
    if (Reached(m_namedTout, now)) {
        if (m_state == 2) {
            report(m_current, false);
            m_state = 0;
        }
        m_namedTout = now;
    }
    if (Reached(m_dtmfTout, now)) {
        if (m_state == 1) {
            report(m_current, false);
            m_state = 0;
        }
        m_dtmfTout = now;
    }
    MP_TRACE(mpl_toneDetector, "CMPToneDetector::checkTouts")
        << *this << " state:" << std::int32_t(m_state) << " namedTout:" << m_namedTout << " dtmfTout:" << m_dtmfTout;
}

void CMPToneDetector::digit(int key, std::uint64_t, bool start)
{
    MP_ASSERT(key < 16, "FAILURE: ASSERT(event < 16) at .\\ToneDetector:", 0);
    const std::uint32_t now = Now();
    checkTouts(now);
    MP_TRACE(mpl_toneDetector, "CMPToneDetector::onDTMFEvent")
        << *this << " ADTMF " << MPToneKeyName(key) << (start ? " start" : " end") << " state:" << std::int32_t(m_state)
        << " namedTout:" << m_namedTout << " dtmfTout:" << m_dtmfTout;
    if (!Reached(m_dtmfTout, now)) {
        MP_TRACE(mpl_toneDetector, "CMPToneDetector::onDTMFEvent") << *this << " ADTMF dropped (tout:" << m_dtmfTout;
        return;
    }
    if (start ? m_state == 2 : m_state != 2) {
        MP_TRACE(mpl_toneDetector, "CMPToneDetector::onDTMFEvent") << *this << " ADTMF dropped (state:" << std::int32_t(m_state);
        return;
    }
    m_current = key;
    report(key, start);
    m_state = start ? 2 : 0;
    m_namedTout = now + kHold;
}

void CMPToneDetector::onNamedEvent(int key, std::uint32_t, bool start)
{
    const std::uint32_t now = Now();
    checkTouts(now);
    MP_TRACE(mpl_toneDetector, "CMPToneDetector::onNamedEvent")
        << *this << " EDTMF " << MPToneKeyName(key) << (start ? " start" : " end") << " state:" << std::int32_t(m_state)
        << " namedTout:" << m_namedTout << " dtmfTout:" << m_dtmfTout;
    if (!Reached(m_namedTout, now)) {
        MP_TRACE(mpl_toneDetector, "CMPToneDetector::onNamedEvent") << *this << " EDTMF dropped (tout:" << m_namedTout;
        return;
    }
    if (start ? m_state == 1 : m_state != 1) {
        MP_TRACE(mpl_toneDetector, "CMPToneDetector::onNamedEvent") << *this << " EDTMF dropped (state:" << std::int32_t(m_state);
        return;
    }
    m_current = key;
    report(key, start);
    m_state = start ? 1 : 0;
    m_dtmfTout = now + kHold;
}
