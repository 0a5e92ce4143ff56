// Ctrl-key shortcuts for modal dialogs and pages: an application-wide event filter that
// passes a first press of Ctrl+key (Shift and Alt up, the key not Ctrl itself) on a window
// to that window. Entries are kept per thread in a table; every operation and the filter
// act on the calling thread's first entry, and a window switches it off around its own
// nested dialogs. Dialogs use one table, the property pages a second, so neither reads the
// other's entries.
#pragma once
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <mutex>
#include <thread>
#include <vector>

namespace KELvo::PromptEditing {

// What a window does with a forwarded key: true when it acted on it (the key is then
// swallowed).
class IShortcutTarget {
public:
    virtual ~IShortcutTarget() = default;
    virtual bool OnShortcutKey(int key) = 0;
};

class KeyboardForwarder : public QObject {
public:
    static KeyboardForwarder& Dialogs();
    static KeyboardForwarder& Pages();

    // Appends {this thread, window, enabled}; the window must be an IShortcutTarget.
    bool Install(QWidget* window);
    // Stores the flag in this thread's first entry; false when it has none.
    bool SetEnabled(bool enabled);
    // Erases this thread's first entry.
    void Remove();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    KeyboardForwarder() = default;
    struct Entry {
        std::thread::id thread;
        QPointer<QWidget> window;
        bool enabled = true;
    };
    Entry* First();

    std::mutex mutex_;
    std::vector<Entry> entries_;
    bool filtering_ = false;
};

// Switches this thread's entry of the table off for the life of the object (around a
// message box, Select Locale or a file choice).
class ForwardingPause {
public:
    explicit ForwardingPause(KeyboardForwarder& table) : table_(table) { table_.SetEnabled(false); }
    ~ForwardingPause() { table_.SetEnabled(true); }
    ForwardingPause(const ForwardingPause&) = delete;
    ForwardingPause& operator=(const ForwardingPause&) = delete;

private:
    KeyboardForwarder& table_;
};

} // namespace KELvo::PromptEditing
