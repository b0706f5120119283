/*
 * Moves controls as their container grows beyond a base size. add records each control's geometry
 * at that size together with its anchors. The event filter runs apply on every resize of the
 * container, and apply shifts each edge by its anchor's share of the growth.
 */
#include "window/stretch_layout.h"

#include <QEvent>
#include <QWidget>
#include <cmath>

namespace tq3 {

Anchors Anchors::scaled(const QRect& place, const QSize& container) {
    const double left = static_cast<double>(place.x()) / container.width();
    const double right = static_cast<double>(place.x() + place.width()) / container.width();
    const double top = static_cast<double>(place.y()) / container.height();
    // bottom equals top, so the height stays fixed. For example, x 100 and width 200 in a
    // 1000-wide base give a left anchor of 0.1 and a right anchor of 0.3.
    return {left, top, right, top};
}

StretchLayout::StretchLayout(QWidget* container, QSize baseSize)
    : QObject(container), m_container(container), m_base(baseSize) {
    container->setMinimumSize(baseSize);
    container->installEventFilter(this);
}

void StretchLayout::add(QWidget* widget, Anchors anchors) {
    m_placed.push_back({widget, widget->geometry(), anchors});
}

void StretchLayout::addChildrenScaled() {
    for (QWidget* child : m_container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        add(child, Anchors::scaled(child->geometry(), m_base));
}

void StretchLayout::apply() {
    // Growth below the base is clamped to zero, so a smaller container leaves every control at its
    // base place.
    const int dx = std::max(0, m_container->width() - m_base.width());
    const int dy = std::max(0, m_container->height() - m_base.height());
    const auto moved = [](int edge, double share, int growth) {
        // Example: with a right anchor of 0.3 and dx of 400, lround(120.0) moves the right edge by
        // 120.
        return edge + static_cast<int>(std::lround(share * growth));
    };
    for (const Placed& p : m_placed) {
        const int left = moved(p.base.left(), p.anchors.left, dx);
        const int top = moved(p.base.top(), p.anchors.top, dy);
        const int right = moved(p.base.x() + p.base.width(), p.anchors.right, dx);
        const int bottom = moved(p.base.y() + p.base.height(), p.anchors.bottom, dy);
        p.widget->setGeometry(left, top, right - left, bottom - top);
    }
}

bool StretchLayout::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_container && event->type() == QEvent::Resize) apply();
    return QObject::eventFilter(watched, event);
}

} // namespace tq3
