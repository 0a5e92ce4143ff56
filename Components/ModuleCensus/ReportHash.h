// The checksum line that ends a ModuleCensus report, and the check of a report file.
//
// The checksum is MD5 over a fixed key and then the report text in a normal form: every
// run of blanks, line ends and other control characters counts as one blank, leading ones
// and the leading line of "=" count for nothing. A report therefore survives a change of
// line ends, trailing blanks and empty lines, but not a changed character. The key only
// shows that a report was not edited by accident: anyone holding the program can forge one.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace KELvo::Census {

class ReportSink;
class ProgressCounter;

class ReportHash {
public:
    ReportHash();
    ~ReportHash();
    ReportHash(const ReportHash&) = delete;
    ReportHash& operator=(const ReportHash&) = delete;

    void feed(std::string_view text);
    // The first 8 bytes of the digest so far; feeding goes on after it.
    std::array<std::uint8_t, 8> digest8() const;

private:
    struct ContextFree {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, ContextFree> m_md5;
    bool m_inGap = true;
    bool m_atStart = true;
};

// Hides the progress line, writes "Checksum=" and the 16 digits past the hash and the
// progress hook, then the closing line of "=".
void WriteTrailer(ReportSink& sink, ProgressCounter& progress);

// Whether the report file carries its own checksum. A file that cannot be opened is an
// error (CensusError); anything else wrong with it is a false.
bool CheckReport(const std::string& path);

// The first 16 bytes of MD5 of a whole file, or false when it cannot be read.
bool FileDigest(const std::string& path, std::array<std::uint8_t, 16>& digest);

} // namespace KELvo::Census
