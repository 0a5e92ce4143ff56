// The calls a filter node lists: the keys of the matching conversations in display order, and
// the texts of a window of rows around the one the view asks for. Only keys are read for the
// whole result; texts are read for at most kWindowSize rows at a time.
#pragma once
#include "Components/Mmc/Tally/CallQuery.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace KELvo::Tally {

// The texts of one listed call, in the column order of the list (ConvType and CallHubID are
// the last two columns and stay numbers).
struct CallRow {
    enum Text {
        StartDate, StartTime, ConnectedTime, Duration, EndTime, EndDate, CallerName, CallerNumber, CalledNumber1,
        CallerLine, CalleeName, CalleeNumber, CalledNumber2, CalleeLine, TextCount
    };
    std::array<std::u16string, TextCount> texts;
    std::int32_t convType = 0;
    std::int32_t callHubId = 0;
};

// The words the rows use for missing values, from the viewer's string table.
struct CallTexts {
    std::u16string unknown = u"Unknown";
    std::u16string notAvailable = u"N/A";
};

inline constexpr std::size_t kWindowBefore = 199; // rows read before the wanted one
inline constexpr std::size_t kWindowAfter = 199;  // and after it
inline constexpr std::size_t kWindowSize = kWindowBefore + 1 + kWindowAfter;

// The keys of the key query, in its order. Throws Platform::Db::Error.
std::vector<std::int32_t> ReadKeys(Platform::Db::Connection& db, const KeyQuery& query);

// The rows of the keys around keys[row] (kWindowBefore before it, kWindowAfter after it,
// as far as there are keys), by key. `currentFormat` says whether the table has the called
// numbers and the call identifier; without them those columns stay empty and 0. Throws
// Platform::Db::Error.
std::map<std::int32_t, CallRow> ReadRowWindow(Platform::Db::Connection& db, const std::vector<std::int32_t>& keys,
                                              std::size_t row, bool currentFormat, const CallTexts& words = {});

// Makes the connection compare LIKE patterns case-sensitively, as the list's filters mean.
void PrepareCallLogConnection(Platform::Db::Connection& db);

} // namespace KELvo::Tally
