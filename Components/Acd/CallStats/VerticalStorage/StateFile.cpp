/*
 * Loads and saves an object's state as a version word followed by what the object's own ReadState
 * and WriteState handle. Both directions find the file through PathIn, and the changed flag lets
 * SaveIfChanged skip an object with nothing new.
 */
#include "Components/Acd/CallStats/VerticalStorage/StateFile.h"

#include "Components/Acd/CallStats/VerticalStorage/StorageFiles.h"

#include <cerrno>
#include <unistd.h>

namespace KELvo::CallStats {

std::filesystem::path CStateFile::PathIn(std::u16string_view folder) const
{
    const std::optional<std::string> name = StorageFileName(GetName());
    if (!name)
        return {};
    return ResolveStoragePath(folder) / (*name + ".ved");
}

bool CStateFile::Load(std::u16string_view folder)
{
    // Clearing comes before the first check that can fail, so each early return leaves cleared
    // state rather than old values.
    Clear();
    const std::filesystem::path path = PathIn(folder);
    if (path.empty())
        return false;
    const int fd = OpenStorageFileForReading(path);
    if (fd < 0)
        return false;
    BufferedFileReader reader(fd);
    std::uint32_t version = 0;
    if (!reader.ReadNumber(version) || version != kVersion)
        return false;
    ReadState(reader);
    changed = false;
    return true;
}

bool CStateFile::Save(std::u16string_view folder)
{
    const std::filesystem::path path = PathIn(folder);
    if (path.empty())
        return false;
    // The old file is removed because the open below appends; otherwise the new state would land
    // behind the old. A file that was not there is no failure.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return false;
    const int fd = OpenStorageFileForAppending(path);
    if (fd < 0)
        return false;
    BufferedFileWriter writer(fd);
    if (!writer.WriteNumber(kVersion))
        return false;
    WriteState(writer);
    writer.Close();
    changed = false;
    return true;
}

bool CStateFile::SaveIfChanged(std::u16string_view folder) { return !changed || Save(folder); }

} // namespace KELvo::CallStats
