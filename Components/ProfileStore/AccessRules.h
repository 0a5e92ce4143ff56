// Who may do what with property groups, judged from the caller context of the call in
// progress: the server role and administrators open any group; a user opens only the group
// named by its own account identity (without regard to case); only administrators remove
// groups or list them all.
#pragma once
#include "Platform/Com/Bstr.h"

namespace KELvo::ProfileStore {

// Raises kAccessDenied "You are not allowed to access this data" unless the caller may
// open the group.
void CheckGroupAccess(const Platform::Bstr& group);
// Raises kActionDenied "You are not allowed to perform this action" unless the caller is
// an administrator.
void CheckAdministrator();
// Raises kAccessDenied unless the caller holds the server role or is an administrator.
void CheckServerOrAdministrator();
// Null when the caller may list every group (an administrator), else its account identity,
// whose groups alone it may list.
Platform::Bstr GroupListingAccount();

} // namespace KELvo::ProfileStore
