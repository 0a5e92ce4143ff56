/*
 * Detects Russian from the LANGID's primary-language bits: 0x419 & 0x3FF is 0x19.
 */
#include "Components/Acd/Algorithms/DialogTemplate.h"

namespace KELvo::Acd {

bool IsRussian(unsigned language)
{
    return (language & 0x3FF) == 0x19;
}

} // namespace KELvo::Acd
