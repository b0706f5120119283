// The window can be read: captions fit, the chart's labels, legend and "B" box keep clear of
// each other and of the data, series are told apart without colour, the readout stays.
#include <QDialog>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QToolTip>
#include <cmath>
#include <functional>
#include <qcustomplot.h>
#include <set>

#include "output/chart_view.h"
#include "tests/window/window_fixture.h"
#include "window/about_box.h"

using namespace tq3;
using test::WindowTest;

namespace {
// Builds synthetic captures, opens them through the preset file chooser and measures the chart's
// geometry after an immediate replot.
class ReadableTest : public WindowTest {
protected:
    // n type-1 records (and n type-2), a second apart.
    void load(int n) {
        synth::Bytes capture;
        for (int i = 0; i < n; ++i) {
            // Record i carries a text timestamp i seconds after the first, given in ms, followed
            // by a type-1 frame with counter i.
            synth::appendTextTimestamp(capture,
                                       1644064496000ULL + static_cast<std::uint64_t>(i) * 1000);
            synth::appendKissFrame(capture, 0x00, synth::type1Frame(1644064400, i));
        }
        // The chooser is given the file before openKissFiles, which takes its path from there.
        chooser->choose({QString::fromStdString(dir.write("pass.kss", capture))});
        window->openKissFiles();
        // The store is expected to hold at most 1000 records: load(101) gives 101, and any n above
        // 1000 would give 1000.
        ASSERT_EQ(window->state().type1Store.count(), std::min(n, 1000));
        // An immediate replot makes the label rects, data rect and coordToPixel reflect the new
        // records before they are measured.
        window->chartView()->plot()->replot(QCustomPlot::rpImmediateRefresh);
    }
    // The window on screen, its chart over n records.
    void showChartOf(int n) {
        makeWindow();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Loading after exposure means the chart is laid out at its real on-screen size.
        load(n);
    }
    // A point over the middle of row's data in the main chart.
    QPoint overRow(int row) const {
        const ChartView* view = window->chartView();
        // coordToPixel(row) shows that the x axis counts rows. The point's y is the vertical
        // middle of the data rect.
        return {static_cast<int>(view->plot()->xAxis->coordToPixel(row)),
                view->dataRect().center().y()};
    }
    QRect inChart(const QWidget* widget) const {
        // Maps the widget's top-left through global coordinates into the chart view. The widget's
        // rect then shares a frame with dataRect and the label rects.
        return QRect(window->chartView()->mapFromGlobal(widget->mapToGlobal(QPoint(0, 0))),
                     widget->size());
    }
};

bool anyIntersects(const QRect& rect, const QVector<QRect>& others) {
    for (const QRect& other : others)
        if (rect.intersects(other)) return true;
    // With an empty list, nothing intersects.
    return false;
}
} // namespace

TEST_F(ReadableTest, everyCaptionFitsBeforeItsValueBoxAndSaysWhatItIs) {
    makeWindow();
    for (int i = 0; i < kChannelCount; ++i) {
        const QRadioButton* button = window->channelButton(i);
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        // This is the rect the style reserves for the button's text, in the button's own
        // coordinates.
        const QRect text =
            button->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, button);
        // Subtracting the button's left edge moves the value box's left edge into button
        // coordinates. For example, with the text from 20 to 120 and the box 100 px right of the
        // button: min(120, 99) - 20 + 1 = 80 px.
        const int space = std::min(text.right(), window->valueBox(i)->geometry().left() -
                                                     button->geometry().left() - 1) -
                          text.left() + 1;
        EXPECT_LE(QFontMetrics(button->font()).horizontalAdvance(button->text()), space)
            << button->text().toStdString();
        // The caption may not be made to fit by shrinking its font below 6 pt.
        EXPECT_GE(button->font().pointSizeF(), 6.0);
        const ChannelInfo& info = channelInfo(i);
        EXPECT_TRUE(button->toolTip().startsWith(
            QString::fromLatin1(info.name.data(), qsizetype(info.name.size()))));
        EXPECT_TRUE(button->toolTip().contains(QString("frame type %1").arg(info.frameType)));
        if (!info.unit.empty()) {
            EXPECT_TRUE(button->toolTip().contains(QString::fromLatin1(info.unit.data())));
        }
    }
}

TEST_F(ReadableTest, aboutBoxTextFitsInside) {
    makeWindow();
    window->showAbout();
    const AboutBox* box = window->aboutBox();
    for (const QLabel* label : box->findChildren<QLabel*>()) {
        if (label->text().isEmpty()) continue; // the picture
        const QRect inBox(label->mapTo(box, QPoint(0, 0)), label->size());
        EXPECT_TRUE(box->rect().contains(inBox)) << label->text().toStdString();
        const QRect contents = label->contentsRect();
        // Wrapping labels are checked by the height their text needs at the current width. Other
        // labels are checked by one-line width against the contents rect.
        if (label->wordWrap()) {
            EXPECT_LE(label->heightForWidth(label->width()), label->height())
                << label->text().toStdString();
        } else {
            EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()),
                      contents.width())
                << label->text().toStdString();
        }
    }
}

TEST_F(ReadableTest, timeLabelsNeverOverlapAndLegendAndBoxKeepClear) {
    makeWindow();
    window->show();
    for (const int rows : {1, 12, 100, 101, 1000}) {
        for (const bool group : {false, true}) {
            load(rows);
            // For the group case, channels 76 to 79 are drawn over the records that were just
            // loaded.
            if (group) window->drawGroupChart({76, 77, 78, 79});
            ChartView* view = window->chartView();
            view->plot()->replot(QCustomPlot::rpImmediateRefresh);
            const QVector<QRect> x = view->xLabelRects();
            const std::string at = std::to_string(rows) + (group ? " group" : "");
            ASSERT_FALSE(x.isEmpty()) << at;
            // Only neighbouring labels are compared. This covers every overlap only while the
            // rects come ordered along the axis.
            for (int i = 1; i < x.size(); ++i)
                EXPECT_FALSE(x[i].intersects(x[i - 1]))
                    << at << " label " << i << ": " << x[i - 1].x() << "+" << x[i - 1].width()
                    << ", " << x[i].x();
            if (rows == 1000) {
                EXPECT_GE(x.size(), 45) << at; // about fifty
            }
            const QRect data = view->dataRect();
            const QRect legend = view->legendRect();
            // The bars box belongs to the window, so it is mapped into chart coordinates before it
            // is compared with the chart's rects.
            const QRect box = inChart(window->barsBox());
            const QVector<QRect> y = view->yLabelRects();
            EXPECT_FALSE(legend.isEmpty()) << at;
            EXPECT_FALSE(legend.intersects(data)) << at;
            EXPECT_FALSE(anyIntersects(legend, x) || anyIntersects(legend, y)) << at;
            EXPECT_FALSE(box.intersects(data)) << at;
            EXPECT_FALSE(box.intersects(legend)) << at;
            EXPECT_FALSE(anyIntersects(box, x) || anyIntersects(box, y)) << at;
            // The last time label lies wholly inside the chart view, not cut off at its right
            // edge.
            EXPECT_TRUE(view->rect().contains(x.back())) << at;
        }
    }
}

TEST_F(ReadableTest, seriesTwoAndFourDifferBeyondColourAndTheValueAxisCarriesTheUnit) {
    makeWindow();
    load(30);
    QCustomPlot* plot = window->chartView()->plot();
    for (const bool bars : {true, false}) {
        // The loop runs bars first, so this single click switches the chart to lines.
        if (!bars) window->barsBox()->click(); // lines
        window->drawGroupChart({8, 9, 10, 11});
        ASSERT_EQ(plot->plottableCount(), 4);
        if (bars) {
            const auto* two = qobject_cast<QCPBars*>(plot->plottable(1));
            const auto* four = qobject_cast<QCPBars*>(plot->plottable(3));
            ASSERT_TRUE(two && four);
            // Series two and four are plottables 1 and 3. Either their fill pattern or their
            // outline style must differ.
            EXPECT_TRUE(two->brush().style() != four->brush().style() ||
                        two->pen().style() != four->pen().style());
        } else {
            std::set<int> shapes;
            for (int k = 0; k < 4; ++k) {
                const auto* graph = qobject_cast<QCPGraph*>(plot->plottable(k));
                ASSERT_NE(graph, nullptr);
                EXPECT_NE(graph->scatterStyle().shape(), QCPScatterStyle::ssNone);
                shapes.insert(graph->scatterStyle().shape());
            }
            // Four distinct scatter shapes, none of them ssNone, tell all four lines apart.
            EXPECT_EQ(shapes.size(), 4u);
        }
    }
    window->drawGroupChart({76, 77, 78, 79});
    // The axis label follows the channels drawn: "C" for group 76 to 79, empty for channel 0, and
    // "V" for channel 26.
    EXPECT_EQ(plot->yAxis->label(), "C");
    window->channelButton(0)->click();
    EXPECT_EQ(plot->yAxis->label(), "");
    window->channelButton(26)->click();
    EXPECT_EQ(plot->yAxis->label(), "V");
}

TEST_F(ReadableTest, readoutOverTheDataStaysAndTheStaticTooltipShowsAwayFromIt) {
    showChartOf(30);
    ChartView* view = window->chartView();
    QCustomPlot* plot = view->plot();
    plot->replot(QCustomPlot::rpImmediateRefresh);
    // This is the same point overRow(5) gives.
    const QPoint onRow5(static_cast<int>(plot->xAxis->coordToPixel(5)),
                        view->dataRect().center().y());
    QTest::mouseMove(plot, onRow5);
    ASSERT_TRUE(view->readout()->isVisible());
    EXPECT_TRUE(view->readout()->text().startsWith("#5  "));
    EXPECT_TRUE(view->readout()->text().contains("Switch Status: "));
    // The static tooltip's turn comes: over the data it is held back, the readout stays.
    QHelpEvent over(QEvent::ToolTip, onRow5, plot->mapToGlobal(onRow5));
    QCoreApplication::sendEvent(plot, &over);
    EXPECT_NE(QToolTip::text(), "graphical value");
    QTest::qWait(50);
    EXPECT_TRUE(view->readout()->isVisible());
    EXPECT_TRUE(view->readout()->text().startsWith("#5  "));
    // Away from the data: no readout, the static tooltip.
    const QPoint away(2, 2);
    QTest::mouseMove(plot, away);
    EXPECT_FALSE(view->readout()->isVisible());
    QHelpEvent outside(QEvent::ToolTip, away, plot->mapToGlobal(away));
    QCoreApplication::sendEvent(plot, &outside);
    EXPECT_EQ(QToolTip::text(), "graphical value");
}

// The readout under the pointer never stands over a menu or a dialog that opens.
TEST_F(ReadableTest, readoutGoesBeforeAMenuOrDialogOpens) {
    showChartOf(30);
    ChartView* view = window->chartView();
    QCustomPlot* plot = view->plot();
    const QPoint onRow5 = overRow(5);
    QMenu menuBarMenu;
    menuBarMenu.addAction("Write CSV File");
    // A free-standing menu with one action, and a dialog parented to the window, so both kinds of
    // popup are covered.
    QDialog dialog(window.get());
    struct Case {
        const char* what;
        std::function<void()> open, close;
    };
    const Case cases[] = {
        {"chart's context menu", [&] { emit plot->customContextMenuRequested(onRow5); },
         [&] { view->contextMenu()->hide(); }},
        {"a menu", [&] { menuBarMenu.popup(window->mapToGlobal(QPoint(10, 10))); },
         [&] { menuBarMenu.hide(); }},
        {"a dialog", [&] { dialog.open(); }, [&] { dialog.reject(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTest::mouseMove(plot, onRow5);
        ASSERT_TRUE(view->readout()->isVisible());
        c.open();
        // Processing events lets the opening take effect before the readout is checked.
        QCoreApplication::processEvents();
        EXPECT_FALSE(view->readout()->isVisible());
        c.close();
        QTest::mouseMove(plot, QPoint(2, 2));
    }
}

TEST_F(ReadableTest, chartIsSavedAsPngAndPdfFromItsContextMenu) {
    makeWindow();
    window->show();
    load(100);
    ChartView* view = window->chartView();
    const QList<QAction*> actions = view->contextMenu()->actions();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions.front()->text(), "Save chart as...");
    QString answer;
    QStringList proposed;
    // Replacing the chooser avoids a file dialog: it records each proposed name and returns
    // answer.
    view->chooseSavePath = [&](const QString& name) {
        proposed << name;
        return answer;
    };
    struct Case {
        const char* name;
        const char* start; // the first bytes of the format
    };
    // The PDF case uses an upper-case extension, so the format is expected to be chosen regardless
    // of the extension's case.
    for (const Case c : {Case{"chart.png", "\x89PNG"}, Case{"chart.PDF", "%PDF-"}}) {
        answer = path(c.name);
        actions.front()->trigger();
        const std::string bytes = test::TempDir::read(answer.toStdString());
        // rfind(start, 0) == 0 holds only when the file begins with start.
        ASSERT_EQ(bytes.rfind(c.start, 0), 0u) << c.name;
        if (QString(c.name).endsWith(".png")) {
            const QImage image(answer);
            ASSERT_FALSE(image.isNull());
            EXPECT_GE(image.width(), view->width());
            EXPECT_GE(image.height(), view->height());
            // Not blank: the bars' colour is there.
            int blue = 0;
            // Every second pixel in each direction is sampled, a quarter of the image. More than
            // 1000 of these must be exactly the bars' colour.
            for (int y = 0; y < image.height(); y += 2)
                for (int x = 0; x < image.width(); x += 2)
                    blue += QColor(image.pixel(x, y)) == QColor(70, 130, 180);
            EXPECT_GT(blue, 1000);
        } else {
            // One page of the chart's size, in points.
            EXPECT_NE(bytes.find("/Type /Page"), std::string::npos);
            const std::size_t box = bytes.find("/MediaBox [");
            ASSERT_NE(box, std::string::npos);
            double left = -1, bottom = -1, right = 0, top = 0;
            // All four MediaBox numbers must parse. Width must equal the view's width in points,
            // and height must exceed the view's by more than 8.
            ASSERT_EQ(std::sscanf(bytes.c_str() + box, "/MediaBox [%lf %lf %lf %lf]", &left,
                                  &bottom, &right, &top),
                      4);
            // The chart's width; taller by the title above it.
            EXPECT_EQ(right - left, view->width());
            EXPECT_GT(top - bottom, view->height() + 8);
            EXPECT_NE(bytes.find("/Title"), std::string::npos);
            EXPECT_NE(bytes.find("%%EOF"), std::string::npos);
        }
    }
    // The dialog proposed the channel and the time range of the records charted.
    EXPECT_EQ(proposed.value(0), "Switch-Status_2022-02-05_1234_to_2022-02-05_1236_UTC.png");
    // A place that cannot be written is said.
    QString said;
    view->onSaved = [&](const QString&, const QString& reason) { said = reason; };
    // Nothing can be created under a regular file, so saving fails and onSaved must get a
    // non-empty reason.
    answer = path("pass.kss") + "/chart.png"; // parent is a regular file
    actions.front()->trigger();
    EXPECT_FALSE(said.isEmpty());
}

namespace {
// The contrast ratio of two colours as the web's accessibility guidelines define it.
double contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            // Each 0–1 channel is linearised before it is weighted. The ratio then runs from 1 for
            // equal colours to 21 for black on white.
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
} // namespace

TEST_F(ReadableTest, statusAndConnectionTextsStandOutFromTheirBackground) {
    makeWindow();
    const QColor background = window->centralWidget()->palette().color(QPalette::Window);
    // This checks the formula itself: mid grey on light grey comes out near 3.5.
    EXPECT_NEAR(contrast(QColor(128, 128, 128), QColor(240, 240, 240)), 3.5, 0.1); // grey on grey
    for (QWidget* text : std::initializer_list<QWidget*>{
             window->statusLine(), window->recordCounter(), window->linkStateLabel()}) {
        const QPalette palette = text->palette();
        // Labels are measured against the window background. Other widgets, such as edit fields,
        // are measured against their Base colour.
        const QColor base =
            qobject_cast<QLabel*>(text) ? background : palette.color(QPalette::Base);
        // Both the Text and WindowText roles must reach 7:1 against their background.
        EXPECT_GE(contrast(palette.color(QPalette::Text), base), 7.0)
            << text->metaObject()->className();
        EXPECT_GE(contrast(palette.color(QPalette::WindowText), background), 7.0)
            << text->metaObject()->className();
    }
}
