/*
 * Maps errno values to Win32 codes, several to one.
 */
#include "Components/SetupKit/SystemErrors.h"

#include <cerrno>

namespace KELvo::SetupKit {

// Values not listed, such as ELOOP from opening a link with O_NOFOLLOW, become ERROR_GEN_FAILURE.
// LoadKey also passes values it chose itself: EINVAL for a malformed key file, EIO when no random
// bytes could be had.
Platform::LONG Win32ErrorOfErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return Platform::ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return Platform::ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
        return Platform::ERROR_DISK_FULL;
    case ENOMEM:
        return Platform::ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG:
        return Platform::ERROR_FILENAME_EXCED_RANGE;
    case EINVAL:
        return Platform::ERROR_INVALID_DATA;
    case EIO:
        return Platform::ERROR_IO_DEVICE;
    default:
        return Platform::ERROR_GEN_FAILURE;
    }
}

} // namespace KELvo::SetupKit
