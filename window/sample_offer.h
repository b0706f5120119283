#pragma once
// The empty window's offer of the sample capture shipped with the program: a button over the
// empty chart that reads it as "Open KISS File" would, gone once anything was read or
// received. Its frames, being a sample's, never enter the mission archive.

#include <QString>
#include <filesystem>
#include <functional>

class QPushButton;
class QWidget;

namespace tq3 {

class SampleOffer {
public:
    static constexpr const char* kSampleCapture = "2022-02-05_tq3.kss";

    // Places the button in the middle of area when samplesDir holds the sample capture;
    // open reads the path it is given.
    SampleOffer(QWidget* area, const std::filesystem::path& samplesDir,
                std::function<void(const QString& path)> open);

    // The button, or null when there is no sample to offer.
    QPushButton* button() const { return m_button; }
    // Takes the offer back for good: the window shows data now.
    void withdraw();

private:
    QPushButton* m_button = nullptr;
};

} // namespace tq3
