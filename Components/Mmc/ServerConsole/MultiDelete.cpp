/*
 * Runs the deletion loop of a multiple selection against an abstract site and keeps the
 * process-wide key source that the loop polls. The selection is read once after the confirmation,
 * so the loop works on a fixed list even while rows vanish from the view.
 */
#include "Components/Mmc/ServerConsole/MultiDelete.h"

#include "Components/Mmc/ServerConsole/ServerConsoleText.h"

namespace KELvo::ServerConsole {

using namespace Platform;

namespace {

class CNoKeys : public IKeyState {
public:
    bool EscapeDown() override { return false; }
    bool ShiftDown() override { return false; }
};

IKeyState* g_default = nullptr;
IKeyState* g_keys = nullptr;

} // namespace

IKeyState& KeyState()
{
    static CNoKeys none;
    // A source set explicitly hides the module's default; with neither, the static object keeps
    // the returned reference valid.
    if (g_keys) return *g_keys;
    return g_default ? *g_default : none;
}

void SetKeyState(IKeyState* keys) { g_keys = keys; }
void SetDefaultKeyState(IKeyState* keys) { g_default = keys; }

MultiDeleteTexts ItemDeleteTexts() { return {IDS_DELETE_PROGRESS, IDS_DELETE_BREAK, IDS_DELETE_CANCELED, IDS_DELETE_DONE}; }

HRESULT DeleteSelectedItems(IMultiDeleteSite& site, const MultiDeleteTexts& texts)
{
    try {
        if (!site.ConfirmDeleteMany()) return S_OK;
        const std::vector<std::intptr_t> items = site.SelectedItems();
        const bool status = site.HasStatus();
        const long long total = static_cast<long long>(items.size());
        bool broken = false;
        for (long long i = 0; i < total; ++i) {
            // The progress is told before the item goes: three items show 33, 66 and 100 percent.
            if (status) site.SetStatusText(FormatText(texts.progress, {(i + 1) * 100 / total, i + 1, total}));
            // The question is asked only while Esc is reported down, and a Yes leaves item i and
            // all after it undeleted.
            if (KeyState().EscapeDown() && site.AskYesNo(Text(texts.breakQuestion))) {
                broken = true;
                break;
            }
            site.DeleteItem(items[static_cast<std::size_t>(i)]);
        }
        if (status) {
            try {
                // The selection is read again, so the count is what the view still has selected.
                const long long left = static_cast<long long>(site.SelectedItems().size());
                site.SetStatusText(broken ? FormatText(texts.canceled, {left}) : Text(texts.done));
            } catch (const ComError&) {
                // The last text is a courtesy: the deletions are done.
            }
        }
    } catch (const ComError& e) {
        site.ReportError(e);
    }
    return S_OK;
}

} // namespace KELvo::ServerConsole
