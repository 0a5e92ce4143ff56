#pragma once
// The media processor's log messages. A message is recorded as a compact tagged stream
// (CEvtStream) with its time and thread id and handed to the logger's queue; the writer
// thread turns it into text. So a trace costs the real-time worker only a few stores.
//
//   MP_TRACE(mpl_mainLoop, "CMediaProcessor::mediaProcessorCore") << "LOC TIME " << t;
//
// The class is tested before anything is built. A const char* is stored as a pointer (only
// texts that live as long as the process: literals); other texts go in as std::string_view
// and are copied.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Trace classes; the bit number is the position in the settings' list of names.
enum MPLogClass : unsigned {
    mpl_filePlayerState, mpl_filePlayerData, mpl_fileRecorderState, mpl_fileRecorderData,
    mpl_toneGeneratorState, mpl_toneDetectorState, mpl_streamPlayerState, mpl_streamPlayerData,
    mpl_streamRecorderState, mpl_streamRecorderData, mpl_rtpBridgeState, mpl_mixerState,
    mpl_codecState, mpl_unclassified, mpl_mainLoop, mpl_mainLoopScheduling, mpl_topology,
    mpl_notification, mpl_packetTravel, mpl_outOfBand, mpl_jitter, mpl_jitterTEvent, mpl_rtpPcktIn,
    mpl_rtpPcktOut, mpl_profilerUseCase0, mpl_card, mpl_dtmfDetector, mpl_toneDetector,
    mpl_classCount
};

// Whether a trace class is on now.
bool MPLogOn(MPLogClass c);

struct MPHex {};
struct MPDec {};
struct MPWidth {
    std::uint32_t width;
};
inline constexpr MPHex mp_hex{};
inline constexpr MPDec mp_dec{};
inline MPWidth mp_width(std::uint32_t w) { return {w}; }

// A node as traces show it: its name, "_" and its id in hexadecimal.
struct MPNodeRef {
    std::uint32_t id;
    const char* name;
};

class CEvtStream {
public:
    enum Tag : std::uint8_t {
        t_char, t_uchar, t_i16, t_u16, t_i32, t_u32, t_i64, t_u64, t_string, t_static, t_hex, t_dec, t_width,
        t_float, t_double, t_node,
        last_tagged_type_idx
    };

    CEvtStream();
    ~CEvtStream();
    CEvtStream(const CEvtStream&) = delete;
    CEvtStream& operator=(const CEvtStream&) = delete;

    // Appends bytes as they are (a value's tag and operand, or several).
    void appendRaw(const void* bytes, std::size_t n);

    CEvtStream& operator<<(char c) { return put(t_char, &c, 1); }
    CEvtStream& operator<<(unsigned char c) { return put(t_uchar, &c, 1); }
    CEvtStream& operator<<(std::int16_t v) { return put(t_i16, &v, 2); }
    CEvtStream& operator<<(std::uint16_t v) { return put(t_u16, &v, 2); }
    CEvtStream& operator<<(std::int32_t v) { return put(t_i32, &v, 4); }
    CEvtStream& operator<<(std::uint32_t v) { return put(t_u32, &v, 4); }
    CEvtStream& operator<<(std::int64_t v) { return put(t_i64, &v, 8); }
    CEvtStream& operator<<(std::uint64_t v) { return put(t_u64, &v, 8); }
    CEvtStream& operator<<(float v) { return put(t_float, &v, 4); }
    CEvtStream& operator<<(double v) { return put(t_double, &v, 8); }
    CEvtStream& operator<<(const char* staticText) { return put(t_static, &staticText, sizeof staticText); }
    CEvtStream& operator<<(std::string_view text);
    CEvtStream& operator<<(const std::string& text) { return *this << std::string_view(text); }
    CEvtStream& operator<<(MPHex) { return put(t_hex, nullptr, 0); }
    CEvtStream& operator<<(MPDec) { return put(t_dec, nullptr, 0); }
    CEvtStream& operator<<(MPWidth w) { return put(t_width, &w.width, 4); }
    CEvtStream& operator<<(MPNodeRef node);
    CEvtStream& operator<<(const void* pointer) { return *this << std::uint64_t(reinterpret_cast<std::uintptr_t>(pointer)); }

    // Hands the bytes over (the block, from the media server's allocator, is then the
    // caller's); the stream is empty afterwards.
    std::uint8_t* release(std::uint32_t& length);
    std::uint32_t length() const { return m_length; }

private:
    CEvtStream& put(std::uint8_t tag, const void* operand, std::size_t n);
    bool reserve(std::size_t n);

    std::uint8_t* m_data = nullptr;
    std::uint32_t m_capacity = 0;
    std::uint32_t m_length = 0;
};

// One message: its time, thread and function name, and its stream once committed.
struct CEvtRecord {
    std::uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, milliseconds = 0;
    std::uint32_t threadId = 0;
    const char* funcName = "";
    std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
};

// A message under construction, committed to the logger when it is destroyed.
class CLogMessage {
public:
    explicit CLogMessage(const char* funcName);
    ~CLogMessage();
    CLogMessage(const CLogMessage&) = delete;
    CLogMessage& operator=(const CLogMessage&) = delete;

    template <class V>
    CLogMessage& operator<<(const V& value)
    {
        m_stream << value;
        return *this;
    }
    CEvtStream& stream() { return m_stream; }

    // Commits the message, writes out everything queued and stops the process.
    [[noreturn]] void fatal();

private:
    CEvtRecord* detachRecord();

    CEvtRecord* m_record;
    CEvtStream m_stream;
};

// A loop of at most one turn rather than an if, so that the macro is safe as the body of an
// if without braces.
#define MP_TRACE(cls, func) \
    for (bool mp_trace_on = MPLogOn(cls); mp_trace_on; mp_trace_on = false) CLogMessage(func)

// "ERROR. Non critical error at <file>:" reports: the text (also the function name), the
// line, " error:", the code and ":" with the system's text for it.
void MPLogError(const char* text, std::uint32_t line, int code, std::string_view systemText);
// The same with errno's code and text.
void MPLogErrno(const char* text, std::uint32_t line, int code);
// "FAILURE: ASSERT(<expression>) at <file>:" reports: the text and the line, then a fatal stop.
[[noreturn]] void MPAssertFailed(const char* text, std::uint32_t line);

#define MP_ASSERT(expr, text, line)       \
    do {                                  \
        if (!(expr))                      \
            MPAssertFailed((text), (line)); \
    } while (0)
