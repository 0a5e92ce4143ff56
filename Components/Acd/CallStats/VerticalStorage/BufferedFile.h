// The buffered reader and writer behind every file of the statistics folder (the storage's
// day files and the object state files), and the one encoding of numbers and strings they
// share: a number is 4 bytes little-endian, a string its byte length then UTF-16 without a
// terminator.
//
// Both work on a file descriptor that the owner opened (StorageFiles.h) and close it. The
// reader hands out pointers into its buffer, valid until its next call, so a record is read
// without copying; the writer gathers small items in 1024 bytes and hands large blocks
// straight to the file.
#pragma once
#include "Platform/Com/Bstr.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace KELvo::CallStats {

class BufferedFileReader {
public:
    static constexpr std::size_t kDefaultCapacity = 8192;

    explicit BufferedFileReader(int fd = -1, std::size_t capacity = kDefaultCapacity);
    ~BufferedFileReader();
    BufferedFileReader(const BufferedFileReader&) = delete;
    BufferedFileReader& operator=(const BufferedFileReader&) = delete;

    // Takes a new file, forgetting what was buffered of the old one (which is closed).
    void Reset(int fd);
    // n contiguous bytes, valid until the next call; null when the file does not hold them,
    // and then the partial bytes are dropped, so the next read fails as well.
    const std::uint8_t* Read(std::size_t n);
    bool ReadNumber(std::uint32_t& value);
    // A length of 0 reads back as an empty string, never a null one.
    bool ReadString(Platform::Bstr& value);
    void Close();

    bool HasFile() const { return fd_ >= 0; }
    std::size_t Capacity() const { return buffer_.size(); }

private:
    std::vector<std::uint8_t> buffer_;
    std::size_t pos_ = 0, end_ = 0;
    int fd_ = -1;
};

class BufferedFileWriter {
public:
    static constexpr std::size_t kCapacity = 1024;

    explicit BufferedFileWriter(int fd = -1) : fd_(fd) {}
    ~BufferedFileWriter();
    BufferedFileWriter(const BufferedFileWriter&) = delete;
    BufferedFileWriter& operator=(const BufferedFileWriter&) = delete;

    bool Write(const void* bytes, std::size_t n);
    bool WriteNumber(std::uint32_t value);
    // A null string is written as the length 0; the length counts up to the first zero
    // character.
    bool WriteString(const Platform::Bstr& value);
    // What a failed flush loses is reported by the next write, never here.
    void Flush();
    void Close();

    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    std::size_t Buffered() const { return count_; }

private:
    std::uint8_t buffer_[kCapacity];
    std::size_t count_ = 0;
    int fd_ = -1;
};

// The little-endian 32-bit number at `at`, and its bytes into `at`.
inline std::uint32_t LoadNumber(const std::uint8_t* at)
{
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 | static_cast<std::uint32_t>(at[2]) << 16 |
           static_cast<std::uint32_t>(at[3]) << 24;
}
inline void StoreNumber(std::uint8_t* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Writes all n bytes, retrying after interruptions and short writes.
bool WriteAll(int fd, const void* bytes, std::size_t n);

} // namespace KELvo::CallStats
