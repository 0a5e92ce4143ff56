// The wait cursor while a console reads or writes: Qt's override cursor for the scope of the
// object; nothing without a GUI application (the models' cases run without one).
#pragma once
#include <QApplication>
#include <QGuiApplication>

namespace KELvo::ConsoleUi {

class WaitCursor {
public:
    WaitCursor() : shown_(qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr)
    {
        if (shown_) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~WaitCursor()
    {
        if (shown_) QGuiApplication::restoreOverrideCursor();
    }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    bool shown_;
};

} // namespace KELvo::ConsoleUi
