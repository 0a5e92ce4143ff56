// console_results [--items N]
//
// A snap-in whose node shows N result items (10,000 by default) in a console window drawn
// offscreen: the time from selecting the node to the window's first page of rows (the
// snap-in inserting every item, the window drawing them), the time of sorting the pane by
// its name column in natural order through the snap-in's IResultDataCompareEx, and how much
// the process's resident memory grew. Goals: first page within 300 ms, sort within 100 ms,
// at most 40 MB. Ends with one line
//   console_results result: items=N insert_ms=… sort_ms=… rss_mb=…
// and exit status 1 when a goal is missed.
#include "Components/Mmc/ConsoleUi/NaturalOrder.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Object.h"
#include "Platform/Ui/Console/ConsoleHost.h"
#include "Platform/Ui/Console/ConsoleWindow.h"
#include "Platform/Ui/Console/DataObject.h"
#include "Testing/BenchMemory.h"

#include <QApplication>
#include <QAbstractItemModel>
#include <QTreeView>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace Platform;
using namespace Platform::Ui;
using Clock = std::chrono::steady_clock;

constexpr CLSID CLSID_Bench = MakeGuid("{8C2E4A6F-1B3D-4E5F-9A7C-0D2B4F6E8A1C}");
int g_items = 10000;
std::vector<std::u16string> g_names;

class CBenchComponent final : public ComObject<CBenchComponent, IComponent, IResultDataCompareEx> {
public:
    HRESULT Initialize(IConsole* console) override { return console->QueryInterface(IID_IResultData, result_.PutVoid()); }
    HRESULT Notify(LPDATAOBJECT, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM) override
    {
        if (event != MMCN_SHOW || !arg) return S_OK;
        ComPtr<IHeaderCtrl2> header;
        result_->QueryInterface(IID_IHeaderCtrl2, header.PutVoid());
        header->InsertColumn(0, u"Name", LVCFMT_LEFT, 200);
        for (int i = 0; i < g_items; ++i) {
            RESULTDATAITEM row;
            row.mask = RDI_STR | RDI_PARAM;
            row.str = MMC_CALLBACK;
            row.lParam = i;
            result_->InsertItem(&row);
        }
        return S_OK;
    }
    HRESULT Destroy(MMC_COOKIE) override { return result_ = nullptr, S_OK; }
    HRESULT QueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type, LPDATAOBJECT* out) override
    {
        *out = MakeDataObject({.cookie = cookie, .type = type}).Detach();
        return S_OK;
    }
    HRESULT GetResultViewType(MMC_COOKIE, LPOLESTR* viewType, long* options) override
    {
        *viewType = nullptr;
        *options = MMC_VIEW_OPTIONS_NONE;
        return S_OK;
    }
    HRESULT GetDisplayInfo(RESULTDATAITEM* item) override
    {
        item->str = g_names[static_cast<std::size_t>(item->lParam)].data();
        return S_OK;
    }
    HRESULT CompareObjects(LPDATAOBJECT, LPDATAOBJECT) override { return S_FALSE; }
    HRESULT Compare(RDCOMPARE* compare, int* result) override
    {
        *result = KELvo::ConsoleUi::NaturalCompare(g_names[static_cast<std::size_t>(compare->prdch1->cookie)],
                                        g_names[static_cast<std::size_t>(compare->prdch2->cookie)], false);
        return S_OK;
    }

private:
    ComPtr<IResultData> result_;
};

class CBenchData final : public ComObject<CBenchData, IComponentData> {
public:
    HRESULT Initialize(IUnknown*) override { return S_OK; }
    HRESULT CreateComponent(IComponent** component) override
    {
        *component = CBenchComponent::Make().Detach();
        return S_OK;
    }
    HRESULT Notify(LPDATAOBJECT, MMC_NOTIFY_TYPE, LPARAM, LPARAM) override { return S_OK; }
    HRESULT Destroy() override { return S_OK; }
    HRESULT QueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type, LPDATAOBJECT* out) override
    {
        *out = MakeDataObject({.cookie = cookie, .type = type}).Detach();
        return S_OK;
    }
    HRESULT GetDisplayInfo(SCOPEDATAITEM* item) override
    {
        item->displayname = const_cast<LPOLESTR>(u"Lines");
        return S_OK;
    }
    HRESULT CompareObjects(LPDATAOBJECT, LPDATAOBJECT) override { return S_FALSE; }
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--items") == 0 && i + 1 < argc) g_items = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: console_results [--items N]\n");
            return 2;
        }
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    // Names as a line list has them: a word and a number, in no order.
    for (int i = 0; i < g_items; ++i)
        g_names.push_back(u"Line " + Utf8ToUtf16(std::to_string((i * 7919) % g_items)));

    DWORD cookie = 0;
    CoRegisterClassObject(CLSID_Bench, MakeClassFactory(CreatorOf<CBenchData>, FactoryKind::Normal).Get(),
                          CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    CConsoleHost host;
    CConsoleWindow window(host, 0);
    window.resize(800, 600);
    window.show();
    int snapin = -1;
    if (FAILED(host.AddSnapin(CLSID_Bench, {}, &snapin)) || FAILED(host.StartSnapin(snapin))) return 1;
    QApplication::processEvents();
    const double before = Testing::ResidentMb();

    const auto start = Clock::now();
    host.SelectNode(0, host.RootNodes().front());
    QApplication::processEvents();
    const double insertMs = Ms(Clock::now() - start);
    const int shown = window.ResultList()->model()->rowCount();

    const auto sortStart = Clock::now();
    host.SortColumn(0, 0, false);
    const double sortMs = Ms(Clock::now() - sortStart);
    QApplication::processEvents();
    const double rss = Testing::ResidentMb() - before;

    host.Close();
    CoRevokeClassObject(cookie);
    std::printf("RATIO console_results_first_page=%.2f (goal: 1 or less)\n", insertMs / 300.0);
    std::printf("RATIO console_results_sort=%.2f (goal: 1 or less)\n", sortMs / 100.0);
    std::printf("console_results result: items=%d insert_ms=%.1f sort_ms=%.1f rss_mb=%.1f\n", shown, insertMs, sortMs,
                rss);
    return shown == g_items && insertMs <= 300 && sortMs <= 100 && rss <= 40 ? 0 : 1;
}
