// Reading the storage back: a single-sequence reader that reads the matching series one
// after another, all days of one name before the next, and a merging reader that reads one
// day at a time and hands out the records of all its series in the format's order. Both
// return whole days; filtering by time inside a day is the caller's.
//
// The name filter is a comma-separated list of patterns ('*', '?'), matched without regard
// to ASCII case against the series' file names; null or empty means "*".
#pragma once
#include "Components/Acd/CallStats/VerticalStorage/BufferedFile.h"
#include "Components/Acd/CallStats/VerticalStorage/VerticalStorage.h"

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace KELvo::CallStats {

// One open stream file: its header and its current record, a pointer into the read buffer.
class CStreamReader {
public:
    // False for a file that cannot be opened, has another version or no whole record.
    bool Open(const std::filesystem::path& path);
    bool Next();
    bool HasRecord() const { return record_ != nullptr; }
    const std::uint8_t* Record(std::size_t& size) const
    {
        size = size_;
        return record_;
    }
    const std::vector<std::uint8_t>& Header() const { return header_; }
    std::uint64_t Index() const { return index_; }
    const std::filesystem::path& Path() const { return path_; }

    // The reader of a further stream of this series, brought to this record; null when that
    // stream's file cannot be read there.
    CStreamReader* Stream(const CStorageFormat& format, std::size_t stream);

private:
    BufferedFileReader buffer_;
    std::vector<std::uint8_t> header_;
    std::uint32_t recordSize_ = 0;
    const std::uint8_t* record_ = nullptr;
    std::size_t size_ = 0;
    std::uint64_t index_ = 0;
    std::filesystem::path path_;
    std::map<std::size_t, std::unique_ptr<CStreamReader>> streams_;
    std::map<std::size_t, bool> failed_;
};

class CStorageReader {
public:
    virtual ~CStorageReader() = default;
    virtual bool Open(const CStorageFormat& format, Platform::DATE start, Platform::DATE end, std::u16string_view filter) = 0;
    virtual bool IsEOF() const = 0;
    virtual void MoveNext() = 0;
    // The current record of a stream; null and 0 when the stream cannot be read.
    const void* GetRecord(std::size_t stream, std::size_t& size);
    // The header of the stream's current file; null when the stream cannot be read.
    const std::vector<std::uint8_t>* GetHeader(std::size_t stream);

protected:
    virtual CStreamReader* Current() const = 0;
    CStreamReader* StreamOf(std::size_t stream);

    const CStorageFormat* format_ = nullptr;
};

class CSequenceReader final : public CStorageReader {
public:
    bool Open(const CStorageFormat& format, Platform::DATE start, Platform::DATE end, std::u16string_view filter) override;
    bool IsEOF() const override { return !current_; }
    void MoveNext() override;

private:
    CStreamReader* Current() const override { return current_.get(); }
    void OpenNextFile();

    std::map<std::string, std::deque<std::filesystem::path>> files_;
    std::unique_ptr<CStreamReader> current_;
};

class CMergingReader final : public CStorageReader {
public:
    bool Open(const CStorageFormat& format, Platform::DATE start, Platform::DATE end, std::u16string_view filter) override;
    bool IsEOF() const override { return readers_.empty(); }
    void MoveNext() override;

private:
    CStreamReader* Current() const override { return readers_.empty() ? nullptr : readers_[chosen_].get(); }
    void LoadDay();
    bool TryDay();
    void Choose();

    std::vector<std::string> patterns_;
    std::vector<std::unique_ptr<CStreamReader>> readers_;
    std::size_t chosen_ = 0;
    double day_ = 0, end_ = 0;
};

// The patterns of a filter, split at commas without trimming; "*" for an empty filter.
std::vector<std::string> SplitStorageFilter(std::u16string_view filter);
// The series files of a folder matching the pattern (with the extension added), by name.
std::vector<std::filesystem::path> FindSeriesFiles(const std::filesystem::path& folder, const std::string& pattern,
                                                   const std::string& extension);

// The extension bytes of the stream's current file header; E_FAIL when its version is not
// the storage's.
const std::uint8_t* HeaderExtension(CStorageReader& reader, std::size_t stream, std::size_t& size);

} // namespace KELvo::CallStats
