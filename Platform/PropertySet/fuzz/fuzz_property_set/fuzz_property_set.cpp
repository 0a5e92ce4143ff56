// Property-set texts from outside (database columns, call data): whatever the text,
// loading gives a set or a failure with a description, and a set that loaded saves to a
// text that loads back to the same set and saves to the same text again.
#include "Platform/PropertySet/PropertySetText.h"

#include "Platform/Com/ErrorInfo.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace Platform;
using namespace Platform::PropertySet;

namespace {

bool Same(const Properties& a, const Properties& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].node != b[i].node) return false;
        // NaN never equals itself: a value that does not compare equal must at least be of
        // the same type and save to the same text.
        const Variant& x = a[i].value;
        const Variant& y = b[i].value;
        if (x.Type() != y.Type() || (x != y && SaveText({a[i]}) != SaveText({b[i]}))) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Properties first;
    try {
        first = LoadText(Bstr::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size)));
    } catch (const ComError& e) {
        if (e.Error() != E_FAIL || e.Description().Empty()) __builtin_trap();
        return 0;
    }
    std::u16string saved = SaveText(first);
    Properties second;
    try {
        second = LoadText(Bstr(saved));
    } catch (const ComError&) {
        __builtin_trap();
    }
    if (!Same(first, second) || SaveText(second) != saved) __builtin_trap();
    return 0;
}
