#include "window/key_state.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>

namespace tq3 {

KeyStateTracker::KeyStateTracker(QObject* parent) : QObject(parent) {
    QCoreApplication::instance()->installEventFilter(this);
}

KeyStateTracker::~KeyStateTracker() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

bool KeyStateTracker::read(Key& key) {
    const bool counts = key.down && key.pressedSinceReading;
    key.pressedSinceReading = false;
    return counts;
}

bool KeyStateTracker::eventFilter(QObject* watched, QEvent* event) {
    // One event reaches the filter once per object it passes: act on the first only.
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Shift && !key->isAutoRepeat()) {
            const bool down = event->type() == QEvent::KeyPress;
            if (down && !m_shift.down) m_shift.pressedSinceReading = true;
            m_shift.down = down;
        }
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton) {
            const bool down = event->type() != QEvent::MouseButtonRelease;
            if (down && !m_rightButton.down) m_rightButton.pressedSinceReading = true;
            m_rightButton.down = down;
        }
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tq3
