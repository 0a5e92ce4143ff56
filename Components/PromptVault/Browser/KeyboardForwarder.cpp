/*
 * Watches the application's key presses and hands Ctrl shortcuts to the window registered by the
 * thread on which they arrive. Install fills the table and hooks the filter into the application
 * once; after that eventFilter looks up the entry on every key press. The mutex guards the
 * entries, and First expects its caller to hold it.
 */
#include "Components/PromptVault/Browser/KeyboardForwarder.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace KELvo::PromptEditing {

KeyboardForwarder& KeyboardForwarder::Dialogs()
{
    // Allocated once and never deleted, so the table stays usable while static objects are being
    // destroyed.
    static KeyboardForwarder* table = new KeyboardForwarder;
    return *table;
}

KeyboardForwarder& KeyboardForwarder::Pages()
{
    static KeyboardForwarder* table = new KeyboardForwarder;
    return *table;
}

// The pointer is into entries_, so it holds only while the lock is kept and nothing is added or
// erased.
KeyboardForwarder::Entry* KeyboardForwarder::First()
{
    const auto self = std::this_thread::get_id();
    for (Entry& e : entries_)
        if (e.thread == self) return &e;
    return nullptr;
}

bool KeyboardForwarder::Install(QWidget* window)
{
    if (!window || !dynamic_cast<IShortcutTarget*>(window) || !QCoreApplication::instance()) return false;
    std::lock_guard lock(mutex_);
    if (!filtering_) {
        QCoreApplication::instance()->installEventFilter(this);
        filtering_ = true;
    }
    entries_.push_back({std::this_thread::get_id(), window, true});
    return true;
}

bool KeyboardForwarder::SetEnabled(bool enabled)
{
    std::lock_guard lock(mutex_);
    Entry* e = First();
    if (!e) return false;
    e->enabled = enabled;
    return true;
}

void KeyboardForwarder::Remove()
{
    std::lock_guard lock(mutex_);
    const auto self = std::this_thread::get_id();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->thread == self) {
            entries_.erase(it);
            return;
        }
    }
}

bool KeyboardForwarder::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress) return false;
    QPointer<QWidget> window;
    {
        // The lock ends before the target runs: a command that opens a dialog under
        // ForwardingPause calls SetEnabled, which takes this same non-recursive mutex.
        std::lock_guard lock(mutex_);
        Entry* e = First();
        if (!e || !e->enabled || !e->window) return false;
        window = e->window;
    }
    // Only keys of the window's own modal loop: a nested dialog's keys stay its own.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != window->window()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Ctrl+P passes here; Ctrl+Shift+P, Ctrl+Alt+P and the repeats of a held key don't.
    const Qt::KeyboardModifiers mods = key->modifiers();
    if (key->key() == Qt::Key_Control || !(mods & Qt::ControlModifier) || (mods & (Qt::ShiftModifier | Qt::AltModifier)) ||
        key->isAutoRepeat())
        return false;
    auto* target = dynamic_cast<IShortcutTarget*>(window.data());
    return target && target->OnShortcutKey(key->key());
}

} // namespace KELvo::PromptEditing
