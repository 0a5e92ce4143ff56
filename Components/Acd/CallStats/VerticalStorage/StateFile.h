// The running state of a statistics object that must outlive the server, kept in one small
// "<name>.ved" file of a folder its owner chooses: a version word (1), then whatever the
// object writes. The object supplies its name and how its state is cleared, read and
// written; this base names the file and loads and saves it.
#pragma once
#include "Components/Acd/CallStats/VerticalStorage/BufferedFile.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace KELvo::CallStats {

class CStateFile {
public:
    static constexpr std::uint32_t kVersion = 1;

    virtual ~CStateFile() = default;

    // True when the state was read; otherwise the state is left cleared.
    bool Load(std::u16string_view folder);
    // True when the file was written.
    bool Save(std::u16string_view folder);
    bool SaveIfChanged(std::u16string_view folder);

    // The file of this object in the folder; empty when the name is none a file can have.
    std::filesystem::path PathIn(std::u16string_view folder) const;

protected:
    virtual std::u16string GetName() const = 0;
    virtual void Clear() = 0;
    virtual void ReadState(BufferedFileReader& reader) = 0;
    virtual void WriteState(BufferedFileWriter& writer) = 0;

    bool changed = false;
};

} // namespace KELvo::CallStats
