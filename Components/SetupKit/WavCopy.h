// CopyWavWithConvertInPureFormat: a WAVE file copied to a new file in PureWaveFormat.
#pragma once
#include "Platform/Base/Hresult.h"

#include <filesystem>

namespace KELvo::SetupKit {

// S_OK when the copy was made; S_FALSE, with the destination untouched, when the source
// cannot be opened or is no usable WAVE file. A destination that cannot be written raises
// ComError and is left as it was. A source that cannot be read to its end gives a copy of
// what was read.
Platform::HRESULT CopyWavToPureFormat(const std::filesystem::path& src, const std::filesystem::path& dest);

} // namespace KELvo::SetupKit
