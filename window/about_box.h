/*
 * Declares the non-modal info dialog and the version and build-date strings its version line is
 * made from.
 */
#pragma once
// The About box "Info".

#include <QDialog>

class QLabel;

namespace tq3 {

inline constexpr const char* kVersion = "0.1";
inline constexpr const char* kBuildDate = "05 Feb 2022";

class AboutBox : public QDialog {
public:
    explicit AboutBox(QWidget* parent = nullptr);
    QString versionText() const;

private:
    QLabel* m_versionLine;
};

} // namespace tq3
