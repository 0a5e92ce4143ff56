// The data text of a recorder call: the recording's file name and media format, written by
// the recording engine and read back by the Record block, both through the call-data class.
#pragma once
#include "Platform/Com/Bstr.h"
#include "Platform/Com/Variant.h"

#include <cstdint>
#include <string>

namespace KELvo::Ostrel {

// The text with "FileName" = "%ls" and "MediaFormat" = the format; raises when the class
// cannot be made or refuses.
Platform::Bstr MakeCallDataTemplate(std::int32_t mediaFormat);
// The template with the file name in place of "%ls". Set through the class, so that the
// name reaches the reader as it is whatever characters it holds.
Platform::Bstr FillCallData(const Platform::Bstr& callDataTemplate, const std::string& fileName);

struct CallDataValues {
    Platform::Variant fileName;
    Platform::Variant mediaFormat;
};
// The two values of a call's data text; raises when the text does not load.
CallDataValues ReadCallData(const Platform::Bstr& text);

} // namespace KELvo::Ostrel
