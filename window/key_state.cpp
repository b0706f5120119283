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
    // An event that travels up the widget tree passes here once per widget: every step below
    // may run more than once for the same press.
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Shift && !key->isAutoRepeat()) note(m_shift, event->type() == QEvent::KeyPress);
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton)
            note(m_rightButton, event->type() != QEvent::MouseButtonRelease);
        break;
    }
    case QEvent::ApplicationDeactivate:
        // Releases while another program has the input never reach us.
        m_shift.down = false;
        m_rightButton.down = false;
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void KeyStateTracker::note(Key& key, bool pressed) {
    key.down = pressed;
    if (pressed) key.pressedSinceReading = true;
}

} // namespace tq3
