// Late-bound calls with whatever argument blocks a caller can build: any member id,
// flags, argument count, named ids and argument types, values passed by reference
// included. A call may fail; it must never crash or leak.
#include "Platform/Com/tests/TestGreeter.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace Platform;
using namespace ComTest;

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
    std::uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
    template <class T>
    T Value()
    {
        T v{};
        std::size_t n = std::min<std::size_t>(sizeof v, static_cast<std::size_t>(end_ - p_));
        std::memcpy(&v, p_, n);
        p_ += n;
        return v;
    }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

constexpr DISPID kIds[] = {0, 1, 2, 3, 4, 5, 6, 7, 20, -4, 1234};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input in(data, size);
    ComPtr<CGreeter> greeter = CGreeter::Make();
    ComPtr<IDispatch> d = greeter.As<IDispatch>();

    const DISPID id = kIds[in.Byte() % std::size(kIds)];
    const WORD flags = in.Byte() & 0x0F;
    const UINT count = in.Byte() % 7;
    const UINT named = count ? in.Byte() % (count + 1) : 0;

    // Storage that by-reference arguments point at; sized up front so it never moves.
    std::vector<std::int32_t> ints(count);
    std::vector<Variant> refs(count);
    std::vector<Variant> args(count);
    std::vector<DISPID> names(named);
    for (UINT i = 0; i < named; ++i)
        names[i] = static_cast<DISPID>(static_cast<std::int8_t>(in.Byte())) % 12;
    for (UINT i = 0; i < count; ++i) {
        switch (in.Byte() % 12) {
        case 0: break;
        case 1: args[i] = Variant::Null(); break;
        case 2: args[i] = Variant(in.Value<std::int32_t>()); break;
        case 3: args[i] = Variant(in.Value<double>()); break;
        case 4: {
            std::u16string s;
            for (std::uint8_t n = in.Byte() % 16; n > 0; --n)
                s.push_back(static_cast<char16_t>(in.Value<std::uint16_t>()));
            args[i] = Variant(Bstr(s));
            break;
        }
        case 5: args[i] = Variant((in.Byte() & 1) != 0); break;
        case 6: args[i] = Variant::Error(in.Value<std::int32_t>()); break;
        case 7: args[i] = Variant(d.Get()); break;
        case 8:
            ints[i] = in.Value<std::int32_t>();
            args[i] = Variant::ByRef(VT_I4, &ints[i]);
            break;
        case 9:
            refs[i] = Variant(in.Value<std::int32_t>());
            args[i] = Variant::ByRef(VT_VARIANT, &refs[i]);
            break;
        case 10: args[i] = Variant(static_cast<IUnknown*>(nullptr)); break;
        default: args[i] = Variant(in.Value<std::int64_t>()); break;
        }
    }
    DISPPARAMS dp{count ? args.data() : nullptr, named ? names.data() : nullptr, count, named};
    Variant result;
    EXCEPINFO excep;
    UINT argErr = 0;
    d->Invoke(id, GUID_NULL, 0, flags, &dp, &result, (in.Byte() & 1) ? &excep : nullptr, &argErr);
    greeter->lastExtra_ = Variant(); // Flag keeps its argument, which may be the greeter itself
    return 0;
}
