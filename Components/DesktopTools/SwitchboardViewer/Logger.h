// Logger: the companion of a line window. It holds the line and the window, keeps the
// window's call list and state controls current (Refresh) and writes the line's events to
// the window's log. After the line's shutdown it holds no line, and Refresh does nothing.
#pragma once
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/ComPtr.h"

#include <QString>

namespace KELvo::SwitchboardViewer {

class CLineWindow;

class CLogger {
public:
    CLogger(Platform::ComPtr<ISwitchboardPrivateLine> line, CLineWindow& window);
    ~CLogger();
    CLogger(const CLogger&) = delete;
    CLogger& operator=(const CLogger&) = delete;

    // The call list, the two check boxes and the address's colour from the line; an engine
    // failure leaves what was read so far, without a message (events never show one).
    void Refresh();
    // A line and a line break at the end of the window's log.
    void AppendLog(const QString& text);
    // The line, null after its shutdown.
    ISwitchboardPrivateLine* Line() const { return m_line.Get(); }
    // The line's shutdown: it is released.
    void ReleaseLine() { m_line = nullptr; }

private:
    Platform::ComPtr<ISwitchboardPrivateLine> m_line;
    CLineWindow* m_frm;
};

} // namespace KELvo::SwitchboardViewer
