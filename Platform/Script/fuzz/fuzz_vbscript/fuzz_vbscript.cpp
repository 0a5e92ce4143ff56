// Script text from outside (scripting blocks, prompt definitions, .vbs files) parsed and run by
// the VBScript interpreter: it must end every input with a result or a language error, never
// a crash or a hang (a run is stopped after a bounded number of steps, as a session's stop
// would stop it).
#include "Platform/Script/VBScript/VbInterpreter.h"
#include "Platform/Script/VBScript/VbParser.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

using namespace Platform::Script::Vb;

class BoundedHost final : public Interpreter::Host {
public:
    bool Interrupted() override { return ++steps_ > 20000; }
    const std::vector<Platform::ComPtr<Platform::IDispatch>>& GlobalMembers() override { return none_; }

private:
    std::uint64_t steps_ = 0;
    std::vector<Platform::ComPtr<Platform::IDispatch>> none_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 4096) return 0;
    const std::u16string text = Platform::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
    auto program = std::make_shared<Program>();
    SyntaxError error;
    if (!Parse(text, program.get(), &error)) return 0;
    BoundedHost host;
    Interpreter vm(host);
    try {
        vm.Run(program);
    } catch (const RuntimeError&) {
    } catch (const StopSignal&) {
    }
    return 0;
}
