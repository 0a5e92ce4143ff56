// The console counter of a ModuleCensus run: "Processed: <n> file(s)", refreshed at most
// every 100 ms, erased with backspaces whenever report text or a trace must stand on the
// console instead.
#pragma once
#include "Components/ModuleCensus/FolderWalker.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace Platform::Sync {
class Clock;
}

namespace KELvo::Census {

class ProgressLine final : public ProgressCounter {
public:
    ProgressLine(std::FILE* console, const Platform::Sync::Clock& clock) : m_console(console), m_clock(clock) {}

    void refresh();
    void step() override;
    void hide() override;
    void show() override;

    int count() const { return m_count; }

private:
    std::uint32_t tick() const;

    std::FILE* m_console;
    const Platform::Sync::Clock& m_clock;
    int m_count = 0;
    std::string m_text;
    bool m_shown = true;
    std::uint32_t m_lastUpdate = 0;
};

} // namespace KELvo::Census
