/*
 * Moves numbers, strings and records between a descriptor and a memory buffer. ReadNumber and
 * ReadString draw on Read, which keeps the unread bytes between pos_ and end_ and refills behind
 * them. WriteNumber and WriteString end in Write, which gathers bytes up to count_ until the next
 * item no longer fits. A descriptor of -1 means no file, yet the reader can still serve what it
 * buffered before its file was closed.
 */
#include "Components/Acd/CallStats/VerticalStorage/BufferedFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace KELvo::CallStats {

bool WriteAll(int fd, const void* bytes, std::size_t n)
{
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    while (n > 0) {
        // One write may take fewer bytes than asked, so the pointer and the count advance by what
        // was taken and the loop goes on with the rest.
        const ssize_t done = ::write(fd, p, n);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += done;
        n -= static_cast<std::size_t>(done);
    }
    return true;
}

BufferedFileReader::BufferedFileReader(int fd, std::size_t capacity) : buffer_(std::max<std::size_t>(capacity, 1)), fd_(fd) {}

BufferedFileReader::~BufferedFileReader() { Close(); }

void BufferedFileReader::Reset(int fd)
{
    Close();
    fd_ = fd;
    pos_ = end_ = 0;
}

void BufferedFileReader::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

const std::uint8_t* BufferedFileReader::Read(std::size_t n)
{
    std::size_t unread = end_ - pos_;
    if (unread == 0 && fd_ < 0)
        return nullptr;
    // An item larger than the buffer needs a larger buffer, since the result must be contiguous.
    // Without a file nothing more can arrive, so the request fails.
    if (n > buffer_.size()) {
        if (fd_ < 0) {
            pos_ = end_ = 0;
            return nullptr;
        }
        // Grow only for an item the file really holds: a damaged length must not make the
        // reader allocate whatever it says.
        const off_t here = ::lseek(fd_, 0, SEEK_CUR);
        const off_t last = here < 0 ? -1 : ::lseek(fd_, 0, SEEK_END);
        if (here < 0 || last < 0 || ::lseek(fd_, here, SEEK_SET) < 0)
            return nullptr;
        // What can still be had is the unread bytes plus the file from here to its end: with 10
        // unread and 50 left, a request for 61 fails before allocating.
        if (unread + static_cast<std::size_t>(last - here) < n)
            return nullptr;
        std::vector<std::uint8_t> grown(n);
        std::memcpy(grown.data(), buffer_.data() + pos_, unread);
        buffer_.swap(grown);
        pos_ = 0;
        end_ = unread;
    }
    if (unread < n) {
        if (fd_ < 0) {
            pos_ = end_ = 0;
            return nullptr;
        }
        // The unread tail moves to the front to make room behind it. With pos_ 8190, end_ 8192 and
        // n 4, two bytes move to offset 0 and the read asks for 8190 more.
        std::memmove(buffer_.data(), buffer_.data() + pos_, unread);
        pos_ = 0;
        end_ = unread;
        const std::size_t want = buffer_.size() - end_;
        ssize_t got;
        do
            got = ::read(fd_, buffer_.data() + end_, want);
        while (got < 0 && errno == EINTR);
        if (got < 0)
            return nullptr; // a failed read keeps what was buffered and the file
        end_ += static_cast<std::size_t>(got);
        // A short read is taken as the end of the file, so the descriptor is closed at once. If
        // 100 bytes came, they stay readable although HasFile already says false.
        if (static_cast<std::size_t>(got) < want)
            Close();
        if (end_ - pos_ < n) {
            pos_ = end_ = 0;
            return nullptr;
        }
    }
    const std::uint8_t* at = buffer_.data() + pos_;
    pos_ += n;
    return at;
}

bool BufferedFileReader::ReadNumber(std::uint32_t& value)
{
    const std::uint8_t* p = Read(4);
    if (!p)
        return false;
    value = LoadNumber(p);
    return true;
}

bool BufferedFileReader::ReadString(Platform::Bstr& value)
{
    std::uint32_t n = 0;
    if (!ReadNumber(n))
        return false;
    if (n == 0) {
        value = Platform::Bstr(std::u16string());
        return true;
    }
    const std::uint8_t* p = Read(n);
    if (!p)
        return false;
    // The length counts bytes, so 6 bytes make 3 characters, each put together from its low byte
    // and then its high byte.
    std::u16string text(n / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(p[2 * i] | p[2 * i + 1] << 8);
    value = Platform::Bstr(std::move(text));
    return true;
}

BufferedFileWriter::~BufferedFileWriter() { Close(); }

bool BufferedFileWriter::Write(const void* bytes, std::size_t n)
{
    // With 1000 bytes waiting, 24 more still fit exactly, while 30 first send the 1000 out and
    // then start the buffer afresh. A block above the capacity goes out directly, but after the
    // waiting bytes, which keeps the file in order.
    if (count_ + n > kCapacity) {
        if (count_ > 0 && !WriteAll(fd_, buffer_, count_))
            return false;
        count_ = 0;
        if (n > kCapacity)
            return WriteAll(fd_, bytes, n);
    }
    std::memcpy(buffer_ + count_, bytes, n);
    count_ += n;
    return true;
}

bool BufferedFileWriter::WriteNumber(std::uint32_t value)
{
    std::uint8_t bytes[4];
    StoreNumber(bytes, value);
    return Write(bytes, 4);
}

bool BufferedFileWriter::WriteString(const Platform::Bstr& value)
{
    std::u16string_view text = value.View();
    if (const std::size_t zero = text.find(u'\0'); zero != std::u16string_view::npos)
        text = text.substr(0, zero);
    // The prefix is the size in bytes, which is what ReadString expects: "abc" is written as 6
    // followed by 6 bytes.
    if (!WriteNumber(static_cast<std::uint32_t>(text.size() * 2)))
        return false;
    std::vector<std::uint8_t> bytes(text.size() * 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(text[i]);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
    }
    return bytes.empty() || Write(bytes.data(), bytes.size());
}

void BufferedFileWriter::Flush()
{
    if (count_ > 0 && fd_ >= 0)
        WriteAll(fd_, buffer_, count_);
    count_ = 0;
}

void BufferedFileWriter::Close()
{
    // Flushing has to come before the close, while the descriptor is still valid. Setting it to -1
    // afterwards makes a second Close, such as the destructor's, do nothing.
    Flush();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

} // namespace KELvo::CallStats
