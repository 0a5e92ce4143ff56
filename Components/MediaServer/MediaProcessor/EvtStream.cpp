/*
 * Builds log messages as tagged bytes and passes them to the logger. A CLogMessage allocates a
 * record, stamps it with the time and thread id that the settings ask for, and collects values in
 * its CEvtStream. On destruction, or in fatal(), detachRecord moves the stream's block into the
 * record, which then goes to CMsgLogger. Failed allocations lose a value or the whole message but
 * raise no error for the caller.
 */
#include "Components/MediaServer/MediaProcessor/EvtStream.h"
#include "Components/MediaServer/MediaProcessor/MsgLogger.h"

#include "Components/MediaServer/Heapling/Heapling.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <new>

bool MPLogOn(MPLogClass c) { return CMsgLoggerConfig::instance().classOn(c); }

CEvtStream::CEvtStream() { reserve(0); }

CEvtStream::~CEvtStream() { lf_free(m_data); }

// Makes room for n more bytes plus one spare, doubling from 80: with 70 bytes held, n = 20 needs
// 91, so the block becomes 160. On failure the old block and its contents stay as they were.
bool CEvtStream::reserve(std::size_t n)
{
    std::size_t capacity = m_capacity == 0 ? 80 : m_capacity;
    if (m_data != nullptr && m_length + n + 1 <= m_capacity)
        return true;
    while (m_length + n + 1 > capacity)
        capacity *= 2;
    auto* bigger = static_cast<std::uint8_t*>(lf_malloc(capacity));
    if (bigger == nullptr)
        return false;
    if (m_data != nullptr)
        std::memcpy(bigger, m_data, m_length);
    lf_free(m_data);
    m_data = bigger;
    m_capacity = static_cast<std::uint32_t>(capacity);
    return true;
}

void CEvtStream::appendRaw(const void* bytes, std::size_t n)
{
    // Without memory the value is left out; the message still goes out.
    if (!reserve(n))
        return;
    std::memcpy(m_data + m_length, bytes, n);
    m_length += static_cast<std::uint32_t>(n);
}

// Tag and operand are reserved together, so a failed allocation cannot leave a tag without its
// operand, which would misalign everything read after it.
CEvtStream& CEvtStream::put(std::uint8_t tag, const void* operand, std::size_t n)
{
    if (!reserve(n + 1))
        return *this;
    m_data[m_length++] = tag;
    // Tags without an operand pass a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (n != 0)
        std::memcpy(m_data + m_length, operand, n);
    m_length += static_cast<std::uint32_t>(n);
    return *this;
}

CEvtStream& CEvtStream::operator<<(std::string_view text)
{
    // The stored length counts the closing zero: "abc" is written as the tag, the length 4, three
    // characters and a 0, nine bytes in all.
    const std::uint32_t length = static_cast<std::uint32_t>(text.size() + 1);
    if (!reserve(1 + 4 + length))
        return *this;
    m_data[m_length++] = t_string;
    std::memcpy(m_data + m_length, &length, 4);
    m_length += 4;
    std::memcpy(m_data + m_length, text.data(), text.size());
    m_data[m_length + length - 1] = 0;
    m_length += length;
    return *this;
}

CEvtStream& CEvtStream::operator<<(MPNodeRef node)
{
    std::uint8_t bytes[1 + 4 + sizeof(const char*)];
    bytes[0] = t_node;
    std::memcpy(bytes + 1, &node.id, 4);
    std::memcpy(bytes + 5, &node.name, sizeof(const char*));
    appendRaw(bytes, sizeof bytes);
    return *this;
}

// With capacity back at 0, a later append starts a fresh block rather than writing into the one
// given away.
std::uint8_t* CEvtStream::release(std::uint32_t& length)
{
    length = m_length;
    std::uint8_t* data = m_data;
    m_data = nullptr;
    m_capacity = 0;
    m_length = 0;
    return data;
}

CLogMessage::CLogMessage(const char* funcName) : m_record(static_cast<CEvtRecord*>(lf_malloc(sizeof(CEvtRecord))))
{
    // Without a record the message can still be streamed into; its bytes are freed with the stream
    // and nothing is committed.
    if (m_record == nullptr)
        return;
    new (m_record) CEvtRecord{};
    m_record->funcName = funcName != nullptr ? funcName : "";
    const std::uint32_t flags = CMsgLoggerConfig::instance().prefixFlags();
    if (flags & (mpf_date | mpf_time | mpf_mSec)) {
        const auto now = CMsgLogger::wallNow();
        const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
        std::tm local{};
        localtime_r(&seconds, &local);
        m_record->year = static_cast<std::uint16_t>(local.tm_year + 1900);
        m_record->month = static_cast<std::uint16_t>(local.tm_mon + 1);
        m_record->day = static_cast<std::uint16_t>(local.tm_mday);
        m_record->hour = static_cast<std::uint16_t>(local.tm_hour);
        m_record->minute = static_cast<std::uint16_t>(local.tm_min);
        m_record->second = static_cast<std::uint16_t>(local.tm_sec);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
        // The remainder is negative for a clock before 1970: -250 becomes 750.
        m_record->milliseconds = static_cast<std::uint16_t>(ms < 0 ? ms + 1000 : ms);
    }
    if (flags & mpf_threadID)
        m_record->threadId = static_cast<std::uint32_t>(::syscall(SYS_gettid));
}

// Gives the record up once; a second call returns null, so the destructor cannot commit it again.
CEvtRecord* CLogMessage::detachRecord()
{
    CEvtRecord* record = m_record;
    m_record = nullptr;
    if (record != nullptr)
        record->data = m_stream.release(record->length);
    return record;
}

CLogMessage::~CLogMessage()
{
    if (CEvtRecord* record = detachRecord())
        CMsgLogger::commit(record);
}

void CLogMessage::fatal() { CMsgLogger::fatalStop(detachRecord()); }

void MPLogError(const char* text, std::uint32_t line, int code, std::string_view systemText)
{
    while (!systemText.empty() && (systemText.back() == '\n' || systemText.back() == '\r'))
        systemText.remove_suffix(1);
    CLogMessage(text) << text << line << " error:" << static_cast<std::uint32_t>(code) << ":" << systemText;
}

void MPLogErrno(const char* text, std::uint32_t line, int code)
{
    // The text may lie in this local buffer, which is enough because MPLogError copies it into the
    // stream before returning.
    char buffer[256];
    MPLogError(text, line, code, strerror_r(code, buffer, sizeof buffer));
}

void MPAssertFailed(const char* text, std::uint32_t line)
{
    CLogMessage message("");
    message << text << line;
    message.fatal();
}
