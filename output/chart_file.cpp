/*
 * Renders a QCustomPlot into memory as a PNG or a one-page PDF, then passes the bytes to
 * writeFileAtomically, so a render that fails never touches the file on disk. writeChartFile adds
 * a temporary title row through TitleRow, grows the height by that row, and renders into a
 * QBuffer. The title row is removed and the plot replotted before the file is written.
 * chartFileFormatOf picks the format from the file's suffix.
 */
#include "output/chart_file.h"

#include <QBuffer>
#include <QFileInfo>
#include <QPdfWriter>
#include <qcustomplot.h>

#include "output/atomic_file_qt.h"

namespace tq3 {

namespace {
bool renderPdf(QCustomPlot& plot, QSize size, const QString& title, QIODevice& out) {
    QPdfWriter writer(&out);
    writer.setCreator("TQ-3 Telemetry Decoder");
    writer.setTitle(title);   // the document's title, as viewers list it
    writer.setResolution(72); // one chart pixel a point: the page is the chart's size
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    // With 72 dots an inch, an 800 by 400 pixel chart gives an 800 by 400 point page.
    writer.setPageSize(QPageSize(QSizeF(size), QPageSize::Point));
    QCPPainter painter(&writer);
    // The painter is inactive when it could not begin on the writer; nothing is rendered then.
    if (!painter.isActive()) return false;
    painter.setMode(QCPPainter::pmVectorized);
    // Vector mode without caching keeps lines as vector paths in the PDF instead of cached
    // pixmaps.
    painter.setMode(QCPPainter::pmNoCaching);
    plot.toPainter(&painter, size.width(), size.height());
    return painter.end();
}
} // namespace

std::optional<ChartFileFormat> chartFileFormatOf(const QString& path) {
    const QString suffix = QFileInfo(path).suffix();
    if (suffix.compare("png", Qt::CaseInsensitive) == 0) return ChartFileFormat::Png;
    if (suffix.compare("pdf", Qt::CaseInsensitive) == 0) return ChartFileFormat::Pdf;
    return std::nullopt;
}

namespace {
// A title row above the plot's layout for as long as it lives.
class TitleRow {
public:
    TitleRow(QCustomPlot& plot, const QString& title) : m_plot(plot) {
        if (title.isEmpty()) return;
        QFont font = plot.font();
        font.setBold(true);
        m_title = new QCPTextElement(&plot, title, font);
        m_title->setMargins(QMargins(6, 6, 6, 2));
        plot.plotLayout()->insertRow(0);
        plot.plotLayout()->addElement(0, 0, m_title);
        // A tiny stretch keeps the title row at its minimum height and leaves the rest to the
        // chart.
        plot.plotLayout()->setRowStretchFactor(0, 0.001);
    }
    ~TitleRow() {
        if (!m_title) return;
        // Removing the title and simplifying drops the empty row; the replot restores the
        // on-screen chart's layout.
        m_plot.plotLayout()->remove(m_title);
        m_plot.plotLayout()->simplify();
        m_plot.replot();
    }
    TitleRow(const TitleRow&) = delete;
    TitleRow& operator=(const TitleRow&) = delete;
    // Pixels the title adds above the chart.
    int height() const {
        return m_title
                   ? static_cast<const QCPLayoutElement*>(m_title)->minimumOuterSizeHint().height()
                   : 0;
    }

private:
    QCustomPlot& m_plot;
    QCPTextElement* m_title = nullptr;
};
} // namespace

QString writeChartFile(QCustomPlot& plot, QSize size, const QString& path, ChartFileFormat format,
                       double pngScale, const QString& title) {
    QByteArray bytes;
    {
        // The scope ends the TitleRow before the file is written, so the plot is restored even on
        // the early return.
        const TitleRow titleRow(plot, title);
        // A 600 by 300 chart under a 20 pixel title becomes 600 by 320, so the chart keeps its own
        // 300 pixels.
        size.rheight() += titleRow.height();
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        const bool made =
            format == ChartFileFormat::Pdf
                ? renderPdf(plot, size, title, buffer)
                : plot.toPixmap(size.width(), size.height(), pngScale).save(&buffer, "PNG");
        // An empty buffer also counts as a failure, and the file at path is left as it was.
        if (!made || bytes.isEmpty()) return "the chart could not be rendered";
    }
    return writeFileAtomically(path, bytes);
}

} // namespace tq3
