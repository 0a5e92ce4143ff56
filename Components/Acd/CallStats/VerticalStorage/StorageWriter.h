// Appending statistics records to the day files of their series. Files stay open for their
// day, so an append costs a copy into a 1024-byte buffer; two day slots keep yesterday's
// files open beside today's, so a late event of the day before still finds them, until 8192
// appends have gone to the new day.
#pragma once
#include "Components/Acd/CallStats/VerticalStorage/BufferedFile.h"
#include "Components/Acd/CallStats/VerticalStorage/VerticalStorage.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace KELvo::CallStats {

class CStorageWriter {
public:
    static constexpr unsigned kAppendsBeforeClosingPreviousDay = 8192;

    CStorageWriter() = default;
    ~CStorageWriter() = default;
    CStorageWriter(const CStorageWriter&) = delete;
    CStorageWriter& operator=(const CStorageWriter&) = delete;

    // Appends one record to every stream of the series for the event's day. False when a
    // stream could not be opened (the series' files are dropped, so the next append tries
    // again) or a write failed.
    bool AppendRecord(const CStorageFormat& format, const IRecordSource& source, const std::u16string& series, Platform::DATE date);
    void FlushAll();
    void CloseSeries(const std::u16string& series);

    // How many series have files open, for the owner's tests.
    std::size_t OpenSeries() const { return slots_[0].series.size() + slots_[1].series.size(); }

private:
    using Writers = std::vector<std::unique_ptr<BufferedFileWriter>>;
    struct Slot {
        double day = 0;
        std::map<std::u16string, Writers> series;
    };

    bool OpenSeriesFiles(const CStorageFormat& format, const std::u16string& series, Platform::DATE date, Writers& writers);

    Slot slots_[2];
    Slot* current_ = &slots_[0];
    Slot* previous_ = &slots_[1];
    unsigned appends_ = 0;
};

} // namespace KELvo::CallStats
