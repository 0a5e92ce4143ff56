/*
 * Carries log records from the threads that commit them to text lines in two alternating files.
 * commit hands a record to post, which queues it within the bound kept in m_count; writeOut takes
 * it out again, formats, writes and frees it under m_writeLock. That happens on the writer thread
 * once per flush period, or on the committing thread when the period is 0. The first hold creates
 * the logger and the last release ends it, while current tells commit whether there is one to post
 * to.
 */
#include "Components/MediaServer/MediaProcessor/MsgLogger.h"

#include "Platform/Base/StateRoot.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <sstream>

namespace {

std::mutex holdersLock;
int holders = 0;
std::atomic<CMsgLogger*> current{nullptr};
std::atomic<CMsgLogger::WallClock> wallClock{nullptr};
// Set on the processor's worker, which must never wait for the disk.
thread_local bool realtimeThread = false;

void FreeRecord(CEvtRecord* record)
{
    if (record == nullptr)
        return;
    lf_free(record->data);
    lf_free(record);
}

// Takes the next value out of a record's block and moves p past it. Values lie packed behind
// one-byte tags and may be misaligned, hence memcpy; the block must still hold sizeof(T) bytes at
// p.
template <class T>
T Read(const std::uint8_t*& p)
{
    T value;
    std::memcpy(&value, p, sizeof value);
    p += sizeof value;
    return value;
}

} // namespace

void CMsgLogger::setWallClock(WallClock clock) { wallClock.store(clock); }

std::chrono::system_clock::time_point CMsgLogger::wallNow()
{
    WallClock clock = wallClock.load();
    return clock != nullptr ? clock() : std::chrono::system_clock::now();
}

void CMsgLogger::hold()
{
    std::lock_guard<std::mutex> g(holdersLock);
    if (holders++ == 0) {
        auto* logger = new CMsgLogger();
        logger->start();
    }
}

void CMsgLogger::release()
{
    std::lock_guard<std::mutex> g(holdersLock);
    // A release without a holder is ignored instead of taking the count below zero. With two
    // holders the first release leaves 1 and returns, the second reaches 0 and stops the logger.
    if (holders == 0 || --holders != 0)
        return;
    CMsgLogger* logger = current.load();
    if (logger != nullptr) {
        // stop comes first because its closing message can be queued only while current is set.
        // Clearing current before the delete makes later commits drop their records.
        logger->stop();
        current.store(nullptr);
        delete logger;
    }
}

CMsgLogger* CMsgLogger::running() { return current.load(std::memory_order_acquire); }

void CMsgLogger::commit(CEvtRecord* record)
{
    if (record == nullptr)
        return;
    CMsgLogger* logger = running();
    if (logger == nullptr) {
        FreeRecord(record);
        return;
    }
    logger->post(record);
    // With a period of 0 an ordinary thread empties the whole queue itself, other threads' records
    // included, while a real-time thread only signals the writer. With any other period the record
    // waits for the writer's next round.
    if (CMsgLoggerConfig::instance().flushPeriod() == 0) {
        if (realtimeThread)
            logger->wake();
        else
            logger->writeOut();
    }
}

void CMsgLogger::setRealtimeThread() { realtimeThread = true; }

void CMsgLogger::fatalStop(CEvtRecord* record)
{
    // Standard error hears of it too: the log may be off, or not open.
    if (record != nullptr) {
        // The text is made before post takes the record over: the writer may already have written
        // and freed it when post returns.
        const std::string line = format(*record, CMsgLoggerConfig::instance().prefixFlags()) + "\n";
        [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    }
    if (CMsgLogger* logger = running()) {
        logger->post(record);
        logger->writeOut();
    } else {
        FreeRecord(record);
    }
    std::abort();
}

CMsgLogger::~CMsgLogger()
{
    CEvtRecord* left = nullptr;
    while (m_queue.dequeue(left))
        FreeRecord(left);
    if (m_fd >= 0)
        ::close(m_fd);
}

// Takes ownership of the record, which ends up queued or freed. Its place is counted before the
// enqueue, so threads posting together cannot pass the limit, and a path that queues nothing gives
// the place back. With the limit of 200000, count 199999 is queued as usual, 200000 becomes the
// overflow record and 200001 is dropped.
void CMsgLogger::post(CEvtRecord* record)
{
    if (record == nullptr) {
        MPAssertFailed("FAILURE: ASSERT(pEvt) at .\\EvtStream:", 93);
    }
    const std::uint32_t count = m_count.fetch_add(1) + 1;
    if (count < kQueueLimit) {
        if (!m_queue.enqueue(record)) {
            m_count.fetch_sub(1);
            FreeRecord(record);
        }
        return;
    }
    if (count == kQueueLimit) {
        // The last place goes to a record saying that records are being lost.
        auto* overflow = static_cast<CEvtRecord*>(lf_malloc(sizeof(CEvtRecord)));
        if (overflow != nullptr) {
            *overflow = *record;
            // The copy keeps the time of the record it replaces but needs a block of its own: the
            // original is freed below, and a shared block would be freed twice.
            overflow->funcName = "";
            CEvtStream text;
            text << "Log queue overflow";
            overflow->data = text.release(overflow->length);
            const std::uint32_t flags = CMsgLoggerConfig::instance().prefixFlags();
            if (flags & mpf_threadID)
                overflow->threadId = static_cast<std::uint32_t>(::syscall(SYS_gettid));
            if (!m_queue.enqueue(overflow)) {
                m_count.fetch_sub(1);
                FreeRecord(overflow);
            }
        } else {
            m_count.fetch_sub(1);
        }
        FreeRecord(record);
        return;
    }
    m_count.fetch_sub(1);
    FreeRecord(record);
}

void CMsgLogger::start()
{
    CMsgLoggerConfig& config = CMsgLoggerConfig::instance();
    // The process's settings are those of the store when the logger starts, written back in
    // full so that an administrator finds every name there.
    config.resetDefaults();
    config.read();
    config.writeBack();
    {
        std::lock_guard<std::recursive_mutex> g(m_writeLock);
        // Taken after writeBack, whose own writes change the key times; an earlier stamp would
        // send the writer into reconfigure on its first round.
        m_settingsStamp = config.changeStamp();
        m_openedName = config.logFile();
        m_openedTagged = (config.prefixFlags() & mpf_taggedLogFile) != 0;
        openLogFile();
    }
    // Published before the thread starts, so that the failure message below and the first log line
    // find a running logger.
    current.store(this, std::memory_order_release);
    try {
        m_writer = std::thread([this] { writerLoop(); });
    } catch (const std::system_error& e) {
        CLogMessage failure("");
        failure << "FAILURE. Deadly failure at .\\MsgLogger:" << std::uint32_t(41) << " error:"
                << static_cast<std::uint32_t>(e.code().value()) << ":" << std::string_view(e.what());
        failure.fatal();
    }
    CLogMessage("") << "--- MP log started ---";
}

void CMsgLogger::stop()
{
    CLogMessage("") << "--- MP log stopped ---";
    // Writes what is queued so far, the closing message included, because the writer leaves its
    // loop without another writeOut once it sees m_stop.
    writeOut();
    m_stop.store(true);
    wake();
    if (m_writer.joinable())
        m_writer.join();
}

void CMsgLogger::wake()
{
    {
        std::lock_guard<std::mutex> g(m_wakeLock);
        m_woken = true;
    }
    m_wakeCv.notify_all();
}

void CMsgLogger::writerLoop()
{
    // The writer must never take time from the worker.
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 19) != 0) {
        MPLogErrno("ERROR. Non critical error at .\\MsgLogger:", 43, errno);
    }
    CMsgLoggerConfig& config = CMsgLoggerConfig::instance();
    while (!m_stop.load()) {
        const std::uint32_t period = config.flushPeriod();
        {
            std::unique_lock<std::mutex> lk(m_wakeLock);
            // A period of 0 would make the loop spin, so it waits up to 1000 ms and still notices
            // changed settings. m_woken keeps a wake that arrives while the writer is busy.
            m_wakeCv.wait_for(lk, std::chrono::milliseconds(period == 0 ? 1000 : period), [&] { return m_woken; });
            m_woken = false;
        }
        if (m_stop.load())
            break;
        if (config.changeStamp() != m_settingsStamp)
            reconfigure();
        // With a flush period of 0 the committers write themselves, but for the worker,
        // whose records wait here.
        writeOut();
    }
}

void CMsgLogger::reconfigure()
{
    CMsgLoggerConfig& config = CMsgLoggerConfig::instance();
    std::lock_guard<std::recursive_mutex> g(m_writeLock);
    // Stamped before the read: a change made while reading then gives a different stamp and is
    // picked up in the next round.
    m_settingsStamp = config.changeStamp();
    config.read();
    const std::string name = config.logFile();
    const bool tagged = (config.prefixFlags() & mpf_taggedLogFile) != 0;
    if (name == m_openedName && tagged == m_openedTagged && m_fd >= 0)
        return;
    m_openedName = name;
    m_openedTagged = tagged;
    m_baseName.clear();
    openLogFile();
}

std::string CMsgLogger::currentFile()
{
    std::lock_guard<std::recursive_mutex> g(m_writeLock);
    return m_fd >= 0 ? m_fileName : std::string();
}

// Serves both a new name and the switch from a full file; an empty m_baseName marks the first
// case. Otherwise the base stays and the suffix alternates: mproc.0, mproc.1, then mproc.0 again,
// truncated. The caller holds m_writeLock. If the open fails, m_fd stays negative and records are
// discarded until a later open succeeds.
void CMsgLogger::openLogFile()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_baseName.empty()) {
        std::string name = m_openedName.empty() ? "mproc" : m_openedName;
        if (name.front() != '/') {
            const std::filesystem::path dir = Platform::LogDir();
            std::error_code ec;
            std::filesystem::create_directories(dir, ec);
            name = (dir / name).string();
        }
        if (m_openedTagged) {
            const std::time_t t = std::chrono::system_clock::to_time_t(wallNow());
            std::tm utc{};
            gmtime_r(&t, &utc);
            char tag[32];
            std::snprintf(tag, sizeof tag, "_%02d-%02d-%02d_%02d.%02d.%02d", utc.tm_mday, utc.tm_mon + 1,
                          utc.tm_year % 100, utc.tm_hour, utc.tm_min, utc.tm_sec);
            name += tag;
        }
        m_baseName = name;
        m_fileCounter = 0;
    }
    m_fileName = m_baseName + (m_fileCounter % 2 == 0 ? ".0" : ".1");
    ++m_fileCounter;
    m_position = 0;
    // Non-blocking: a log file that is a pipe without a reader fails to open (and later drops
    // lines when full) instead of holding up whoever writes.
    m_fd = ::open(m_fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0640);
}

void CMsgLogger::writeOut()
{
    std::lock_guard<std::recursive_mutex> g(m_writeLock);
    CEvtRecord* record = nullptr;
    while (m_queue.dequeue(record)) {
        m_count.fetch_sub(1);
        if (record == nullptr)
            MPAssertFailed("FAILURE: ASSERT(pEvt) at .\\MsgLogger:", 115);
        writeRecord(*record);
        FreeRecord(record);
    }
}

// Without an open file the record is skipped, and writeOut still frees it. The size is checked
// after the write, so a file may pass logFileSize by part of its last line; a size of 0 switches
// files after each record.
void CMsgLogger::writeRecord(const CEvtRecord& record)
{
    if (m_fd < 0)
        return;
    CMsgLoggerConfig& config = CMsgLoggerConfig::instance();
    const std::string line = format(record, config.prefixFlags()) + "\n";
    const ssize_t n = ::write(m_fd, line.data(), line.size());
    if (n > 0)
        m_position += static_cast<std::uint64_t>(n);
    if (m_position >= config.logFileSize())
        openLogFile();
}

// With the threadID, time and mSec flags a line opens like "[  57] 07:05:09.042 ". The block is
// then read as tag byte and payload until its length is used up. The stream is new for each
// record, so a hex mode left on does not reach the next one.
std::string CMsgLogger::format(const CEvtRecord& record, std::uint32_t flags)
{
    std::ostringstream out;
    out << std::setfill(' ');
    if (flags & mpf_threadID)
        out << "[" << std::setw(4) << record.threadId << "] ";
    out << std::setfill('0');
    if (flags & mpf_date)
        out << std::setw(2) << record.day << "." << std::setw(2) << record.month << "." << record.year << " ";
    if (flags & mpf_time)
        out << std::setw(2) << record.hour << ":" << std::setw(2) << record.minute << ":" << std::setw(2)
            << record.second << ".";
    if (flags & mpf_mSec)
        out << std::setw(3) << record.milliseconds << " ";
    if (flags & mpf_funcName)
        out << (record.funcName != nullptr ? record.funcName : "") << " ";
    out << std::setfill(' ');

    const std::uint8_t* p = record.data;
    const std::uint8_t* end = record.data + record.length;
    while (p != nullptr && p < end) {
        const std::uint8_t tag = *p++;
        switch (tag) {
        case CEvtStream::t_char: out << Read<char>(p); break;
        case CEvtStream::t_uchar: out << static_cast<char>(Read<unsigned char>(p)); break;
        case CEvtStream::t_i16: out << Read<std::int16_t>(p); break;
        case CEvtStream::t_u16: out << Read<std::uint16_t>(p); break;
        case CEvtStream::t_i32: out << Read<std::int32_t>(p); break;
        case CEvtStream::t_u32: out << Read<std::uint32_t>(p); break;
        case CEvtStream::t_i64: out << Read<std::int64_t>(p); break;
        case CEvtStream::t_u64: out << Read<std::uint64_t>(p); break;
        case CEvtStream::t_string: {
            // The last stored byte is stepped over but not printed: length 4 prints 3 bytes and
            // moves p by 4. Length 0 is handled apart because subtracting 1 would wrap around.
            const auto length = Read<std::uint32_t>(p);
            out << std::string_view(reinterpret_cast<const char*>(p), length == 0 ? 0 : length - 1);
            p += length;
            break;
        }
        // The block holds just the pointer, so the text must stay alive until the record is
        // written, possibly on another thread.
        case CEvtStream::t_static: out << Read<const char*>(p); break;
        case CEvtStream::t_hex: out << std::hex; break;
        case CEvtStream::t_dec: out << std::dec; break;
        case CEvtStream::t_width: out << std::setw(static_cast<int>(Read<std::uint32_t>(p))); break;
        case CEvtStream::t_float: out << Read<float>(p); break;
        case CEvtStream::t_double: out << Read<double>(p); break;
        case CEvtStream::t_node: {
            // Id 26 with the name mix prints as mix_1a, and the stream is left in decimal.
            const auto id = Read<std::uint32_t>(p);
            const char* name = Read<const char*>(p);
            out << name << "_" << std::hex << id << std::dec;
            break;
        }
        default:
            MPAssertFailed("FAILURE: ASSERT(tag < CEvtStream::last_tagged_type_idx) at .\\EvtStream:", 131);
        }
    }
    return out.str();
}
