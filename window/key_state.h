#pragma once
// "Pressed since the previous reading" for the Shift key and the right mouse button, from the
// application's own input events.

#include <QObject>

namespace tq3 {

class KeyStateTracker : public QObject {
public:
    // Installs itself as an event filter of the application.
    explicit KeyStateTracker(QObject* parent = nullptr);
    ~KeyStateTracker() override;

    // True when Shift is down now and was pressed since the previous reading; each reading
    // starts a new interval.
    bool readShift() { return read(m_shift); }
    bool readRightButton() { return read(m_rightButton); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Key {
        bool down = false;
        bool pressedSinceReading = false;
    };
    static bool read(Key& key);
    static void note(Key& key, bool pressed);

    Key m_shift;
    Key m_rightButton;
};

} // namespace tq3
