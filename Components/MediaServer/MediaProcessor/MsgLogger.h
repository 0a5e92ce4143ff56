#pragma once
// The media processor's logger: one configuration, one logger and one queue per process.
// Messages (EvtStream.h) are posted to a bounded lock-free queue; a writer thread of the
// lowest priority turns them into text lines in a pair of alternating files and follows the
// settings under HKLM "Software\VORQUEN\MediaProcessor" while it runs.
//
// The logger runs while holders exist (CLoggerHolder): the processor's start makes one and
// the host makes one after main began; with no holder, committed messages are dropped.
#include "Components/MediaServer/MediaProcessor/EvtStream.h"
#include "Components/MediaServer/MediaProcessor/LockFreeQueue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

// Prefix flags (values of the Cfg subkey).
enum MPPrefixFlag : std::uint32_t {
    mpf_date = 1, mpf_time = 2, mpf_mSec = 4, mpf_threadID = 8, mpf_funcName = 16, mpf_taggedLogFile = 32
};

class CMsgLoggerConfig {
public:
    static constexpr const char* kKeyPath = "Software\\VORQUEN\\MediaProcessor";

    static CMsgLoggerConfig& instance();

    bool classOn(MPLogClass c) const { return (m_classes.load(std::memory_order_relaxed) >> c) & 1; }
    std::uint32_t classes() const { return m_classes.load(std::memory_order_relaxed); }
    std::uint32_t prefixFlags() const { return m_flags.load(std::memory_order_relaxed); }
    std::uint32_t flushPeriod() const { return m_flushPeriod.load(std::memory_order_relaxed); }
    std::uint32_t logFileSize() const { return m_logFileSize.load(std::memory_order_relaxed); }
    std::string logFile() const;

    void resetDefaults();
    // Reads the settings over the current ones; values of the wrong type and unknown names
    // are ignored.
    void read();
    // Writes every setting back, the subkeys made anew (unknown values disappear).
    void writeBack();
    // The last-write times of the key and its two subkeys: a change of any means the
    // settings changed.
    std::uint64_t changeStamp() const;

    static const char* className(unsigned bit);

private:
    CMsgLoggerConfig() = default;

    std::atomic<std::uint32_t> m_flushPeriod{500};
    std::atomic<std::uint32_t> m_logFileSize{4194304};
    std::atomic<std::uint32_t> m_flags{mpf_time | mpf_mSec | mpf_threadID};
    std::atomic<std::uint32_t> m_classes{0};
    mutable std::mutex m_fileLock;
    std::string m_logFile = "mproc";
};

class CMsgLogger {
public:
    static constexpr std::uint32_t kQueueLimit = 200000;

    // Holders: the first starts the logger, the last stops and destroys it.
    static void hold();
    static void release();
    // The running logger, or null.
    static CMsgLogger* running();

    // Takes the record (and its block): queued while the logger runs, dropped otherwise.
    static void commit(CEvtRecord* record);
    // Marks the calling thread as one that must not wait for the disk: with a flush period of
    // 0 its records are written by the writer thread at once rather than by itself.
    static void setRealtimeThread();
    // Commits the record, writes out the queue and stops the process.
    [[noreturn]] static void fatalStop(CEvtRecord* record);

    // Writes every queued record now, on the calling thread.
    void writeOut();
    // Wakes the writer at once (as its flush period would).
    void wake();
    // The file written now (empty when none is open).
    std::string currentFile();
    std::uint32_t queued() const { return m_count.load(std::memory_order_relaxed); }

    // A record as its text line (without the line break).
    static std::string format(const CEvtRecord& record, std::uint32_t prefixFlags);

    // The wall clock the logger reads for record times and tagged file names (tests fix it).
    using WallClock = std::chrono::system_clock::time_point (*)();
    static void setWallClock(WallClock clock);
    static std::chrono::system_clock::time_point wallNow();

private:
    CMsgLogger() = default;
    ~CMsgLogger();

    void start();
    void stop();
    void post(CEvtRecord* record);
    void writerLoop();
    void reconfigure();
    void openLogFile();
    void writeRecord(const CEvtRecord& record);

    std::thread m_writer;
    std::atomic<bool> m_stop{false};
    std::mutex m_wakeLock;
    std::condition_variable m_wakeCv;
    bool m_woken = false;

    CLockFreeQueue<CEvtRecord*> m_queue;
    std::atomic<std::uint32_t> m_count{0};

    // Under m_writeLock: the file, its names and the settings it was opened with. A fatal
    // stop met while writing writes out again on the same thread.
    std::recursive_mutex m_writeLock;
    int m_fd = -1;
    std::uint64_t m_position = 0;
    std::string m_baseName;
    std::string m_fileName;
    std::uint32_t m_fileCounter = 0;
    std::string m_openedName;
    bool m_openedTagged = false;
    std::uint64_t m_settingsStamp = 0;
};

class CLoggerHolder {
public:
    CLoggerHolder() { CMsgLogger::hold(); }
    ~CLoggerHolder() { CMsgLogger::release(); }
    CLoggerHolder(const CLoggerHolder&) = delete;
    CLoggerHolder& operator=(const CLoggerHolder&) = delete;
};
