// The invisible handle between the tree and the list: the mouse on it moves the tracking bar,
// and its release lays the panes out again. Positions are handed on in twips.
#pragma once
#include <QWidget>

#include <functional>

namespace KELvo::SettingsExplorer {

class CSplitterHandle : public QWidget {
public:
    explicit CSplitterHandle(QWidget* parent);

    // x: the mouse's position within the handle, in twips.
    std::function<void()> onDown;
    std::function<void(double x)> onMove;
    std::function<void()> onUp;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

} // namespace KELvo::SettingsExplorer
