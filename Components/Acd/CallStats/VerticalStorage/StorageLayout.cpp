// Where the storage's files lie, their headers, and the scan of the day folders.
#include "Components/Acd/CallStats/VerticalStorage/BufferedFile.h"
#include "Components/Acd/CallStats/VerticalStorage/StorageFiles.h"
#include "Components/Acd/CallStats/VerticalStorage/VerticalStorage.h"

#include "Platform/Com/DateTime.h"

#include <cmath>
#include <cstdio>

namespace KELvo::CallStats {
namespace {

// A decimal field of a day folder's name: it must start with a digit, and reads the digits
// that follow as the number.
bool DateField(std::string_view text, int& value)
{
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    // Reading stops at the first character that is no digit, so "1x" reads as 1, while "x1" was
    // already refused above.
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
    }
    return true;
}

} // namespace

// The time of day is cut off first, so each moment of 5 March 2024 gives "20240305". A value with
// no calendar date gives an empty name.
std::string DayFolderName(double day)
{
    const std::optional<Platform::CalendarTime> cal = Platform::CalendarFromDate(std::trunc(day));
    if (!cal)
        return {};
    char name[16];
    std::snprintf(name, sizeof name, "%04d%02d%02d", cal->year, cal->month, cal->day);
    return name;
}

std::filesystem::path StreamFolder(const CStorageFormat& format, double day, std::size_t stream)
{
    std::filesystem::path folder = ResolveStoragePath(format.GetStoragePath()) / DayFolderName(day);
    // Stream 0 lies in the day folder itself; a later stream gets a subfolder if the format names
    // one.
    if (stream > 0) {
        std::uint32_t size = 0;
        const std::u16string sub = format.GetStreamInfo(stream, size);
        if (!sub.empty())
            folder /= StoragePattern(sub);
    }
    return folder;
}

std::vector<std::uint8_t> MakeHeader(const CStorageFormat& format, std::size_t stream, const std::u16string& series,
                                     Platform::DATE date)
{
    // The extension is asked for twice: first with no buffer, to learn its size, and then with the
    // room made for it. Both calls must agree on the size, because the header is allocated from
    // the first answer.
    const std::size_t extension = format.WriteHeaderExtension(stream, series, date, 0, nullptr);
    std::vector<std::uint8_t> header(VerticalStorage::HeaderSize + extension);
    std::uint32_t recordSize = 0;
    format.GetStreamInfo(stream, recordSize);
    // The first word is the length of the whole header including the extension, so the records
    // start at that offset. The file version follows at 4 and the record size at 8.
    StoreNumber(header.data(), static_cast<std::uint32_t>(header.size()));
    StoreNumber(header.data() + 4, VerticalStorage::FileVersion);
    StoreNumber(header.data() + 8, recordSize);
    if (extension > 0)
        format.WriteHeaderExtension(stream, series, date, extension, header.data() + VerticalStorage::HeaderSize);
    return header;
}

bool ScanDays(const CStorageFormat& format, double& first, double& last)
{
    first = last = 0;
    bool found = false;
    std::error_code ec;
    // With the error code given, a storage folder that cannot be opened yields no entries, so the
    // scan returns false with both dates 0.
    for (const auto& entry : std::filesystem::directory_iterator(ResolveStoragePath(format.GetStoragePath()), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() != 8 || !IsFolder(entry.path()))
            continue;
        Platform::CalendarTime cal;
        if (!DateField(std::string_view(name).substr(0, 4), cal.year) || !DateField(std::string_view(name).substr(4, 2), cal.month) ||
            !DateField(std::string_view(name).substr(6, 2), cal.day))
            continue;
        // Eight characters that read as numbers may still be no date, such as a month of 13, and a
        // folder without a date is passed over.
        const std::optional<Platform::DATE> day = Platform::DateFromCalendar(cal);
        if (!day)
            continue;
        // The found flag makes the first day set both ends; comparing with the initial 0 alone
        // would leave first at 0 for later dates.
        if (!found || *day < first)
            first = *day;
        if (!found || *day > last)
            last = *day;
        found = true;
    }
    // Dates count in days, so the added fraction stretches the range to the last second of the
    // last day: folders for days 45356 and 45358 give 45356 to 45358.99999.
    if (found)
        last += 0.99999;
    return found;
}

} // namespace KELvo::CallStats
