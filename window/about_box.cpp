/*
 * Builds a fixed-size, non-modal info dialog on a white background with a title, a painted
 * picture, a boxed version line and a grey word-wrapped notice. The picture is drawn once, at
 * construction, into a pixmap by a local helper. The version line is kept as a member, so
 * versionText reads back the text built from kVersion and kBuildDate.
 */
#include "window/about_box.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

namespace tq3 {

namespace {
// A small drawing of the satellite for the About box.
QPixmap satellitePicture(int width, int height) {
    // The whole pixmap is filled first, so no uninitialised pixels show around the drawing.
    QPixmap picture(width, height);
    picture.fill(QColor(16, 32, 64));
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 160));
    // The 60 star dots are placed by multiplying the index by 97 and 53 modulo the size, so they
    // scatter the same way each time with no random source; for example, i = 4 at width 300 gives
    // x = 388 % 300 = 88.
    for (int i = 0; i < 60; ++i)
        painter.drawEllipse(QPointF((i * 97) % width, (i * 53) % height), 1.2, 1.2);
    const QPointF centre(width / 2.0, height / 2.0);
    painter.setBrush(QColor(40, 80, 160));
    // The two side panels are 80 wide and end 40 from the centre, so each leaves a 5-pixel gap
    // beside the 70-wide body, which spans 35 either side.
    painter.drawRect(QRectF(centre.x() - 120, centre.y() - 22, 80, 44));
    painter.drawRect(QRectF(centre.x() + 40, centre.y() - 22, 80, 44));
    painter.setBrush(QColor(200, 200, 200));
    painter.drawRect(QRectF(centre.x() - 35, centre.y() - 35, 70, 70));
    painter.setPen(QColor(20, 20, 20));
    painter.setFont(QFont("Arial", 16, QFont::Bold));
    // The text is drawn in the body's own rectangle, so AlignCenter centres the label on the body.
    painter.drawText(QRectF(centre.x() - 35, centre.y() - 35, 70, 70), Qt::AlignCenter, "TQ-3");
    return picture;
}
} // namespace

AboutBox::AboutBox(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Info");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(572, 309); // 8580 x 4635 twips
    // Not modal, so the rest of the program stays usable while the box is open.
    setModal(false);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    auto* title = new QLabel("TQ-3 Telemetry Decoder", this);
    title->setFont(QFont("MS Sans Serif", 13, QFont::Normal));
    title->setGeometry(16, 16, 240, 28);

    auto* picture = new QLabel(this);
    picture->setGeometry(264, 8, 300, 195); // 4500 x 2925 twips
    picture->setPixmap(satellitePicture(300, 195));

    auto* versionFrame = new QFrame(this);
    versionFrame->setFrameShape(QFrame::Box);
    versionFrame->setGeometry(16, 64, 233, 41); // 3495 x 615 twips
    m_versionLine = new QLabel(versionFrame);
    m_versionLine->setAlignment(Qt::AlignCenter);
    // The label is offset by one pixel and is two pixels smaller than the frame, so it never
    // covers the frame's box line.
    m_versionLine->setGeometry(1, 1, 231, 39);
    // The QString on the left makes each + append to a QString rather than add two char pointers.
    m_versionLine->setText(QString("Version ") + kVersion + "    (" + kBuildDate + ")");

    auto* disclaimer = new QLabel(this);
    disclaimer->setGeometry(16, 212, 540, 81); // equal margins left and right
    disclaimer->setWordWrap(true);
    disclaimer->setFont(QFont("Arial", 8));
    disclaimer->setStyleSheet("color: rgb(128, 128, 128);");
    disclaimer->setText(
        "This program decodes telemetry received from the TQ-3 satellite for radio amateurs and "
        "ground-station operators. It is provided as it is, without any warranty: the decoded "
        "values are for information and may be incomplete or wrong. It sends nothing: the "
        "connection to a KISS server or serial TNC only receives.");
}

QString AboutBox::versionText() const {
    // This is the label's current text, as assembled in the constructor.
    return m_versionLine->text();
}

} // namespace tq3
