/*
 * Computes the checksum that closes a report, checks it again later, and digests whole files.
 * ReportHash starts from the key and takes text with its blanks evened out, so changed line ends
 * or spacing widths do not alter the result. WriteTrailer writes the first eight digest bytes as
 * 16 hex digits; CheckReport feeds a report's text through the same feed up to that line and
 * compares. FileDigest stands apart: raw bytes, no key, all 16 bytes.
 */
#include "Components/ModuleCensus/ReportHash.h"

#include "Components/ModuleCensus/CensusError.h"
#include "Components/ModuleCensus/FolderWalker.h"
#include "Components/ModuleCensus/ReportSink.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <openssl/evp.h>
#include <unistd.h>

namespace KELvo::Census {

namespace {

// The writer and the checker must hold the same key.
constexpr std::string_view kKey = "q7kelvocensusm9x2reportv5tz8checkw4nb";
// Every report checksum starts from these bytes, so after a change of key the reports already
// written check as bad.
static_assert(kKey.size() == 37);

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

EVP_MD_CTX* NewMd5()
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (!context)
        throw std::bad_alloc();
    if (EVP_DigestInit_ex(context, EVP_md5(), nullptr) != 1) {
        // Nothing owns the context yet, so it is freed by hand before the throw.
        EVP_MD_CTX_free(context);
        throw CensusError("MD5 is not available");
    }
    return context;
}

} // namespace

void ThrowSystemError(const std::string& text)
{
    // errno is read here, so this must be called straight after the failing call, before another
    // can change it.
    throw CensusError(text + ": " + std::strerror(errno));
}

void ReportHash::ContextFree::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

ReportHash::ReportHash() : m_md5(NewMd5())
{
    EVP_DigestUpdate(m_md5.get(), kKey.data(), kKey.size());
}

ReportHash::~ReportHash() = default;

void ReportHash::feed(std::string_view text)
{
    static constexpr unsigned char kBlank = ' ';
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and count as blanks without
        // this cast.
        const unsigned char b = static_cast<unsigned char>(c);
        // A run of blanks, control characters and DEL hashes as one blank, even across calls: "a
        // \r\n b" and "a\nb" are equal. "=" joins them only until the first other character, so
        // the length of a rule at the top does not matter.
        if (b <= 0x20 || b == 0x7F || (b == '=' && m_atStart)) {
            if (!m_inGap) {
                EVP_DigestUpdate(m_md5.get(), &kBlank, 1);
                m_inGap = true;
            }
            continue;
        }
        EVP_DigestUpdate(m_md5.get(), &b, 1);
        m_inGap = false;
        m_atStart = false;
    }
}

std::array<std::uint8_t, 8> ReportHash::digest8() const
{
    std::unique_ptr<EVP_MD_CTX, ContextFree> copy(EVP_MD_CTX_new());
    if (!copy)
        throw std::bad_alloc();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Finishing a context ends its use, so a copy is finished and the running hash can still be
    // fed.
    if (EVP_MD_CTX_copy_ex(copy.get(), m_md5.get()) != 1 || EVP_DigestFinal_ex(copy.get(), digest, &length) != 1)
        throw CensusError("MD5 is not available");
    std::array<std::uint8_t, 8> out{};
    std::memcpy(out.data(), digest, out.size());
    return out;
}

void WriteTrailer(ReportSink& sink, ProgressCounter& progress)
{
    progress.hide();
    // Taken before the checksum line goes out, just as CheckReport takes its own on reaching that
    // line.
    const auto digest = sink.hash().digest8();
    // "Checksum=" is 9 characters, then 16 digits, the line end and the closing NUL.
    char text[9 + 16 + 2];
    int at = std::snprintf(text, sizeof text, "Checksum=");
    for (const std::uint8_t b : digest)
        at += std::snprintf(text + at, sizeof text - at, "%02x", b);
    std::snprintf(text + at, sizeof text - at, "\n");
    sink.writeRaw(text);
    sink.print("%s\n", std::string(61, '=').c_str());
}

bool CheckReport(const std::string& path)
{
    ReportHash hash;
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file)
        ThrowSystemError("Can't open \"" + path + "\"");
    bool lineStart = true;
    char piece[1000];
    while (std::fgets(piece, sizeof piece, file)) {
        const std::size_t length = std::strlen(piece);
        // A line over 999 characters arrives in several pieces; only a piece that begins a line
        // may be the checksum line, not a "Checksum=" further along.
        const bool startsLine = lineStart;
        lineStart = length > 0 && piece[length - 1] == '\n';
        if (startsLine && std::strncmp(piece, "Checksum=", 9) == 0) {
            const auto expected = hash.digest8();
            const char* digits = piece + 9;
            // With at least 25 characters, digits[16] below is at worst the closing NUL.
            bool ok = length >= 9 + 16;
            for (std::size_t i = 0; ok && i < 8; ++i) {
                const int high = HexValue(digits[2 * i]), low = HexValue(digits[2 * i + 1]);
                // The digits "3c" give 3 and 12, so 60. The sign tests come first, so a character
                // that is no hex digit ends the comparison.
                ok = high >= 0 && low >= 0 && ((high << 4) | low) == expected[i];
            }
            // The digits end the line: a line end (LF, or CR LF in a file from elsewhere), or
            // the end of the piece.
            if (ok) {
                const char after = digits[16];
                ok = after == '\0' || after == '\n' || (after == '\r' && digits[17] == '\n');
            }
            std::fclose(file);
            return ok;
        }
        hash.feed(std::string_view(piece, length));
    }
    std::fclose(file);
    // A file without a checksum line, an empty one included, counts as bad.
    return false;
}

bool FileDigest(const std::string& path, std::array<std::uint8_t, 16>& digest)
{
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md5(NewMd5(), &EVP_MD_CTX_free);
    static constexpr std::size_t kBlock = 65536;
    std::unique_ptr<unsigned char[]> block(new unsigned char[kBlock]);
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(fd, block.get(), kBlock);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        if (got == 0)
            break;
        EVP_DigestUpdate(md5.get(), block.get(), static_cast<std::size_t>(got));
    }
    ::close(fd);
    unsigned char full[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The caller's digest is written only after full success and is left as it was on failure.
    if (!ok || EVP_DigestFinal_ex(md5.get(), full, &length) != 1)
        return false;
    std::memcpy(digest.data(), full, digest.size());
    return true;
}

} // namespace KELvo::Census
