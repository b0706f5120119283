#pragma once
// Charts saved as pictures, PNG or PDF, written whole or not at all: the one way both the main
// window's chart and the mission history's chart are saved.

#include <QSize>
#include <QString>
#include <optional>

class QCustomPlot;

namespace tq3 {

enum class ChartFileFormat { Png, Pdf };

// The format a file name asks for by its suffix (".png" or ".pdf", any case); empty for others.
std::optional<ChartFileFormat> chartFileFormatOf(const QString& path);

// Writes plot, laid out at size (pixels), to path: a PNG of pngScale times size, or a PDF of one
// page of size in points (one point a pixel, vector lines). A title, when given, stands above
// the chart, the picture that much taller. Returns an empty text, or the reason nothing was
// written; a file already at path then stays as it was.
QString writeChartFile(QCustomPlot& plot, QSize size, const QString& path, ChartFileFormat format,
                       double pngScale = 1.0, const QString& title = {});

} // namespace tq3
