#include "window/link_endpoint.h"

namespace tq3 {

QString LinkEndpoint::text() const {
    if (serial())
        return QString("%1 at %2 baud").arg(QString::fromStdString(serialDevice)).arg(serialBaud);
    return QString("%1:%2").arg(host).arg(port);
}

std::string LinkEndpoint::sourceName() const {
    return serial() ? serialDevice : host.toStdString() + ":" + std::to_string(port);
}

} // namespace tq3
