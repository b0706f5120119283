/*
 * Renders the configured link for display and as a source name, using the serial device when one
 * is set and host and port otherwise; a serial source is named with port 0.
 */
#include "window/link_endpoint.h"

#include "sources/live_link.h"

namespace tq3 {

QString LinkEndpoint::text() const {
    if (serial())
        return QString("%1 at %2 baud").arg(QString::fromStdString(serialDevice)).arg(serialBaud);
    return QString("%1:%2").arg(host).arg(port);
}

std::string LinkEndpoint::sourceName() const {
    return serial() ? linkSourceName(serialDevice, 0) : linkSourceName(host.toStdString(), port);
}

} // namespace tq3
