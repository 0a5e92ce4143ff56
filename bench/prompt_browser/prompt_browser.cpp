// prompt_browser [--quick]
//
// The prompt browser's item list over a prompt store on SQLite holding 10,000 items of one
// service (1,000 with --quick), each in five languages: the median time of several fills
// of the list (a fresh connection, the one bulk read, grouping by name, the rows shown
// offscreen). Goal: a fill within 1000 ms. Ends with one line
//   prompt_browser result: items=N versions=M fill_ms=…
// and exit status 1 when the goal is missed.
#include "Components/PromptVault/Browser/ItemListView.h"
#include "Testing/BenchPromptVault.h"
#include "Testing/BenchStateRoot.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace Platform;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kLanguages[] = {1033, 1031, 1036, 1049, 3082};
constexpr int kRounds = 5;
constexpr double kGoalMs = 1000;

bool Fail(const char* what, HRESULT hr)
{
    std::fprintf(stderr, "prompt_browser: %s failed (0x%08X)\n", what, static_cast<unsigned>(hr));
    return false;
}

bool Seed(const std::filesystem::path& root, int items)
{
    const ComPtr<KELvo::IPromptVault> vault =
        Testing::OpenBenchPromptVault("prompt_browser", root, KELVO_PROMPT_VAULT_MODULE, KELVO_FAKE_EVENT_REGISTRAR);
    if (!vault) return false;
    ComPtr<KELvo::IMRConnection> c;
    if (HRESULT hr = vault->Connect(Bstr(u"System"), c.Put()); FAILED(hr)) return Fail("connecting", hr);
    for (int i = 0; i < items; ++i) {
        const std::u16string name = u"prompt" + Bstr::FromUtf8(std::to_string(i)).Str();
        for (std::int32_t language : kLanguages) {
            ComPtr<KELvo::IMRItem> item;
            HRESULT hr = c->OpenItem(KELvo::MROpenFlag_CanCreate | KELvo::MROpenFlag_CanModifyAll, Bstr(u"Greetings"),
                                     Bstr(name), language, Bstr(u"wav"), item.Put());
            if (SUCCEEDED(hr)) hr = item->put_DisplayName(Bstr(name + u" shown"));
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
    const int items = quick ? 1000 : 10000;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const Testing::BenchStateRoot stateRoot("kelvo-prompt-browser");
    QApplication app(argc, argv);
    if (!Seed(stateRoot.Path(), items)) return 1;

    KELvo::PromptBrowser::BrowserSession session;
    session.SetUser(Bstr(u"anna"));
    session.SetService(Bstr(u"Greetings"));
    KELvo::PromptBrowser::ItemListView list(session);
    std::vector<double> times;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = Clock::now();
        list.Fill();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (list.topLevelItemCount() != items) {
            std::fprintf(stderr, "prompt_browser: the list shows %d rows, not %d\n", list.topLevelItemCount(), items);
            return 1;
        }
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::printf("prompt_browser result: items=%d versions=%d fill_ms=%.1f\n", items,
                items * static_cast<int>(std::size(kLanguages)), median);
    return median <= kGoalMs ? 0 : 1;
}
