// Addresses of prompt-store items: mr://[owner@]host/service/item[#language][?query]. The
// host is not used (the store is the local one); the owner defaults to the shared prompts'
// owner, and the language to the connection's default (-1).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace KELvo::PromptComposer {

struct MrUrl {
    std::u16string owner;
    std::u16string service;
    std::u16string item;
    std::int32_t language = -1;
};

// Whether the text begins with the scheme in any case (the caller then parses it).
bool IsMrUrl(std::u16string_view url);
// Splits an mr URL; a URL that does not split throws a ComError (E_FAIL) naming the check it
// failed.
MrUrl ParseMrUrl(std::u16string_view url);

} // namespace KELvo::PromptComposer
