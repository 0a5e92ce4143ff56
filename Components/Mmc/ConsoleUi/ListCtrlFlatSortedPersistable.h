// The sorted flat list that keeps the widths the user gives its columns: after every resize
// of a column, or double-click on a divider (which marks the column as not set, -1), the
// widths of all columns go to the current user's settings, under <key path> as the binary
// value <prefix>ColumnWidths (four little-endian bytes a column). The list never reads them
// back; the page that owns it does, when it wants them.
#pragma once
#include "Components/Mmc/ConsoleUi/ListCtrlFlatSorted.h"

#include <cstdint>
#include <string>
#include <vector>

namespace KELvo::ConsoleUi {

class CListCtrlFlatSortedPersistable : public CListCtrlFlatSorted {
    Q_OBJECT
public:
    explicit CListCtrlFlatSortedPersistable(QWidget* parent = nullptr);

    // Nothing is written unless both are non-empty.
    void SetKeyPath(std::string path) { keyPath_ = std::move(path); }
    void SetPrefix(std::string prefix) { prefix_ = std::move(prefix); }
    const std::vector<std::int32_t>& Widths() const { return widths_; }

    // Stores the column's width (-1 when forgotten) and writes the widths.
    void UpdateWidth(int column, bool forget);

private:
    std::vector<std::int32_t> widths_;
    std::string keyPath_;
    std::string prefix_;
};

} // namespace KELvo::ConsoleUi
