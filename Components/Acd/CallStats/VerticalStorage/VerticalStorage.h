// Statistics events in plain files, one folder per calendar day ("YYYYMMDD"), so reports
// over days and months need no database. A series (say, one agent's events of one day) is a
// main-stream file and one parallel file per further stream; record n of every stream file
// belongs to record n of the main stream.
//
// Every file starts with a 12-byte header {header size, version 100, record size (0:
// variable, each record a 4-byte length and its bytes)} and the format's extension bytes;
// no count or trailer follows, so a file ends after its last whole record.
//
// The storage knows nothing of what a record means: the owner's format object names the
// root, the streams and their record sizes, the header extension and the order of records.
#pragma once
#include "Platform/Com/Variant.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace KELvo::CallStats {

namespace VerticalStorage {
constexpr std::uint32_t FileVersion = 100;
constexpr std::uint32_t HeaderSize = 12;
} // namespace VerticalStorage

class CStorageFormat {
public:
    virtual ~CStorageFormat() = default;
    // Strict order of two main-stream records, for the merging reader.
    virtual bool Less(const void* a, std::size_t sizeA, const void* b, std::size_t sizeB) const = 0;
    // Streams of every series, the main stream included.
    virtual std::size_t GetStreamCount() const = 0;
    // The stream's folder inside the day folder (empty: the day folder itself) and its
    // record size (0: variable).
    virtual std::u16string GetStreamInfo(std::size_t stream, std::uint32_t& recordSize) const = 0;
    // The root folder, as the owner's setting gives it.
    virtual std::u16string GetStoragePath() const = 0;
    virtual std::u16string GetExtension() const { return u".ves"; }
    // The extension bytes of a new file of the stream; with a null buffer only their number.
    virtual std::size_t WriteHeaderExtension(std::size_t stream, const std::u16string& series, Platform::DATE date,
                                             std::size_t size, std::uint8_t* buffer) const = 0;
};

// One appended record's value in each stream.
class IRecordSource {
public:
    virtual ~IRecordSource() = default;
    // Asked only for streams of variable size.
    virtual std::uint32_t GetSize(std::size_t stream) const = 0;
    virtual const void* GetData(std::size_t stream) const = 0;
};

// The day folder of a DATE's whole day, "YYYYMMDD", empty outside the calendar.
std::string DayFolderName(double day);
// The folder of a stream on a day: root/YYYYMMDD[/stream folder].
std::filesystem::path StreamFolder(const CStorageFormat& format, double day, std::size_t stream);
// A new file's header for the stream: 12 bytes then the format's extension.
std::vector<std::uint8_t> MakeHeader(const CStorageFormat& format, std::size_t stream, const std::u16string& series,
                                     Platform::DATE date);

// The first and last day folder of the format's root; last is raised to the end of its day.
// False, both 0, when there is none.
bool ScanDays(const CStorageFormat& format, double& first, double& last);

// Puts an existing file back in order before it is appended to again, after a crash or a
// partial write: a damaged header starts it anew with `header`; otherwise it is cut after
// its last whole record and then brought to `expected` records, the count its main stream
// holds (kUnknownCount for the main stream itself, which then sets it), by cutting or by
// adding zero records. The file stays locked and is returned open for appending; -1 when it
// cannot be opened or put in order.
constexpr std::uint64_t kUnknownCount = ~std::uint64_t{0};
int RepairStorageFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& header, std::uint64_t& expected);

} // namespace KELvo::CallStats
