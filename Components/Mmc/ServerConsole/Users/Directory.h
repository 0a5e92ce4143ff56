// The user directory as the Users node uses it: the book of this machine's directory, the
// server's users group in it (by its well-known name, in either directory mode) and an
// account's description. Every failing call raises a ComError with the directory's text.
#pragma once
#include "Components/AccountBook/Client/KELvoAccountBook.h"
#include "Platform/Com/ComPtr.h"

#include <cstdint>
#include <optional>
#include <string>

namespace KELvo::ServerConsole {

inline constexpr const char16_t* kUsersGroupName = u"KelvoUsers";

// The directory object, opened on this machine's directory.
Platform::ComPtr<IAccountBook> OpenAccountBook();
Platform::ComPtr<IUdGroup> GetUsersGroup(IAccountBook* book);
// The users the operator chooses in the directory's picker; the count is 0 when none was.
Platform::ComPtr<IUdObjects> ChooseDirectoryUsers(IAccountBook* book, std::int32_t& count);
// The account's description; nothing when the directory keeps no text at all.
std::optional<std::u16string> GetDirectoryDescription(const std::u16string& accountId);

} // namespace KELvo::ServerConsole
