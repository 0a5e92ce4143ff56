// dial_plan [Google Benchmark options]
//
// The dial plan's translator through the DialRules module: a root translator whose groups
// map 100,000 numbers, each to a child translator with one line (see README.md).
#include <benchmark/benchmark.h>

#include "Components/Orb/ConstValues/ConstValues.h"
#include "Components/Switchboard/DialRules/KELvoDialRules.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Components/Switchboard/Model/KELvoSwitchboard_proxy.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/Variant.h"
#include "Testing/BenchStateRoot.h"
#include "Testing/ToolkitFakes/FakeSecurityManager.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace KELvo;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

constexpr int kNumbers = 100000;
constexpr int kFirstNumber = 1000000;

void Check(HRESULT hr, const char* what)
{
    if (Platform::FAILED(hr)) throw std::runtime_error(std::string(what) + " failed");
}

// The IDispatch members nothing here calls.
template <class Itf>
class NoDispatch : public Itf {
public:
    HRESULT GetTypeInfoCount(Platform::UINT*) override { return Platform::E_NOTIMPL; }
    HRESULT GetTypeInfo(Platform::UINT, Platform::LCID, Platform::ITypeInfo**) override { return Platform::E_NOTIMPL; }
    HRESULT GetIDsOfNames(Platform::REFIID, const char16_t* const*, Platform::UINT, Platform::LCID,
                          Platform::DISPID*) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT Invoke(Platform::DISPID, Platform::REFIID, Platform::LCID, Platform::WORD, Platform::DISPPARAMS*, Variant*,
                   Platform::EXCEPINFO*, Platform::UINT*) override
    {
        return Platform::E_NOTIMPL;
    }
};

// A key-value pair whose value is an object.
class CPair final : public Platform::ComObject<CPair, NoDispatch<IKVPair>> {
public:
    CPair(std::u16string key, Platform::IUnknown* value) : key_(std::move(key)), value_(value) {}
    HRESULT get_Key(Bstr* pVal) override
    {
        *pVal = Bstr(key_);
        return Platform::S_OK;
    }
    HRESULT get_Value(Variant* pVal) override
    {
        *pVal = Variant(value_.Get());
        return Platform::S_OK;
    }
    HRESULT GetInterface(Platform::REFIID iid, void** ppv) override { return value_->QueryInterface(iid, ppv); }

private:
    std::u16string key_;
    ComPtr<Platform::IUnknown> value_;
};

// A list property: its value object and its collection in one.
class CList final : public Platform::ComObject<CList, NoDispatch<IValue>, NoDispatch<IValueCollection>> {
public:
    void Append(std::u16string key, Platform::IUnknown* value)
    {
        const ComPtr<CPair> pair = CPair::Make(std::move(key), value);
        items_.emplace_back(static_cast<Platform::IUnknown*>(static_cast<IKVPair*>(pair.Get())));
    }
    HRESULT get_Value(Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT GetInterface(Platform::REFIID iid, void** ppv) override { return QueryInterface(iid, ppv); }
    HRESULT get_Item(std::int32_t index, Variant* pVal) override
    {
        if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) return Platform::E_INVALIDARG;
        *pVal = items_[static_cast<std::size_t>(index)];
        return Platform::S_OK;
    }
    HRESULT _NewEnum(Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Count(std::int32_t* pVal) override
    {
        *pVal = static_cast<std::int32_t>(items_.size());
        return Platform::S_OK;
    }
    HRESULT EnumerateValues(Platform::IEnumVARIANT**) override { return Platform::E_NOTIMPL; }

private:
    std::vector<Variant> items_;
};

// The configuration of one translator, already in the types the translator asks for.
class CReader final : public Platform::ComObject<CReader, NoDispatch<IConfigObjectReader>> {
public:
    std::map<std::u16string, Variant> properties;

    HRESULT get_ConfigObject(IConfigObject**) override { return Platform::E_NOTIMPL; }
    HRESULT GetPropertyValue(const Bstr& key, std::int32_t, std::int32_t, Variant* ret) override
    {
        const auto found = properties.find(std::u16string(key.View()));
        if (found == properties.end()) return Platform::S_FALSE;
        *ret = found->second;
        return Platform::S_OK;
    }
};

class CLine;

// The line's ISwitchboardPrivateLine: free, with no descriptor; its identity is the line's.
class CLineFace final : public ISwitchboardPrivateLineForwarder {
public:
    explicit CLineFace(Platform::IUnknown& owner) : ISwitchboardPrivateLineForwarder(nullptr, Platform::E_NOTIMPL), owner_(owner) {}
    HRESULT QueryInterface(Platform::REFIID riid, void** ppv) override { return owner_.QueryInterface(riid, ppv); }
    Platform::ULONG AddRef() override { return owner_.AddRef(); }
    Platform::ULONG Release() override { return owner_.Release(); }
    HRESULT get_IsBusy(Platform::VARIANT_BOOL* pVal) override
    {
        *pVal = Platform::VARIANT_FALSE;
        return Platform::S_OK;
    }
    HRESULT get_SD(Bstr* pVal) override
    {
        *pVal = Bstr();
        return Platform::S_OK;
    }

private:
    Platform::IUnknown& owner_;
};

// A line that lends its lock at once.
class CLine final : public Platform::ComObject<CLine, NoDispatch<IWorkingObjectPool>, ISwitchboardLineLock> {
public:
    CLine() : face_(*static_cast<IWorkingObjectPool*>(this)) {}
    HRESULT Get(Platform::IUnknown** ret) override
    {
        *ret = static_cast<IWorkingObjectPool*>(this);
        AddRef();
        return Platform::S_OK;
    }
    HRESULT Get2(Platform::REFIID iid, void** ret) override { return QueryInterface(iid, ret); }
    HRESULT GetLock(Platform::IUnknown** ppLock) override { return Get(ppLock); }

protected:
    HRESULT QueryMore(Platform::REFIID riid, void** ppv) override
    {
        if (riid == IID_ISwitchboardLine || riid == IID_ISwitchboardPrivateLine) {
            *ppv = static_cast<ISwitchboardPrivateLine*>(&face_);
            AddRef();
            return Platform::S_OK;
        }
        *ppv = nullptr;
        return Platform::E_NOINTERFACE;
    }

private:
    CLineFace face_;
};

// A new translator of the module, loaded with the lists and properties given.
ComPtr<ISwitchboardAddressTranslator2> MakeTranslator(CList* map, CList* lines)
{
    ComPtr<IActiveObject> object;
    Check(Platform::CoCreateInstance(CLSID_AddressTranslator, nullptr, Platform::CLSCTX_INPROC_SERVER,
                                     IID_IActiveObject, object.PutVoid()),
          "creating a translator");
    const ComPtr<CReader> reader = CReader::Make();
    if (map) reader->properties[u"Map"] = Variant(static_cast<Platform::IUnknown*>(static_cast<IValue*>(map)));
    reader->properties[u"Lines"] = Variant(static_cast<Platform::IUnknown*>(static_cast<IValue*>(lines)));
    std::int32_t flags = 0;
    Check(object->Load(reader.Get(), &flags), "loading a translator");
    ComPtr<ISwitchboardAddressTranslator2> translator;
    Check(object.As(&translator), "asking for the translator");
    return translator;
}

struct Plan {
    ComPtr<ISwitchboardAddressTranslator2> root;
    std::vector<Bstr> numbers;
    double rootBytes = 0;    // heap the root translator holds once loaded
    double childBytes = 0;   // heap the child translators hold once loaded, all of them
    double processBytes = 0; // the process's resident size with the whole plan loaded
};

// Large blocks (a table of 100,000 groups) are mapped apart from the heap's arena: both count.
double HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

double ResidentBytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) * 1024;
    return 0;
}

Plan& ThePlan()
{
    static Plan plan = [] {
        Plan made;
        const ComPtr<CList> map = CList::Make();
        for (int i = 0; i < kNumbers; ++i) {
            const std::string number = std::to_string(kFirstNumber + i);
            const ComPtr<CList> lines = CList::Make();
            const ComPtr<CLine> line = CLine::Make();
            lines->Append(u"", static_cast<IWorkingObjectPool*>(line.Get()));
            const double before = HeapInUse();
            const ComPtr<ISwitchboardAddressTranslator2> child = MakeTranslator(nullptr, lines.Get());
            made.childBytes += HeapInUse() - before;
            ComPtr<IWorkingObjectPool> pool;
            Check(child.As(&pool), "asking for the child's pool");
            map->Append(u"P:" + std::u16string(number.begin(), number.end()) + u",Y", pool.Get());
            made.numbers.push_back(Bstr::FromUtf8(number));
        }
        const ComPtr<CList> noLines = CList::Make();
        const double before = HeapInUse();
        made.root = MakeTranslator(map.Get(), noLines.Get());
        made.rootBytes = HeapInUse() - before;
        made.processBytes = ResidentBytes();
        return made;
    }();
    return plan;
}

// The numbers in a fixed random order, so that each run asks the same.
std::vector<std::size_t> Order()
{
    std::vector<std::size_t> order(kNumbers);
    std::mt19937 random(20061);
    for (auto& i : order) i = random() % kNumbers;
    return order;
}

void Translate(benchmark::State& state)
{
    Plan& plan = ThePlan();
    // The addresses in the order asked, as a caller holds the one it asks about.
    std::vector<Bstr> addresses;
    for (std::size_t i : Order()) addresses.push_back(plan.numbers[i]);
    const Bstr trustee(u"S-1-5-21-1-2-3-1001");
    std::size_t next = 0;
    for (auto _ : state) {
        Bstr toDial;
        ComPtr<Platform::IUnknown> lock;
        ComPtr<IWorkingObjectPool> line;
        const HRESULT hr =
            plan.root->TranslateAddress(trustee, addresses[next], ATF_Lock, &toDial, lock.Put(), line.Put());
        if (hr != Platform::S_OK) state.SkipWithError("a translation failed");
        benchmark::DoNotOptimize(toDial);
        next = (next + 1) % addresses.size();
    }
    state.SetItemsProcessed(state.iterations());
}

// The reference: a binary search of the same addresses, in the same order, in a sorted table
// of the numbers' texts, reading the entry found; what any logarithmic look-up of them costs.
void RawSearch(benchmark::State& state)
{
    const Plan& plan = ThePlan();
    std::vector<std::u16string> table;
    for (const Bstr& number : plan.numbers) table.emplace_back(number.View());
    std::sort(table.begin(), table.end());
    std::vector<Bstr> addresses;
    for (std::size_t i : Order()) addresses.push_back(plan.numbers[i]);
    std::size_t next = 0;
    for (auto _ : state) {
        const std::u16string_view address = addresses[next].View();
        const auto found = std::lower_bound(table.begin(), table.end(), address,
                                            [](const std::u16string& a, std::u16string_view b) { return a < b; });
        if (found == table.end() || *found != address) state.SkipWithError("a number was not found");
        benchmark::DoNotOptimize(found->size());
        next = (next + 1) % addresses.size();
    }
    state.SetItemsProcessed(state.iterations());
}

void Validate(benchmark::State& state, std::size_t digits)
{
    Plan& plan = ThePlan();
    const std::vector<std::size_t> order = Order();
    std::vector<Bstr> sequences;
    for (std::size_t i : order) sequences.emplace_back(std::u16string(plan.numbers[i].View().substr(0, digits)));
    const Bstr trustee(u"S-1-5-21-1-2-3-1001");
    std::size_t next = 0;
    for (auto _ : state) {
        _SV_RESULT result = SVR_S_VALID_SEQUENCE;
        benchmark::DoNotOptimize(plan.root->IsSequenceValid(trustee, sequences[next], &result));
        next = (next + 1) % sequences.size();
    }
    state.SetItemsProcessed(state.iterations());
}

void ValidateWhole(benchmark::State& state)
{
    Validate(state, 7);
}

void ValidatePartial(benchmark::State& state)
{
    Validate(state, 4);
}

// Keeps each benchmark's rate for the result line.
class Reporter : public benchmark::ConsoleReporter {
public:
    Reporter() : ConsoleReporter(OO_Tabular) {}
    std::map<std::string, double> rates;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const auto rate = run.counters.find("items_per_second");
            if (rate != run.counters.end() && run.run_type == Run::RT_Iteration)
                rates[run.benchmark_name()] = rate->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

BENCHMARK(RawSearch);
BENCHMARK(Translate);
BENCHMARK(ValidateWhole)->Name("Validate");
BENCHMARK(ValidatePartial);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // A state root of the run's own: the module's registration lives there.
    const Testing::BenchStateRoot stateRoot("kelvo-dial-plan");
    int rc = 0;
    try {
        Check(Platform::RegisterModule(KELVO_DIAL_RULES_MODULE), "registering DialRules");
        // Translators ask the directory's security manager for rights; no descriptor is set
        // here, so it is made but never asked.
        Testing::ScopedFakeSecurityManager security;
        const Plan& plan = ThePlan();
        Reporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        // The goals: at least 1M look-ups a second and at most 200 bytes a number in the
        // root translator (its groups and its references to the children).
        const double raw = reporter.rates["RawSearch"];
        std::printf("dial_plan result: numbers=%d raw_search_per_s=%.0f translate_per_s=%.0f validate_per_s=%.0f "
                    "validate_partial_per_s=%.0f translate_vs_raw=%.2f root_bytes_per_number=%.1f "
                    "child_bytes_per_child=%.0f process_bytes_per_number=%.0f\n",
                    kNumbers, raw, reporter.rates["Translate"], reporter.rates["Validate"],
                    reporter.rates["ValidatePartial"], raw > 0 ? reporter.rates["Translate"] / raw : 0,
                    plan.rootBytes / kNumbers, plan.childBytes / kNumbers, plan.processBytes / kNumbers);
        ThePlan().root = nullptr;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dial_plan: %s\n", e.what());
        rc = 1;
    }
    benchmark::Shutdown();
    return rc;
}
