// The Win32 error a failed system call's errno stands for, as set-up scripts compare them.
#pragma once
#include "Platform/Base/Win32Errors.h"

namespace KELvo::SetupKit {

Platform::LONG Win32ErrorOfErrno(int error);

} // namespace KELvo::SetupKit
