// The consoles' flat list: a report-style list whose column header is drawn flat (every item
// on the button face with a raised inner edge, the part right of the last column too), whose
// pressed header item shows inverted, and which can show a message in place of its rows.
// The header draws its items through the list's virtual operations, so that lists deriving
// from it change how their header looks.
#pragma once
#include <QHeaderView>
#include <QTreeWidget>

class QPainter;

namespace KELvo::ConsoleUi {

class CListCtrlFlat;

class CListCtrlFlatHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit CListCtrlFlatHeader(CListCtrlFlat* list);
    // The header item the left button went down on; -1 when none.
    int PressedItem() const { return pressed_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    CListCtrlFlat* list_;
    int pressed_ = -1;
};

class CListCtrlFlat : public QTreeWidget {
    Q_OBJECT
public:
    // 1: the caption on one line; 2: a caption that may be split over two lines.
    enum HeaderTextMode { OneLine = 1, TwoLines = 2 };

    explicit CListCtrlFlat(QWidget* parent = nullptr);

    CListCtrlFlatHeader* FlatHeader() const { return header_; }
    // The message shown instead of the rows while message display is on.
    void SetMessage(const QString& text);
    void ShowMessage(bool on);
    QString Message() const { return message_; }
    bool MessageShown() const { return showMessage_; }
    void SetHeaderTextMode(int mode) { textMode_ = mode; }
    int HeaderTextMode() const { return textMode_; }
    void SetCustomHeaderDraw(bool on) { customHeaderDraw_ = on; }
    bool CustomHeaderDraw() const { return customHeaderDraw_; }
    void SetPressedInversion(bool on) { pressedInversion_ = on; }
    bool PressedInversion() const { return pressedInversion_; }

    // Where the message is drawn: the viewport moved 20 pixels right and 30 down.
    QRect MessageRect() const;

    // The header's drawing. OnHeaderCustomDraw draws one item (column >= 0) or, with column
    // -1, the part right of the last column.
    virtual void OnHeaderCustomDraw(QPainter* painter, const QRect& rect, int column);
    virtual void DrawHeaderBackground(QPainter* painter, const QRect& rect);
    virtual void DrawHeaderItem(QPainter* painter, const QRect& rect, int column);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CListCtrlFlatHeader* header_;
    bool customHeaderDraw_ = true;
    bool pressedInversion_ = true;
    bool showMessage_ = false;
    QString message_;
    int textMode_ = OneLine;
};

} // namespace KELvo::ConsoleUi
