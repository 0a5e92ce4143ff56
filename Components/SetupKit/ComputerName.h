// The computer's short name as the installation helpers report it: the host name's first
// label in capitals, at most 15 characters.
#pragma once
#include <string>

namespace KELvo::SetupKit {

std::u16string ComputerName();

} // namespace KELvo::SetupKit
