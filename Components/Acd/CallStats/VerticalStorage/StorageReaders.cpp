/*
 * Walks stored series record by record over a range of days. A CStreamReader steps through one
 * main file and opens its parallel stream files when they are first asked for, matching them by
 * record number. CSequenceReader queues the paths of all days at Open and works through them;
 * CMergingReader holds the readers of one day and picks the least record among them. Open comes
 * first, and the format must outlive the reader, since only its address is kept. Use a record
 * pointer only until the next MoveNext.
 */
#include "Components/Acd/CallStats/VerticalStorage/StorageReaders.h"

#include "Components/Acd/CallStats/VerticalStorage/StorageFiles.h"

#include "Platform/Com/ErrorInfo.h"

#include <algorithm>
#include <cmath>

namespace KELvo::CallStats {
namespace {

std::string Extension(const CStorageFormat& format) { return Platform::Utf16ToUtf8(format.GetExtension()); }

} // namespace

// Only a wholly empty filter becomes "*"; an empty piece between two commas is passed on as a
// pattern of its own. For "10*,20" the comma is at 3, so the pieces are characters 0 to 2 and
// everything from 4.
std::vector<std::string> SplitStorageFilter(std::u16string_view filter)
{
    std::vector<std::string> patterns;
    if (filter.empty())
        return {"*"};
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = filter.find(u',', from);
        patterns.push_back(StoragePattern(filter.substr(from, comma == std::u16string_view::npos ? comma : comma - from)));
        if (comma == std::u16string_view::npos)
            return patterns;
        from = comma + 1;
    }
}

std::vector<std::filesystem::path> FindSeriesFiles(const std::filesystem::path& folder, const std::string& pattern,
                                                   const std::string& extension)
{
    std::vector<std::filesystem::path> found;
    const std::string wanted = pattern + extension;
    std::error_code ec;
    // With the error code, a day folder that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (MatchStorageName(wanted, entry.path().filename().string()) && IsPlainFile(entry.path()))
            found.push_back(entry.path());
    // Directory order is unspecified, and the merging reader settles ties by position, so the
    // order is fixed here.
    std::sort(found.begin(), found.end());
    return found;
}

bool CStreamReader::Open(const std::filesystem::path& path)
{
    path_ = path;
    streams_.clear();
    failed_.clear();
    record_ = nullptr;
    index_ = 0;
    const int fd = OpenStorageFileForReading(path);
    if (fd < 0)
        return false;
    buffer_.Reset(fd);
    const std::uint8_t* head = buffer_.Read(VerticalStorage::HeaderSize);
    if (!head || LoadNumber(head + 4) != VerticalStorage::FileVersion || LoadNumber(head) < VerticalStorage::HeaderSize)
        return false;
    const std::uint32_t headerSize = LoadNumber(head);
    recordSize_ = LoadNumber(head + 8);
    // Copied before the second Read, as head points into the read buffer and need not survive it.
    header_.assign(head, head + VerticalStorage::HeaderSize);
    if (headerSize > VerticalStorage::HeaderSize) {
        const std::uint8_t* rest = buffer_.Read(headerSize - VerticalStorage::HeaderSize);
        if (!rest)
            return false;
        header_.insert(header_.end(), rest, rest + (headerSize - VerticalStorage::HeaderSize));
    }
    return Next();
}

// A missing or cut-off record ends the stream and leaves the index alone, so index_ is 1 on the
// first record and counts only records delivered.
bool CStreamReader::Next()
{
    // Gives a zero-length record a non-null address, so that HasRecord can tell it from the end of
    // the file.
    static const std::uint8_t empty = 0;
    std::uint32_t size = recordSize_;
    if (size == 0 && !buffer_.ReadNumber(size)) {
        record_ = nullptr;
        return false;
    }
    record_ = size == 0 ? &empty : buffer_.Read(size);
    size_ = record_ ? size : 0;
    if (record_)
        ++index_;
    return record_ != nullptr;
}

CStreamReader* CStreamReader::Stream(const CStorageFormat& format, std::size_t stream)
{
    if (stream == 0)
        return this;
    auto& reader = streams_[stream];
    if (!reader) {
        // A failed open is remembered until the next Open, so the file is not tried again at every
        // record.
        if (failed_[stream])
            return nullptr;
        std::uint32_t size = 0;
        const std::u16string folder = format.GetStreamInfo(stream, size);
        std::filesystem::path path = path_.parent_path();
        if (!folder.empty())
            path /= StoragePattern(folder);
        path /= path_.filename();
        reader = std::make_unique<CStreamReader>();
        if (!reader->Open(path)) {
            reader.reset();
            failed_[stream] = true;
            return nullptr;
        }
    }
    // Parallel streams are read forward only, and only when asked. If the main stream is at record
    // 5 and this one was just opened at 1, four steps bring it level; a file of 3 records runs out
    // and gives null.
    while (reader->HasRecord() && reader->Index() < index_)
        reader->Next();
    return reader->HasRecord() && reader->Index() == index_ ? reader.get() : nullptr;
}

CStreamReader* CStorageReader::StreamOf(std::size_t stream)
{
    CStreamReader* main = Current();
    if (!main || !main->HasRecord() || !format_)
        return nullptr;
    return main->Stream(*format_, stream);
}

const void* CStorageReader::GetRecord(std::size_t stream, std::size_t& size)
{
    size = 0;
    CStreamReader* reader = StreamOf(stream);
    return reader ? reader->Record(size) : nullptr;
}

// Goes through StreamOf, so even a header needs a current main record and a stream that reaches
// it.
const std::vector<std::uint8_t>* CStorageReader::GetHeader(std::size_t stream)
{
    CStreamReader* reader = StreamOf(stream);
    return reader ? &reader->Header() : nullptr;
}

// The pointer leads into the stream reader's own header copy and dies with that reader, at the
// latest when its series file is left. A null header throws as well; a bare 12-byte header gives
// size 0.
const std::uint8_t* HeaderExtension(CStorageReader& reader, std::size_t stream, std::size_t& size)
{
    const std::vector<std::uint8_t>* header = reader.GetHeader(stream);
    if (!header || header->size() < VerticalStorage::HeaderSize || LoadNumber(header->data() + 4) != VerticalStorage::FileVersion)
        throw Platform::ComError(Platform::E_FAIL, "Assertion failed - fileHeader->version == VerticalStorage::FileVersion");
    size = header->size() - VerticalStorage::HeaderSize;
    return header->data() + VerticalStorage::HeaderSize;
}

// Returns true even when no file is found; IsEOF tells that case. Days are taken whole: start
// 101.5 and end 102.25 read days 101 and 102 if the storage holds them.
bool CSequenceReader::Open(const CStorageFormat& format, Platform::DATE start, Platform::DATE end, std::u16string_view filter)
{
    format_ = &format;
    files_.clear();
    current_.reset();
    const double startDay = std::trunc(start);
    double first = 0, last = 0;
    if (!ScanDays(format, first, last) || startDay > last || end < first)
        return true;
    const double to = std::min(last, end);
    const std::vector<std::string> patterns = SplitStorageFilter(filter);
    const std::string extension = Extension(format);
    // Days run upwards and the map is keyed by file name, so each queue holds one name's files in
    // day order.
    for (double day = std::max(first, startDay); day < to; day += 1.0)
        for (const std::string& pattern : patterns)
            for (const std::filesystem::path& path : FindSeriesFiles(StreamFolder(format, day, 0), pattern, extension))
                files_[path.filename().string()].push_back(path);
    OpenNextFile();
    return true;
}

void CSequenceReader::OpenNextFile()
{
    current_.reset();
    while (!files_.empty()) {
        auto first = files_.begin();
        // A copy, since the pop and the erase below destroy the queued path. Files that fail to
        // open are passed over, and current_ stays null once the queues are empty.
        const std::filesystem::path path = first->second.front();
        first->second.pop_front();
        if (first->second.empty())
            files_.erase(first);
        auto reader = std::make_unique<CStreamReader>();
        if (reader->Open(path)) {
            current_ = std::move(reader);
            return;
        }
    }
}

void CSequenceReader::MoveNext()
{
    if (current_ && !current_->Next())
        OpenNextFile();
}

bool CMergingReader::Open(const CStorageFormat& format, Platform::DATE start, Platform::DATE end, std::u16string_view filter)
{
    format_ = &format;
    patterns_ = SplitStorageFilter(filter);
    readers_.clear();
    day_ = std::trunc(start);
    end_ = end;
    if (end_ <= day_)
        return false;
    LoadDay();
    return true;
}

// Expects readers_ to be empty. Files without a first record are left out, so Choose finds a
// record in every reader.
bool CMergingReader::TryDay()
{
    const std::string extension = Extension(*format_);
    for (const std::string& pattern : patterns_)
        for (const std::filesystem::path& path : FindSeriesFiles(StreamFolder(*format_, day_, 0), pattern, extension)) {
            auto reader = std::make_unique<CStreamReader>();
            if (reader->Open(path))
                readers_.push_back(std::move(reader));
        }
    return !readers_.empty();
}

void CMergingReader::LoadDay()
{
    if (day_ >= end_)
        return;
    // The day is tried directly first; the root is scanned only when that day yields nothing.
    if (TryDay()) {
        Choose();
        return;
    }
    // Nothing that day: skip to the days the storage holds.
    double first = 0, last = 0;
    if (!ScanDays(*format_, first, last) || day_ > std::trunc(last) || std::trunc(end_) < first)
        return;
    day_ = std::max(day_, first);
    // Lowered for good: later days are bounded by the last one this scan found.
    end_ = std::min(end_, last);
    for (; day_ < end_; day_ += 1.0)
        if (TryDay()) {
            Choose();
            return;
        }
}

void CMergingReader::Choose()
{
    chosen_ = 0;
    for (std::size_t i = 1; i < readers_.size(); ++i) {
        std::size_t sizeA = 0, sizeB = 0;
        const std::uint8_t* a = readers_[i]->Record(sizeA);
        const std::uint8_t* b = readers_[chosen_]->Record(sizeB);
        // Less is strict, so among equal records the earlier reader keeps its place.
        if (format_->Less(a, sizeA, b, sizeB))
            chosen_ = i;
    }
}

void CMergingReader::MoveNext()
{
    if (readers_.empty())
        return;
    // Erasing shifts the later readers, so chosen_ means nothing until Choose or LoadDay has run
    // again.
    if (!readers_[chosen_]->Next())
        readers_.erase(readers_.begin() + static_cast<std::ptrdiff_t>(chosen_));
    if (readers_.empty()) {
        day_ += 1.0;
        if (day_ < end_)
            LoadDay();
        return;
    }
    Choose();
}

} // namespace KELvo::CallStats
