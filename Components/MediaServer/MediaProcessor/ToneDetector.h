#pragma once
// The tone detector node: hears digits in band (the DTMF detector over the audio that
// reaches it) and out of band (RFC 2833 telephone events beside the audio), and merges both
// into one stream of DTMF_START and DTMF_FINISH events. Whichever way reports a digit first
// owns the digit channel; the other is ignored for one second after each accepted report.
#include "Components/MediaServer/MediaProcessor/DtmfDetector.h"
#include "Components/MediaServer/MediaProcessor/MediaPart.h"
#include "Components/MediaServer/MediaProcessor/Node.h"

#include <cstdint>

// Tone keys: 0-15 the digits of "0123456789abcd*#", then the standard tones.
enum MPToneKey : int {
    tk_silence = -1, tk_dial = 16, tk_ringback = 17, tk_busy = 18, tk_fastbusy = 19, tk_beep = 20, tk_stutterdial = 21
};
const char* MPToneKeyName(int key);
// The digit key of an RFC 2833 event code, or -1 for codes above 15.
int MPKeyOfEventCode(std::uint32_t code);
inline char MPDigitChar(int key) { return "0123456789abcd*#"[key & 15]; }

// Turns a series of telephone-event packets into starts and ends of digits.
class CNamedEventReceiver {
public:
    class Listener {
    public:
        virtual void onNamedEvent(int key, std::uint32_t time, bool start) = 0;

    protected:
        ~Listener() = default;
    };
    explicit CNamedEventReceiver(Listener& listener) : m_listener(listener) {}

    // record: event code in the low byte, end flag in bit 15, duration (samples) in the top 16
    // bits. False when the event code is not a digit's.
    bool take(std::uint32_t record, std::uint32_t start);

private:
    Listener& m_listener;
    std::uint32_t m_record = 0x8000; // event 0, ended
    std::uint32_t m_start = 0xFFFFFFFF;
};

class CMPToneDetector : public CNode, private CDtmfDetector::Listener, private CNamedEventReceiver::Listener {
public:
    static constexpr std::int32_t kHold = 8000;

    CMPToneDetector();
    ~CMPToneDetector() override;
    const char* name() const override { return "det"; }
    std::uint32_t type() const override { return mpt_toneDetector; }
    CMediaSink* sink() { return &m_sinkPart; }

private:
    class Sink : public CMediaSink {
    public:
        explicit Sink(CMPToneDetector* d) : CMediaSink(d, {mk_linear_p, 0}), detector(d) {}
        void onNewPacket(CMediaPacket* packet) override;
        void onNewPacketOOB(CMediaPacket* packet) override;
        void attached() override { detector->AddRef(); }
        void detached() override { detector->Release(); }
        CMPToneDetector* detector;
    };

    void digit(int key, std::uint64_t time, bool start) override; // in band
    void onNamedEvent(int key, std::uint32_t time, bool start) override;
    void checkTouts(std::uint32_t now);
    void report(int key, bool start);

    Sink m_sinkPart;
    std::uint32_t m_requestedMode = 3;
    std::uint32_t m_activeMode = 0;
    CDtmfDetector m_dtmf;
    CNamedEventReceiver m_named;
    int m_current = -1;
    int m_state = 0;
    std::uint32_t m_namedTout;
    std::uint32_t m_dtmfTout;
};
