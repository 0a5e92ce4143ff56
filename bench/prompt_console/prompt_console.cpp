// prompt_console [--quick]
//
// The prompt store console's user node over a prompt store on SQLite where one user holds
// 10,000 prompts (1,000 with --quick), each in two languages: the median time of its result
// pane's list (the user's items read afresh, grouped into prompts, and every prompt's five
// column texts), of a natural sort of the name column, and the memory the list takes.
// Then a second user's 10,000 versions of one second (1,000 with --quick) are exported into
// a backup and imported back, each beside a bare loop of the same store calls (export:
// reads and copies; import: Connect, OpenItem 27, texts, copy, Commit), and the import's
// item tree of that backup is built.
// Goals: list within 2000 ms, sort within 200 ms, growth within 100 MB, export and import
// within 1.5 times their bare loops, the import's tree within 2000 ms. Ends with one line
//   prompt_console result: list_ms=… sort_ms=… rss_mb=… import_ratio=… export_ratio=… import_tree_ms=…
// and exit status 1 when a goal is missed.
#include "Components/Mmc/ConsoleUi/NaturalOrder.h"
#include "Components/Mmc/PromptVaultConsole/BackupExport.h"
#include "Components/Mmc/PromptVaultConsole/BackupImport.h"
#include "Components/Mmc/PromptVaultConsole/BackupReader.h"
#include "Platform/Media/Wave.h"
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
constexpr double kRatioGoal = 1.5, kTreeGoalMs = 2000;

// Says nothing and answers No: the runs meet no question here.
class SilentPrompter final : public IRunPrompter {
public:
    bool Message(const std::string& text, Icon, bool) override
    {
        std::fprintf(stderr, "prompt_console: the run said: %s\n", text.c_str());
        return false;
    }
};

double Ms(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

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

// The second user's versions, one language each, with a second of sound.
bool SeedSounds(KELvo::IPromptVault* vault, int versions)
{
    std::vector<std::int16_t> samples(8000, 1000);
    const auto wave = Media::BuildWave(Media::WaveAudio::FromLinear(samples, Media::WaveEncoding::Pcm16));
    ComPtr<KELvo::IMRConnection> c;
    if (HRESULT hr = vault->Connect(Bstr(u"bert"), c.Put()); FAILED(hr)) return Fail("connecting", hr);
    for (int i = 0; i < versions; ++i) {
        ComPtr<KELvo::IMRItem> item;
        HRESULT hr = c->OpenItem(KELvo::MROpenFlag_CanCreate | KELvo::MROpenFlag_CanModifyAll, Bstr(u"Greetings"),
                                 Bstr::FromUtf8("sound" + std::to_string(i)), 1033, Bstr(u"wav"), item.Put());
        if (SUCCEEDED(hr)) hr = item->put_DisplayName(Bstr::FromUtf8("Sound " + std::to_string(i)));
        Bstr file;
        if (SUCCEEDED(hr)) hr = item->get_FileName(&file);
        if (FAILED(hr)) return Fail("adding a sound", hr);
        FILE* out = std::fopen(file.Utf8().c_str(), "wb");
        if (!out || std::fwrite(wave.data(), 1, wave.size(), out) != wave.size()) return Fail("writing a sound", E_FAIL);
        std::fclose(out);
    }
    if (HRESULT hr = c->Commit(VARIANT_FALSE); FAILED(hr)) return Fail("committing", hr);
    return true;
}

// The store calls of the export alone: per version OpenItem, its file and texts, the copy.
double BareExport(KELvo::IPromptVault* vault, const std::vector<ExportEntry>& entries, const std::string& folder)
{
    const auto start = Clock::now();
    ComPtr<KELvo::IMRConnection> c;
    if (FAILED(vault->Connect(Bstr(u"bert"), c.Put()))) return -1;
    std::filesystem::create_directories(folder);
    for (const ExportEntry& e : entries) {
        ComPtr<KELvo::IMRItem> item;
        Bstr file, shown, told;
        if (FAILED(c->OpenItem(0, Bstr::FromUtf8(e.service), Bstr::FromUtf8(e.prompt), 1033, Bstr(), item.Put())) ||
            FAILED(item->get_FileName(&file)) || FAILED(item->get_DisplayName(&shown)) ||
            FAILED(item->get_Description(&told)))
            return -1;
        const std::string path = file.Utf8();
        if (!CopyFileReplacing(path, folder + "/" + path.substr(path.rfind('/') + 1))) return -1;
    }
    return Ms(start);
}

// The store calls of the import alone: Connect, OpenItem 27, texts, file, copy, Commit.
double BareImport(KELvo::IPromptVault* vault, const std::vector<BackupRecord>& records)
{
    const auto start = Clock::now();
    ComPtr<KELvo::IMRConnection> c;
    if (FAILED(vault->Connect(Bstr(u"bert"), c.Put()))) return -1;
    for (const BackupRecord& r : records) {
        ComPtr<KELvo::IMRItem> item;
        Bstr file;
        if (FAILED(c->OpenItem(27, Bstr::FromUtf8(r.service), Bstr::FromUtf8(r.item), r.language, Bstr(u"wav"), item.Put())) ||
            FAILED(item->put_DisplayName(Bstr::FromUtf8(r.displayName))) ||
            FAILED(item->put_Description(Bstr::FromUtf8(r.description))) || FAILED(item->get_FileName(&file)) ||
            !CopyFileReplacing(r.wavePath, file.Utf8()))
            return -1;
    }
    if (FAILED(c->Commit(VARIANT_FALSE))) return -1;
    return Ms(start);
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

    // Export and import of the second user's sounds.
    ComPtr<KELvo::IPromptVault> vault;
    if (HRESULT hr = CoCreateInstance(KELvo::CLSID_PromptVault, nullptr, CLSCTX_ALL, KELvo::IID_IPromptVault, vault.PutVoid());
        FAILED(hr))
        return Fail("opening the store", hr), 1;
    if (!SeedSounds(vault.Get(), prompts)) return 1;
    std::vector<ExportEntry> entries;
    for (int i = 0; i < prompts; ++i)
        entries.push_back({"bert", "Bert", "Greetings", "Greetings", "sound" + std::to_string(i), 1033});
    SilentPrompter prompter;
    const std::string backup = (stateRoot.Path() / "backup").string();
    std::filesystem::create_directories(backup);
    const double bareExport = BareExport(vault.Get(), entries, (stateRoot.Path() / "bare").string());
    auto start = Clock::now();
    if (!ExportRun(prompter).Run(backup, entries)) return Fail("the export", E_FAIL), 1;
    const double exported = Ms(start);

    BackupModel model(prompter);
    start = Clock::now();
    model.Rebuild(backup);
    const double tree = Ms(start);
    model.SetRootState(kChecked);
    const std::vector<BackupRecord> records = model.CollectChecked();
    if (static_cast<int>(records.size()) != prompts) {
        std::fprintf(stderr, "prompt_console: the backup holds %zu versions, not %d\n", records.size(), prompts);
        return 1;
    }
    const double bareImport = BareImport(vault.Get(), records);
    start = Clock::now();
    ImportRun(prompter).Run(records, nullptr);
    const double imported = Ms(start);
    if (bareExport <= 0 || bareImport <= 0) return Fail("a bare loop", E_FAIL), 1;
    const double exportRatio = exported / bareExport, importRatio = imported / bareImport;

    std::printf("prompt_console result: list_ms=%.1f sort_ms=%.1f rss_mb=%.1f import_ratio=%.2f export_ratio=%.2f "
                "import_tree_ms=%.1f\n",
                list, sort, grown, importRatio, exportRatio, tree);
    return list <= kListGoalMs && sort <= kSortGoalMs && grown <= kMemoryGoalMb && importRatio <= kRatioGoal &&
                   exportRatio <= kRatioGoal && tree <= kTreeGoalMs
               ? 0
               : 1;
}
