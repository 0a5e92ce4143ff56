/*
 * Counts steps and keeps the count's text on the console. hide erases as many characters as m_text
 * holds, so the text may change only while hidden; refresh sees to that and restores the earlier
 * state.
 */
#include "Components/ModuleCensus/ProgressLine.h"

#include "Platform/Sync/Clock.h"

namespace KELvo::Census {

std::uint32_t ProgressLine::tick() const
{
    // A 32-bit millisecond tick: the difference below stays right when it wraps.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now().time_since_epoch()).count();
    return static_cast<std::uint32_t>(ms);
}

void ProgressLine::hide()
{
    if (!m_shown)
        return;
    for (std::size_t i = 0; i < m_text.size(); ++i)
        std::fputs("\b \b", m_console);
    m_shown = false;
}

void ProgressLine::show()
{
    if (m_shown)
        return;
    std::fputs(m_text.c_str(), m_console);
    m_shown = true;
}

void ProgressLine::refresh()
{
    const bool wasShown = m_shown;
    if (wasShown)
        hide();
    m_text = "Processed: " + std::to_string(m_count) + " file(s)";
    m_lastUpdate = tick();
    if (wasShown)
        show();
}

void ProgressLine::step()
{
    ++m_count;
    // Unsigned subtraction survives the wrap: from 4294967290 to 100 gives 106, which is over the
    // limit.
    if (static_cast<std::uint32_t>(tick() - m_lastUpdate) > 100)
        refresh();
}

} // namespace KELvo::Census
