/*
 * Checks that link changes, alarms and written files reach the event list newest first, stay there
 * when a new window reads the same event file, and are counted and coloured in the Events tab
 * caption until acknowledged. Other tests drive EventLog on its own: acknowledgements that
 * persist, trimming to kCapacity, folding a repeated message, and a write fault reported once
 * while events stay in memory. The last tests check screenshot names during a live session, how
 * the layout grows on resize, and how the status line shortens long text. The helpers rows and
 * lineColour read back what the widgets actually show.
 */
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTableWidget>
#include <QTextBlock>
#include <filesystem>

#include "output/chart_view.h"
#include "tests/kiss_server.h"
#include "tests/limit_frames.h"
#include "tests/qt_wait.h"
#include "tests/window/window_fixture.h"
#include "window/bottom_line.h"
#include "window/event_list.h"
#include "window/event_log.h"
#include "window/live_link_panel.h"

using namespace tq3;
using test::KissServer;
using test::SetClock;
using test::TempDir;
using test::waitUntil;
using test::WindowTest;

namespace {
// One list row as shown on screen: column 1 holds the kind and column 2 the text; the time column
// (0) is checked separately.
struct Shown {
    QString kind;
    QString text;
};

// The list's rows, newest first: kind and text.
std::vector<Shown> rows(const EventList& list) {
    std::vector<Shown> shown;
    // Every row must hold an item in columns 1 and 2, since both are dereferenced without a check.
    for (int row = 0; row < list.table()->rowCount(); ++row)
        shown.push_back({list.table()->item(row, 1)->text(), list.table()->item(row, 2)->text()});
    return shown;
}

// The colour of the ASCII log's line that starts with start; invalid when there is none.
QColor lineColour(const QPlainTextEdit* log, const QString& start) {
    // Only the first fragment of the first matching block gives the colour, so a line counts by
    // the format at its start; with no match a default, invalid QColor comes back.
    for (QTextBlock block = log->document()->begin(); block.isValid(); block = block.next())
        if (block.text().startsWith(start))
            return block.begin().fragment().charFormat().foreground().color();
    return {};
}
} // namespace

TEST_F(WindowTest, eventListKeepsALinkDropAnAlarmAndAFileWrittenAcrossARestart) {
    KissServer server;
    const std::string endpoint = "127.0.0.1:" + std::to_string(server.port());
    // The configuration points the live link at the local KISS server, one CR LF terminated line
    // per key.
    makeWindow("TCP_SERVER=127.0.0.1\r\nTCP_PORT=" + std::to_string(server.port()) + "\r\n");
    // The satellite's thresholds come from a file read before the session; its CSV is written.
    dir.write("pass.kss", test::timedCapture({test::thresholdsFrame(7000, 7400)}));
    // Opening the capture loads the thresholds that judge the later battery frames; writing its
    // CSV adds the "file" event, which ends up as the oldest row.
    window->openFiles({path("pass.kss")});
    window->writeCsvFile();
    // Clicking the link box starts the connection; accept waits for it on the server side before
    // any frame is sent.
    window->linkBox()->click();
    ASSERT_TRUE(server.accept());
    ASSERT_TRUE(waitUntil([&] { return window->liveLink()->state() == LinkState::Connected; }));
    // 6900 mV is below the 7000 mV threshold read from the file, which produces the alarm row
    // expected second.
    server.send(synth::kissFrame(test::batteryFrame(6900)));
    // Waiting on the store count makes sure this frame has been decoded before the next one is
    // sent, so the events keep their order.
    ASSERT_TRUE(waitUntil([&] { return window->state().type2Store.count() == 1; }));
    // The status line moves on with every arrival; the alarm stays in the list.
    server.send(synth::kissFrame(test::batteryFrame(7500, 20, 1)));
    ASSERT_TRUE(waitUntil([&] { return window->state().type2Store.count() == 2; }));
    // Closing the server's side takes the link to PeerClosing, and that change writes the
    // "Disconnected" event checked below.
    server.closeClient();
    ASSERT_TRUE(waitUntil([&] { return window->liveLink()->state() == LinkState::PeerClosing; }));

    // The drop is a line of the ASCII log too; alarms and the link's lines stand out there.
    const QString log = window->asciiLog()->toPlainText();
    EXPECT_TRUE(log.contains("LINK 2026-12-13 15:05:55 Disconnected from " +
                             QString::fromStdString(endpoint) +
                             ": the server closed the connection\n"))
        << log.toStdString();
    // Alarm and link lines carry their own foreground colours, while a line that starts with a
    // timestamp keeps the colour of a default character format.
    EXPECT_EQ(lineColour(window->asciiLog(), "ALARM "), QColor(192, 0, 0));
    EXPECT_EQ(lineColour(window->asciiLog(), "LINK "), QColor(0, 0, 192));
    EXPECT_EQ(lineColour(window->asciiLog(), "2026-12-13"),
              QTextCharFormat().foreground().color()); // a hex line: plain print

    // Newest first: the drop, the alarm, the connection and, oldest, the written CSV.
    const std::vector<Shown> expected{
        {"link", "Disconnected from " + QString::fromStdString(endpoint) +
                     ": the server closed the connection"},
        {"alarm", "ALARM 2026-12-13 15:05:55.250 Battery Voltage 6900 mV below Battery Crit "
                  "Volt 7000 mV"},
        {"link", "Connected: " + QString::fromStdString(endpoint)},
        {"file", path("pass.csv") + " has been written"},
    };
    // A new window reads the same list back: nothing lost, the alarm still waiting.
    for (const bool restarted : {false, true}) {
        SCOPED_TRACE(restarted);
        // The first window is destroyed before the second reads the same event file. The clock
        // moves a day on, so the check on row 1's time shows a stored time and not the current
        // one.
        if (restarted) {
            window.reset();
            clock->text = "2026-12-14 08:00:00.000";
            makeWindow(std::nullopt);
        }
        const std::vector<Shown> shown = rows(*window->eventList());
        // Only the newest rows are compared; older rows may follow them.
        ASSERT_GE(shown.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(shown[i].kind, expected[i].kind) << i;
            EXPECT_EQ(shown[i].text, expected[i].text) << i;
        }
        // The alarm's time column shows whole seconds, while its text keeps the milliseconds.
        EXPECT_EQ(window->eventList()->table()->item(1, 0)->text(), "2026-12-13 15:05:55");
        // Tab 3 counts unacknowledged alarms, and the one alarm is still waiting.
        EXPECT_EQ(window->tabBar()->tabText(3), "Events (1)");
    }
}

TEST(EventLogTest, alarmsWaitForTheOperatorAndTheirAcknowledgementIsKept) {
    TempDir dir;
    SetClock clock;
    // Each EventLog below opens this same path, so the second scope reads what the first one
    // wrote.
    const QString file = QString::fromStdString(dir.file("events.log"));
    QWidget page;
    QTabBar tabs;
    // Four tabs make index 3 the Events tab, the index handed to EventList.
    for (const char* name : {"Payload 1", "Payload 2", "ASCII", "Events"})
        tabs.addTab(name);
    {
        // The log and list live in a scope so that the log is gone before the file is reopened as
        // after a restart.
        EventLog log(file, clock);
        EventList list(&page, &tabs, 3, log);
        // The list rereads the log through onChanged, and the table checks after each add and
        // acknowledgement depend on this hook.
        log.onChanged = [&] { list.refresh(); };
        log.add(EventKind::link, "Connected: 127.0.0.1:8001");
        log.add(EventKind::alarm, "ALARM battery low");
        // The clock moves before the second alarm, so its stored time differs from the first's and
        // is checked after the reread.
        clock.text = "2026-12-13 15:06:10.000";
        log.add(EventKind::alarm, "ALARM temperature high");
        // Rows are newest first: 0 is the temperature alarm, 1 the battery alarm and 2 the link
        // line. Only the two alarms carry the highlight.
        const struct {
            int row;
            bool standsOut;
        } before[] = {{0, true}, {1, true}, {2, false}};
        for (const auto& b : before)
            EXPECT_EQ(list.table()->item(b.row, 2)->background().color() == QColor(255, 105, 97),
                      b.standsOut)
                << b.row;
        EXPECT_EQ(tabs.tabText(3), "Events (2)");
        // While alarms wait, the tab caption shows their count and takes this colour.
        EXPECT_EQ(tabs.tabTextColor(3), QColor(192, 0, 0));
        // The operator acknowledges the older alarm: it no longer stands out.
        list.table()->selectRow(1);
        list.acknowledgeButton()->click();
        EXPECT_EQ(log.unacknowledgedAlarms(), 1);
        EXPECT_EQ(tabs.tabText(3), "Events (1)");
        EXPECT_NE(list.table()->item(1, 2)->background().color(), QColor(255, 105, 97));
        // Acknowledging does not reorder the list: the newer alarm stays on top.
        EXPECT_EQ(list.table()->item(0, 2)->text(), "ALARM temperature high");
    }
    {
        EventLog log(file, clock); // after a restart
        // events() is oldest first, the reverse of the table, so index 1 is the acknowledged
        // battery alarm and index 2 the temperature alarm.
        ASSERT_EQ(log.events().size(), 3u);
        EXPECT_TRUE(log.events()[1].acknowledged);
        EXPECT_FALSE(log.events()[2].acknowledged);
        EXPECT_EQ(log.events()[2].utc.toString(Qt::ISODate), "2026-12-13T15:06:10Z");
        EventList list(&page, &tabs, 3, log);
        log.onChanged = [&] { list.refresh(); };
        // After acknowledge-all the caption drops its count, and the button is disabled because
        // nothing is left to acknowledge.
        list.acknowledgeAllButton()->click();
        EXPECT_EQ(tabs.tabText(3), "Events");
        EXPECT_FALSE(list.acknowledgeAllButton()->isEnabled());
    }
    // A third read of the file confirms that acknowledge-all was stored too.
    EXPECT_EQ(EventLog(file, clock).unacknowledgedAlarms(), 0);
}

TEST(EventLogTest, theFileKeepsTheNewestEventsAndSkipsABrokenLine) {
    TempDir dir;
    SetClock clock;
    const QString file = QString::fromStdString(dir.file("events.log"));
    // Fields are tab-separated: time, kind, a third field and text. The second line has no tabs
    // and the third names an unknown kind, so only the first line loads.
    dir.write("events.log", std::string("2026-12-13 15:00:00\tlink\t1\tConnected: a\n"
                                        "cut off by a crash\n"
                                        "2026-12-13 15:00:01\tweather\t1\tunknown kind\n"));
    EventLog log(file, clock);
    ASSERT_EQ(log.events().size(), 1u);
    // A fault said at each arrival is one event while it repeats.
    log.add(EventKind::file, "/data/x.kss could not be written: No space left on device");
    log.add(EventKind::file, "/data/x.kss could not be written: No space left on device");
    EXPECT_EQ(log.events().size(), 2u);
    // Each text differs by i, so none fold. With a capacity N the log keeps refusals N to 2N-1,
    // and the earlier link and file events drop out.
    for (int i = 0; i < 2 * EventLog::kCapacity; ++i)
        log.add(EventKind::upload, QString("Upload: refusal %1").arg(i));
    EXPECT_EQ(static_cast<int>(log.events().size()), EventLog::kCapacity);
    const EventLog reread(file, clock);
    ASSERT_EQ(static_cast<int>(reread.events().size()), EventLog::kCapacity);
    EXPECT_EQ(reread.events().back().text,
              QString("Upload: refusal %1").arg(2 * EventLog::kCapacity - 1));
    // Oldest kept is refusal N: the first N refusals were pushed out by the N that followed.
    EXPECT_EQ(reread.events().front().text, QString("Upload: refusal %1").arg(EventLog::kCapacity));
    // The file itself stays bounded.
    const std::string text = TempDir::read(dir.file("events.log"));
    // The file may hold more lines than the log keeps, but never more than one and a half times
    // kCapacity; for a capacity of 100 that is 150 lines.
    EXPECT_LE(std::count(text.begin(), text.end(), '\n'), EventLog::kCapacity * 3 / 2);
}

TEST(EventLogTest, aFileThatCannotBeWrittenIsSaidOnceAndTheListGoesOn) {
    TempDir dir;
    SetClock clock;
    // "plain" is a regular file, so nothing can be created under "plain/".
    dir.write("plain", std::string("a file, not a folder"));
    EventLog log(QString::fromStdString(dir.file("plain/events.log")), clock);
    QStringList said;
    log.onWriteFault = [&](const QString& reason) { said << reason; };
    log.add(EventKind::link, "Connected: a");
    log.add(EventKind::link, "Closed: a");
    // Two failing adds report the fault only once, and both events still stay in memory.
    ASSERT_EQ(said.size(), 1);
    EXPECT_TRUE(said[0].startsWith(QString::fromStdString(dir.file("plain/events.log")) +
                                   " could not be written: "))
        << said[0].toStdString();
    EXPECT_EQ(log.events().size(), 2u);
}

TEST_F(WindowTest, eachScreenshotOfALiveSessionHasItsOwnName) {
    KissServer server;
    // The image path ends in a slash; the link is configured so the test can start a live session.
    makeWindow("IMAGE_PATH=" + dir.path().string() +
               "/\r\nTCP_SERVER=127.0.0.1\r\nTCP_PORT=" + std::to_string(server.port()) + "\r\n");
    window->linkBox()->click();
    ASSERT_TRUE(server.accept());
    const struct {
        const char* clock;
        const char* bitmap;
    } clicks[] = {
        {"2026-12-13 15:05:55.250", "tq3_screenshot_2026-12-13_15-05-55_UTC.bmp"},
        {"2026-12-13 15:05:55.900", "tq3_screenshot_2026-12-13_15-05-55_UTC_2.bmp"},
        {"2026-12-13 15:07:01.000", "tq3_screenshot_2026-12-13_15-07-01_UTC.bmp"},
    };
    for (const auto& click : clicks) {
        SCOPED_TRACE(click.bitmap);
        clock->text = click.clock;
        window->screenshotButton()->click();
        EXPECT_TRUE(std::filesystem::exists(dir.file(click.bitmap)));
        const QString bitmap = path(click.bitmap);
        // Every file written is in the event list with its full path.
        bool listed = false;
        for (const Shown& row : rows(*window->eventList()))
            listed = listed || (row.kind == "file" && row.text == bitmap + " saved");
        EXPECT_TRUE(listed);
    }
    // Outside a live session the name stays as it was: one picture, replaced.
    window->linkBox()->click();
    window->screenshotButton()->click();
    window->screenshotButton()->click();
    EXPECT_TRUE(std::filesystem::exists(dir.file("tq3_screenshot.bmp")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("tq3_screenshot_2.bmp")));
    EXPECT_EQ(window->state().currentInputPath, "tq3_screenshot.bmp");
}

TEST_F(WindowTest, theChartAndThePanelGrowWithTheWindowAndStandAsBeforeAtItsOwnSize) {
    makeWindow();
    window->show();
    QWidget* client = window->centralWidget();
    // Maps a control's rectangle into client-area coordinates so that positions can be compared
    // across resizes.
    const auto place = [&](const QWidget* w) {
        return QRect(w->mapTo(client, QPoint(0, 0)), w->size());
    };
    // Indices used below: 0 chart box, 1 chart view, 2 first value box, 4 status line, 6 record
    // scroll bar.
    const QWidget* controls[] = {window->chartBox(),        window->chartView(),
                                 window->valueBox(0),       window->valueBox(88),
                                 window->statusLine(),      window->recordCounter(),
                                 window->recordScrollBar(), window->asciiLog()};
    std::vector<QRect> own;
    for (const QWidget* w : controls)
        own.push_back(place(w));
    // The form's own places at the window's own size.
    EXPECT_EQ(client->size(), QSize(737, 753));
    EXPECT_EQ(own[0], QRect(8, 384, 721, 329));
    EXPECT_EQ(own[4], QRect(48, 720, 505, 19));

    const struct { QSize window; } sizes[] = {{{1280, 800}}, {{1600, 1000}}, {{1920, 1080}}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.window.width());
        window->resize(size.window);
        // Processing events lets the layout apply the new size before anything is measured.
        QCoreApplication::processEvents();
        const QSize grown = client->size() - QSize(737, 753);
        ASSERT_GT(grown.width(), 0);
        ASSERT_GT(grown.height(), 0);
        // The chart takes all the width gained and most of the height.
        EXPECT_EQ(place(window->chartBox()).width(), own[0].width() + grown.width());
        EXPECT_GT(place(window->chartView()).height(), own[1].height() + grown.height() / 2);
        // The value boxes widen with the panel; the bottom line stays at the bottom.
        EXPECT_GT(place(window->valueBox(0)).width(), own[2].width());
        // The status line's bottom follows the full height gain, so it stays on the window's
        // bottom edge.
        EXPECT_EQ(place(window->statusLine()).bottom(), own[4].bottom() + grown.height());
        EXPECT_EQ(place(window->recordScrollBar()).right(), own[6].right() + grown.width());
        // Nothing runs into its neighbour.
        EXPECT_LT(place(window->tabBar()).bottom(), place(window->chartBox()).top());
        EXPECT_LT(place(window->chartBox()).bottom(), place(window->statusLine()).top());
        EXPECT_LT(place(window->statusLine()).right(), place(window->recordCounter()).left());
    }
    // Back at its own size, every control stands where the form put it; it goes no smaller.
    window->resize(400, 300);
    QCoreApplication::processEvents();
    EXPECT_EQ(client->size(), QSize(737, 753));
    for (std::size_t i = 0; i < own.size(); ++i)
        EXPECT_EQ(place(controls[i]), own[i]) << i;
}

TEST(StatusLineTest, aLongLineGivesUpTheMiddleOfItsFoldersNotTheFileName) {
    // A fixed font and point size keep the text widths the same from run to run.
    QFont font("DejaVu Sans");
    font.setPointSizeF(8.25);
    const QFontMetrics metrics(font);
    const QString capture = "/home/operator/.local/share/tq3/captures/2026-12-14_tq3.kss";
    const struct {
        QString text;
        int width;
        QString start, end; // of what is shown
    } cases[] = {
        {"no input file", 505, "no input file", "no input file"},
        {"155 bytes has been added to " + capture, 300, "155 bytes has been added to /",
         "/2026-12-14_tq3.kss"},
        {capture + " has been written", 250, "/ho", "/2026-12-14_tq3.kss has been written"},
        // Without a path, the middle of the text goes.
        {QString("Upload: ") + QString(200, 'x') + " (uploads: 1 sent)", 300, "Upload: xxx",
         "(uploads: 1 sent)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QString shown = elidedStatusText(c.text, metrics, c.width);
        EXPECT_TRUE(shown.startsWith(c.start)) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(c.end)) << shown.toStdString();
        EXPECT_LE(metrics.horizontalAdvance(shown), c.width);
        // The result equals the input exactly when the input already fits the width.
        EXPECT_EQ(shown == c.text, metrics.horizontalAdvance(c.text) <= c.width);
    }
}
