/*
 * Ties the console's component data to the process: one tick timer on the GUI thread, the keyboard
 * state, the image strips and the stream form of the console document. Each CServerConsole holds
 * the shared timer from its constructor to its destructor. Load and Save pass the server's
 * computer name and the property map through the document codec, and Load works on a copy, so a
 * refused document changes nothing here. The two creators at the end make the snap-in and its
 * about object through one template, which refuses aggregation.
 */
#include "Components/Mmc/ServerConsole/ServerConsoleSnapin.h"

#include "Components/Mmc/ServerConsole/ErrorTexts.h"
#include "Components/Mmc/ServerConsole/Users/AccountChooserDialog.h"
#include "Components/Mmc/ServerConsole/MultiDelete.h"
#include "Components/Mmc/ServerConsole/RootItem.h"
#include "Components/Mmc/ServerConsole/ServerConsole.h"
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"
#include "Platform/Ui/Console/DataObject.h"
#include "Platform/Ui/Console/StatusText.h"
#include "Platform/Ui/ImageHandles.h"
#include "Platform/Ui/Prompter.h"

#include <QGuiApplication>
#include <QImage>

#include <QTimer>

#include <chrono>
#include <memory>

// The resources of a static library are registered by hand, once, outside any namespace.
static void InitServerConsoleImages() { Q_INIT_RESOURCE(ServerConsoleImages); }

namespace KELvo::ServerConsole {

using namespace Platform;

namespace {

// The process's one timer, driven by a QTimer on the GUI thread.
CTickTimer& SharedTimer()
{
    // Declared before the timer, which keeps a reference to it: statics are destroyed in reverse
    // order, so the timer goes first.
    static CProcessCpuLoad load;
    static std::unique_ptr<QTimer> qtimer;
    static CTickTimer timer(
        [](bool run) {
            // Made on the first start, so the QTimer belongs to the thread of the first Acquire,
            // whose event loop has to deliver the timeouts.
            if (!qtimer) {
                qtimer = std::make_unique<QTimer>();
                qtimer->setInterval(CTickTimer::kTickPeriod);
                QObject::connect(qtimer.get(), &QTimer::timeout, [] {
                    const auto now = std::chrono::steady_clock::now().time_since_epoch();
                    // The milliseconds are cut to 32 bits and wrap after about 49.7 days, so only
                    // unsigned differences between two ticks stay right across the wrap.
                    SharedTimer().Tick(static_cast<std::uint32_t>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
                });
            }
            if (run) qtimer->start();
            else qtimer->stop();
        },
        load);
    return timer;
}

// Held Esc is the host's break request (Esc in a console window, or Cancel beside the
// progress); Shift is read from the keyboard as it is now.
class CHostKeyState final : public IKeyState {
public:
    bool EscapeDown() override { return Ui::TakeEscapePressed(); }
    bool ShiftDown() override { return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier); }
};

class CServerConsoleAbout final : public ComObject<CServerConsoleAbout, ISnapinAbout> {
public:
    static constexpr bool aggregatable = false;
    HRESULT GetSnapinDescription(LPOLESTR* text) override { return Give(IDS_SNAPIN_DESCRIPTION, text); }
    HRESULT GetProvider(LPOLESTR* text) override { return Give(IDS_SNAPIN_PROVIDER, text); }
    HRESULT GetSnapinVersion(LPOLESTR* text) override { return Give(IDS_SNAPIN_VERSION, text); }
    HRESULT GetSnapinImage(HICON* icon) override
    {
        if (!icon) return E_POINTER;
        *icon = 0;
        return S_OK;
    }
    HRESULT GetStaticFolderImage(HBITMAP* small, HBITMAP* smallOpen, HBITMAP* large, COLORREF* mask) override
    {
        // All four pointers are checked before the first write, so a refused call leaves the
        // caller's variables as they were.
        if (!small || !smallOpen || !large || !mask) return E_POINTER;
        *small = *smallOpen = *large = 0;
        *mask = 0x00FF00;
        return S_OK;
    }

private:
    // Copies a table string into task memory, which the caller frees as COM requires. A string
    // missing from the table comes back empty from Text and is answered with E_FAIL; *out is null
    // after every failure that could write it.
    static HRESULT Give(unsigned id, LPOLESTR* out)
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        const std::u16string text = Text(id);
        if (text.empty()) return E_FAIL;
        *out = CoTaskMemText(text);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
};

template <class T>
HRESULT Create(IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Comes after *ppv is cleared, so a refused aggregation also leaves a null pointer.
    if (outer) return CLASS_E_NOAGGREGATION;
    return ComBoundary([&] { return T::Make()->QueryInterface(riid, ppv); }, E_OUTOFMEMORY);
}

} // namespace

QString SnapinTitle() { return QString::fromStdU16String(Text(IDS_SNAPIN_TITLE)); }

void ReportError(QWidget* owner, const ComError& error)
{
    if (error.Error() == kCallRejected) return;
    Ui::Prompter().ShowMessage(owner, QString::fromStdU16String(ComErrorText(error)), SnapinTitle(),
                               Ui::MessageIcon::Stop);
}

CServerConsole::CServerConsole() : chooserRegistration_(std::make_shared<CAccountChooser>())
{
    // Static because only its address is handed over: it has to outlive the console that registers
    // it. A second console registers the same object again.
    static CHostKeyState keys;
    SetDefaultKeyState(&keys);
    SharedTimer().Acquire();
    timerHeld_ = true;
}

CServerConsole::~CServerConsole()
{
    if (timerHeld_) SharedTimer().Release();
}

CLSID CServerConsole::SnapinClass() const { return CLSID_ServerConsole; }

CTickTimer& CServerConsole::Timer() { return SharedTimer(); }

void CServerConsole::SetDocumentProperty(const std::u16string& name, const Variant& value)
{
    // Adds the name or replaces its value; the document counts as changed even when the new value
    // equals the old one.
    properties_[name] = value;
    dirty_ = true;
}

// The entry that operator[] adds for a new name does not set dirty_, so reading alone never makes
// the document ask to be saved; the entry goes along with the next Save.
Variant CServerConsole::GetDocumentProperty(const std::u16string& name) { return properties_[name]; }

CItemBase* CServerConsole::CreateRootItem() { return new CRootItem(this); }

// The 31 images of the items at 16 and 32 pixels, the mask colour green; the handles live
// as long as the process, as the strips do.
void CServerConsole::GetScopeImageStrip(HBITMAP* small, HBITMAP* large, COLORREF* mask)
{
    // Has to run before the two strips below, whose images are read from the registered resources.
    // The static makes it happen once, however many consoles ask.
    static const bool registered = (InitServerConsoleImages(), true);
    (void)registered;
    static const Ui::COwnedImage smallStrip(QImage(QStringLiteral(":/ServerConsole/ServerConsole16.png")));
    static const Ui::COwnedImage largeStrip(QImage(QStringLiteral(":/ServerConsole/ServerConsole32.png")));
    *small = smallStrip.Handle();
    *large = largeStrip.Handle();
    *mask = 0x00FF00;
}

HRESULT CServerConsole::Destroy()
{
    server_.Disconnect();
    return CSnapinBase::Destroy();
}

// Reads the whole stream, decodes it into a copy of the present state and takes that over only
// when decoding succeeded.
HRESULT CServerConsole::Load(IStream* stream)
{
    if (!stream) return E_POINTER;
    return ComBoundary([&] {
        // Read to the end, one byte past the largest document, so a longer stream is seen.
        std::vector<std::uint8_t> bytes;
        std::uint8_t chunk[4096];
        for (;;) {
            ULONG got = 0;
            const HRESULT hr = stream->Read(chunk, sizeof chunk, &got);
            if (FAILED(hr)) return hr;
            bytes.insert(bytes.end(), chunk, chunk + got);
            // A short read does not end the loop, only an empty one or too many bytes. With full
            // reads, 256 chunks of 4096 make exactly 0x100000 bytes, which is still allowed, so a
            // 257th read tells whether more follows.
            if (got == 0 || bytes.size() > kDocumentSizeMax) break;
        }
        // Starts from the present state because properties are merged: one that the stream does
        // not name keeps its value.
        CServerConsoleDocument document{server_.GetComputerName(), properties_};
        LoadDocumentInto(bytes, document);
        // The name is set before the map is moved, so properties_ is still untouched if setting
        // the name raises.
        server_.SetComputerName(std::move(document.computer));
        properties_ = std::move(document.properties);
        return S_OK;
    });
}

HRESULT CServerConsole::Save(IStream* stream, BOOL clearDirty)
{
    if (!stream) return E_POINTER;
    return ComBoundary([&] {
        // Encoding is finished before the stream is touched, so a value that cannot be encoded
        // raises without leaving half a document behind.
        const std::vector<std::uint8_t> bytes = EncodeDocument({server_.GetComputerName(), properties_});
        ULONG written = 0;
        const HRESULT hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
        if (FAILED(hr)) return hr;
        // A stream may take fewer bytes and still report success; that counts as a failed save,
        // and dirty_ stays set.
        if (written != bytes.size()) return STG_E_MEDIUMFULL;
        // The caller passes FALSE when it saves a copy, and the changes then still count as
        // unsaved.
        if (clearDirty) dirty_ = false;
        return S_OK;
    });
}

HRESULT CServerConsole::GetSizeMax(std::uint64_t* size)
{
    // Answers the fixed bound at which Load stops reading, not the size of the present document.
    if (!size) return E_POINTER;
    *size = kDocumentSizeMax;
    return S_OK;
}

HRESULT CreateServerConsole(IUnknown* outer, REFIID riid, void** ppv) { return Create<CServerConsole>(outer, riid, ppv); }
HRESULT CreateServerConsoleAbout(IUnknown* outer, REFIID riid, void** ppv)
{
    return Create<CServerConsoleAbout>(outer, riid, ppv);
}

} // namespace KELvo::ServerConsole
