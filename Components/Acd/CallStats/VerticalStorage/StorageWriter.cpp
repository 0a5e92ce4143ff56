/*
 * Routes each record by day and series to a set of open writers, one per stream. AppendRecord
 * picks the day slot, has OpenSeriesFiles create or repair the files on first use, then writes the
 * main stream before the others. FlushAll and CloseSeries work on the same slots without a lock,
 * so calls must not overlap.
 */
#include "Components/Acd/CallStats/VerticalStorage/StorageWriter.h"

#include "Components/Acd/CallStats/VerticalStorage/StorageFiles.h"

#include <cmath>
#include <utility>

namespace KELvo::CallStats {

bool CStorageWriter::OpenSeriesFiles(const CStorageFormat& format, const std::u16string& series, Platform::DATE date,
                                     Writers& writers)
{
    const std::optional<std::string> name = StorageFileName(series);
    if (!name)
        return false;
    const double day = std::trunc(date);
    if (DayFolderName(day).empty())
        return false;
    const std::string file = *name + Platform::Utf16ToUtf8(format.GetExtension());
    std::uint64_t expected = kUnknownCount;
    for (std::size_t stream = 0; stream < format.GetStreamCount(); ++stream) {
        const std::filesystem::path path = StreamFolder(format, day, stream) / file;
        const std::vector<std::uint8_t> header = MakeHeader(format, stream, series, date);
        int fd;
        bool fresh = false;
        if (IsPlainFile(path)) {
            // A copy, because the repair changes its argument and only the main stream may set the
            // count. With 7 records in the main file, a parallel file of 9 is cut to 7 and one of
            // 5 gets two zero records.
            std::uint64_t count = expected;
            fd = RepairStorageFile(path, header, count);
            if (stream == 0)
                expected = count;
        } else {
            fd = OpenStorageFileForAppending(path);
            fresh = true;
        }
        if (fd < 0)
            return false;
        auto writer = std::make_unique<BufferedFileWriter>(fd);
        if (fresh) {
            if (!writer->Write(header.data(), header.size()))
                return false;
            writer->Flush();
        }
        writers.push_back(std::move(writer));
    }
    return true;
}

bool CStorageWriter::AppendRecord(const CStorageFormat& format, const IRecordSource& source, const std::u16string& series,
                                  Platform::DATE date)
{
    const double day = std::trunc(date);
    // With day 10 current and day 9 previous, an event of day 11 swaps the slots, drops day 9 and
    // reuses its slot; a late event of day 10 then only swaps back.
    if (current_->day != day) {
        appends_ = 0;
        std::swap(current_, previous_);
        if (current_->day != day) {
            current_->series.clear();
            current_->day = day;
        }
    }
    if (++appends_ > kAppendsBeforeClosingPreviousDay) {
        previous_->series.clear();
        appends_ = 0;
    }
    Writers& writers = current_->series[series];
    // A failed open removes the whole entry, so a partly filled set is not taken for an open
    // series.
    if (writers.empty() && !OpenSeriesFiles(format, series, date, writers)) {
        current_->series.erase(series);
        return false;
    }
    for (std::size_t stream = 0; stream < writers.size(); ++stream) {
        std::uint32_t size = 0;
        format.GetStreamInfo(stream, size);
        // Only variable streams carry a length, and an empty record is that length alone.
        if (size == 0) {
            size = source.GetSize(stream);
            if (!writers[stream]->WriteNumber(size))
                return false;
        }
        if (size > 0 && !writers[stream]->Write(source.GetData(stream), size))
            return false;
    }
    return true;
}

void CStorageWriter::FlushAll()
{
    for (Slot& slot : slots_)
        for (auto& [name, writers] : slot.series)
            for (auto& writer : writers)
                writer->Flush();
}

void CStorageWriter::CloseSeries(const std::u16string& series)
{
    // The series may have files open for both days.
    for (Slot& slot : slots_)
        slot.series.erase(series);
}

} // namespace KELvo::CallStats
