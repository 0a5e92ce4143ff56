// prompt_console [--quick]
//
// The prompt store console's user node over a prompt store on SQLite where one user holds
// 10,000 prompts (1,000 with --quick), each in two languages: the median time of its result
// pane's list (the user's items read afresh, grouped into prompts, and every prompt's five
// column texts), of a natural sort of the name column, and the memory the list takes.
// Goals: list within 2000 ms, sort within 200 ms, growth within 100 MB. Ends with one line
//   prompt_console result: list_ms=… sort_ms=… rss_mb=…
// and exit status 1 when a goal is missed.
#include "Components/Mmc/ConsoleUi/NaturalOrder.h"
#include "Components/Mmc/PromptVaultConsole/PromptColumns.h"
#include "Components/Mmc/PromptVaultConsole/PromptVaultSnapin.h"
#include "Components/Mmc/PromptVaultConsole/ServiceRecords.h"
#include "Testing/BenchMemory.h"
#include "Testing/BenchPromptVault.h"
#include "Testing/BenchStateRoot.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace Platform;
using namespace KELvo::PromptVaultConsole;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kLanguages[] = {1033, 1049};
constexpr int kRounds = 3;
constexpr double kListGoalMs = 2000, kSortGoalMs = 200, kMemoryGoalMb = 100;

bool Fail(const char* what, HRESULT hr)
{
    std::fprintf(stderr, "prompt_console: %s failed (0x%08X)\n", what, static_cast<unsigned>(hr));
    return false;
}

bool Seed(const std::filesystem::path& root, int prompts)
{
    const ComPtr<KELvo::IPromptVault> vault =
        Testing::OpenBenchPromptVault("prompt_console", root, KELVO_PROMPT_VAULT_MODULE, KELVO_FAKE_EVENT_REGISTRAR);
    if (!vault) return false;
    if (HRESULT hr = vault->SetServiceProperties(Bstr(u"Greetings"), -1, Bstr(u""), Bstr(u"")); FAILED(hr))
        return Fail("adding the service", hr);
    ComPtr<KELvo::IMRConnection> c;
    if (HRESULT hr = vault->Connect(Bstr(u"anna"), c.Put()); FAILED(hr)) return Fail("connecting", hr);
    for (int i = 0; i < prompts; ++i) {
        const std::u16string name = u"prompt" + Bstr::FromUtf8(std::to_string(i)).Str();
        for (std::int32_t language : kLanguages) {
            ComPtr<KELvo::IMRItem> item;
            HRESULT hr = c->OpenItem(KELvo::MROpenFlag_CanCreate | KELvo::MROpenFlag_CanModifyAll, Bstr(u"Greetings"),
                                     Bstr(name), language, Bstr(u"wav"), item.Put());
            if (SUCCEEDED(hr)) hr = item->put_DisplayName(Bstr(u"Prompt " + Bstr::FromUtf8(std::to_string(i)).Str()));
            if (SUCCEEDED(hr)) hr = item->put_Description(Bstr(u"first line\r\nsecond line"));
            if (FAILED(hr)) return Fail("adding a version", hr);
        }
    }
    if (HRESULT hr = c->Commit(VARIANT_FALSE); FAILED(hr)) return Fail("committing", hr);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int prompts = quick ? 1000 : 10000;
    const Testing::BenchStateRoot stateRoot("kelvo-prompt-console");
    QCoreApplication app(argc, argv);
    if (!Seed(stateRoot.Path(), prompts)) return 1;

    const double before = Testing::ResidentMb();
    double grown = 0;
    std::vector<double> listTimes, sortTimes;
    for (int round = 0; round < kRounds; ++round) {
        ServiceUserRecord user("Greetings", "anna", "Anna");
        std::vector<PromptRecord> records;
        std::vector<std::vector<std::u16string>> rows;
        const auto start = Clock::now();
        if (!user.LoadItems(true)) return Fail("reading the user's items", E_FAIL), 1;
        user.CollectPrompts(records);
        rows.reserve(records.size());
        for (const PromptRecord& record : records) {
            std::vector<std::u16string> texts;
            for (int column = kColumnName; column <= kColumnDescription; ++column)
                texts.push_back(Utf8ToUtf16(PromptColumnText(record, column, SystemDateText)));
            rows.push_back(std::move(texts));
        }
        listTimes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        grown = std::max(grown, Testing::ResidentMb() - before);
        if (static_cast<int>(rows.size()) != prompts) {
            std::fprintf(stderr, "prompt_console: the list holds %zu prompts, not %d\n", rows.size(), prompts);
            return 1;
        }
        const auto sortStart = Clock::now();
        std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
            return KELvo::ConsoleUi::NaturalCompare(a[kColumnName], b[kColumnName], false) < 0;
        });
        sortTimes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sortStart).count());
    }
    std::sort(listTimes.begin(), listTimes.end());
    std::sort(sortTimes.begin(), sortTimes.end());
    const double list = listTimes[listTimes.size() / 2], sort = sortTimes[sortTimes.size() / 2];
    std::printf("prompt_console result: list_ms=%.1f sort_ms=%.1f rss_mb=%.1f\n", list, sort, grown);
    return list <= kListGoalMs && sort <= kSortGoalMs && grown <= kMemoryGoalMb ? 0 : 1;
}
