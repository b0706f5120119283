/*
 * Offers the sample capture in samplesDir as a button centred over area. Clicking it hides the
 * button and hands the sample's path to open. withdraw hides it for good.
 */
#include "window/sample_offer.h"

#include <QPushButton>
#include <system_error>

namespace tq3 {

SampleOffer::SampleOffer(QWidget* area, const std::filesystem::path& samplesDir,
                         std::function<void(const QString& path)> open) {
    if (samplesDir.empty()) return;
    const std::filesystem::path sample = samplesDir / kSampleCapture;
    std::error_code failed;
    // The error_code keeps a missing or unreadable entry from throwing. In that case m_button
    // stays null and nothing is offered.
    if (!std::filesystem::is_regular_file(sample, failed)) return;
    m_button = new QPushButton("Open the sample capture", area);
    m_button->setObjectName("sampleOffer");
    m_button->setToolTip(QString::fromStdString(sample.string()) +
                         "\nmade-up frames: they never enter the mission archive");
    m_button->adjustSize();
    // The button is centred for area's size at construction only; later resizes of area do not
    // move it.
    m_button->move((area->width() - m_button->width()) / 2,
                   (area->height() - m_button->height()) / 2);
    m_button->raise();
    const QString path = QString::fromStdString(sample.string());
    QPushButton* button = m_button;
    QObject::connect(button, &QPushButton::clicked, button, [button, open, path] {
        button->hide();
        open(path);
    });
}

void SampleOffer::withdraw() {
    if (m_button) m_button->hide();
}

} // namespace tq3
