#pragma once
// Lets a container of controls placed at fixed positions grow beyond its own size: each
// control's edges follow a share of the growth. At the container's own size every control
// stands exactly where it was placed.

#include <QObject>
#include <QRect>
#include <QSize>
#include <vector>

class QWidget;

namespace tq3 {

// Which share (0 to 1) of the container's growth each edge of a control moves by.
struct Anchors {
    double left = 0, top = 0, right = 0, bottom = 0;

    static constexpr Anchors fill() { return {0, 0, 1, 1}; }
    // Position and size scale with the container, height kept (a row of a panel).
    static Anchors scaled(const QRect& place, const QSize& container);
};

class StretchLayout : public QObject {
public:
    // container's own size is baseSize; it is never made smaller than that.
    StretchLayout(QWidget* container, QSize baseSize);

    // widget (a child of the container) stands at its present geometry at the base size.
    void add(QWidget* widget, Anchors anchors);
    // Each child of the container added with Anchors::scaled.
    void addChildrenScaled();
    // Places every control for the container's present size.
    void apply();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Placed {
        QWidget* widget;
        QRect base;
        Anchors anchors;
    };
    QWidget* m_container;
    QSize m_base;
    std::vector<Placed> m_placed;
};

} // namespace tq3
