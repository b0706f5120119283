/*
 * Tests of the main window's start, its conf.ini handling and its file commands, each on a window
 * made by the WindowTest fixture's makeWindow or on a MainWindow built from WindowOptions that
 * point at a temporary folder. The file tests pick paths through the fixture's chooser, call
 * openKissFiles or openSatnogsFiles, then read the stores' counts, the status line, the ASCII log
 * and the panel's boxes. Where a test sets HOME or an XDG variable through ScopedEnvironment, it
 * does so before the window is made, since the window reads them as it starts.
 */
#include <QFileInfo>
#include <QLocale>
#include <QPushButton>
#include <QTabBar>
#include <sys/stat.h>

#include "places/user_places.h"
#include "tests/scoped_environment.h"
#include "tests/window/window_fixture.h"
#include "window/about_box.h"

using namespace tq3;
using test::TempDir;
using test::WindowTest;

namespace {
// The Base role is the box's background: kLightYellow marks the box of the selected channel, and
// any other colour means the box is not highlighted.
QColor boxBackground(const QLineEdit* box) {
    return box->palette().color(QPalette::Base);
}
// Compared against in several tests, both to find the one highlighted box and to check that none
// is highlighted.
const QColor kLightYellow(255, 255, 192);
} // namespace

TEST_F(WindowTest, startUpShowsTheEmptyPanel) {
    makeWindow();
    // The default layout's central widget size; any change to the panel's geometry shows up here
    // first.
    EXPECT_EQ(window->centralWidget()->size(), QSize(737, 753));
    EXPECT_EQ(window->channelButton(0)->text(), "Switch Status");
    EXPECT_EQ(window->channelButton(88)->text(), "Conf Batt Heat High");
    // A channel and the unit text its label must show; an empty text means that channel shows no
    // unit at all.
    struct Unit {
        int channel;
        const char* text;
    };
    // Both kinds of channel are mixed in: 36, 57, 70 and 25 show no unit, while their neighbours
    // 37, 56, 71 and 26 do.
    for (const Unit u : {Unit{36, ""}, Unit{57, ""}, Unit{70, ""}, Unit{37, "mV"}, Unit{56, "mA"},
                         Unit{71, "s"}, Unit{25, ""}, Unit{26, "V"}, Unit{87, "C"}})
        EXPECT_EQ(window->unitLabel(u.channel)->text(), u.text) << u.channel;
    EXPECT_EQ(window->tabBar()->currentIndex(), 0);
    EXPECT_EQ(window->tabBar()->tabText(0), "Payload 1");
    EXPECT_EQ(window->tabBar()->tabText(2), "ASCII");
    EXPECT_TRUE(window->channelButton(0)->isChecked());
    // Before any data, channel 0 is checked, yet no box is highlighted, because every box is still
    // empty.
    for (int i = 0; i < kChannelCount; ++i) {
        EXPECT_TRUE(window->valueBox(i)->text().isEmpty());
        EXPECT_NE(boxBackground(window->valueBox(i)), kLightYellow);
    }
    EXPECT_TRUE(window->recordCounter()->text().isEmpty());
    EXPECT_TRUE(window->statusLine()->text().isEmpty());
    EXPECT_TRUE(window->chartBox()->title().isEmpty());
    EXPECT_TRUE(window->barsBox()->isChecked());
    EXPECT_FALSE(window->linkBox()->isChecked());
    // The endpoint is shown in brackets, with the server upper-cased, as the next test shows with
    // "Ground".
    EXPECT_EQ(window->linkStateLabel()->text(), "[LOCALHOST:8001]");
    EXPECT_EQ(window->recordScrollBar()->maximum(), 32767);
    // Screenshots go to the user's pictures folder, never beside the program.
    TempDir home;
    // HOME points at an empty folder and XDG_PICTURES_DIR is unset, so the pictures folder is
    // taken as HOME plus "Pictures/", the value compared below.
    test::ScopedEnvironment env;
    env.set("HOME", home.path().string());
    env.set("XDG_PICTURES_DIR", std::nullopt);
    makeWindow();
    EXPECT_EQ(window->state().imageDirectory, home.file("Pictures/"));
}

TEST_F(WindowTest, configurationSetsImagePathEndpointAndButton) {
    // Keys are matched without regard to case, values are trimmed and the server is upper-cased,
    // so "tcp_server= Ground " gives GROUND; the "#" line is skipped, and SCREENSHOT=no hides the
    // button.
    makeWindow("# station\r\nIMAGE_PATH = /Shots/Here/\r\ntcp_port = 8100\r\ntcp_server= Ground "
               "\r\nSCREENSHOT=no\r\n");
    EXPECT_EQ(window->state().imageDirectory, "/Shots/Here/");
    EXPECT_EQ(window->linkStateLabel()->text(), "[GROUND:8100]");
    EXPECT_EQ(window->linkBox()->toolTip(), "Receive from the KISS server GROUND:8100");
    EXPECT_TRUE(window->screenshotButton()->isHidden());
}

TEST_F(WindowTest, brokenOrMissingConfigurationStartsWithDefaultsAndSaysSo) {
    struct Case {
        // nullopt means no conf.ini is written at all, while "" writes an empty one; status is a
        // part the status line must contain.
        std::optional<std::string> file;
        const char* status;
    };
    TempDir settings;
    const std::string plain = settings.write("plain", std::string("x"));
    for (const Case& c : {Case{std::nullopt, "could not be made from the sample"},
                          Case{"", "is empty: the defaults are used"},
                          Case{"TCP_PORT=http\r\n", "line 1 ignored, not a port number"}}) {
        TempDir fresh;
        // Without a conf.ini beside the program, the user's cannot be made under a plain file.
        test::ScopedEnvironment env;
        // XDG_CONFIG_HOME names a plain file, so in the nullopt case the user's copy of the sample
        // cannot be made under it.
        env.set("XDG_CONFIG_HOME", plain);
        if (c.file) fresh.write("conf.ini", *c.file);
        WindowOptions options;
        options.applicationDirectory = QString::fromStdString(fresh.path().string());
        MainWindow defaults(options);
        EXPECT_TRUE(defaults.statusLine()->text().contains(c.status))
            << defaults.statusLine()->text().toStdString();
        // With the defaults, the endpoint label stays empty and the screenshot button stays shown.
        EXPECT_TRUE(defaults.linkStateLabel()->text().isEmpty());
        EXPECT_FALSE(defaults.screenshotButton()->isHidden());
        EXPECT_TRUE(defaults.linkBox()->toolTip().endsWith(":0")); // no port
    }
}

// The first start copies the sample to XDG_CONFIG_HOME/tq3/conf.ini and says so; later starts read
// that copy without remaking it; a conf.ini beside the program is preferred to it and leaves it
// untouched.
TEST_F(WindowTest, firstStartMakesTheUsersConfIniFromTheSampleAndAPortableOneWins) {
    TempDir config;
    test::ScopedEnvironment env;
    env.set("XDG_CONFIG_HOME", config.path().string());
    const std::string made = config.file("tq3/conf.ini");
    // The sample is read from the samples folder next to the test executable. Its TCP_PORT=8001 is
    // asserted, so that the ":8001" tooltip check below shows the copy was really read.
    const std::string sample =
        TempDir::read((samplesDirectory(executableDirectory()) / "conf.ini").string());
    ASSERT_NE(sample.find("TCP_PORT=8001"), std::string::npos);

    TempDir program; // the executable's folder, without a conf.ini
    WindowOptions options;
    options.applicationDirectory = QString::fromStdString(program.path().string());
    {
        // Each window lives in its own block, so the folder checks below run after it is gone.
        MainWindow first(options);
        EXPECT_EQ(first.statusLine()->text().toStdString(),
                  made + " was made from the sample conf.ini");
        EXPECT_TRUE(first.linkBox()->toolTip().endsWith(":8001")); // the sample's, as made
        EXPECT_EQ(TempDir::read(made), sample);
    }
    EXPECT_TRUE(std::filesystem::is_empty(program.path())); // nothing beside the program

    // The user's file is overwritten with other values, so the next window can only show
    // GROUND:8100 if it reads this file rather than the sample.
    config.write("tq3/conf.ini", std::string("TCP_SERVER=ground\nTCP_PORT=8100\n"));
    {
        MainWindow later(options);
        // The user's own, never made again.
        EXPECT_EQ(later.linkBox()->toolTip(), "Receive from the KISS server GROUND:8100");
        EXPECT_TRUE(later.statusLine()->text().isEmpty());
    }

    // A conf.ini beside the program now exists; it is chosen over the user's, and the last check
    // shows the user's file was not rewritten.
    program.write("conf.ini", std::string("TCP_SERVER=portable\nTCP_PORT=9000\n"));
    MainWindow portable(options);
    EXPECT_EQ(portable.linkBox()->toolTip(), "Receive from the KISS server PORTABLE:9000");
    EXPECT_EQ(TempDir::read(made), "TCP_SERVER=ground\nTCP_PORT=8100\n");
}

TEST_F(WindowTest, aFifoConfigurationNeverHoldsUpTheStart) {
    TempDir fresh;
    // A FIFO named conf.ini: reading it would block until some writer came, so the window must
    // reject it as not a regular file and go on with the defaults.
    ASSERT_EQ(::mkfifo(fresh.file("conf.ini").c_str(), 0600), 0);
    WindowOptions options;
    options.applicationDirectory = QString::fromStdString(fresh.path().string());
    MainWindow defaults(options); // would wait for a writer for ever if it opened the FIFO
    EXPECT_TRUE(defaults.statusLine()->text().endsWith(
        "could not be read (not a regular file): the defaults are used"))
        << defaults.statusLine()->text().toStdString();
}

TEST_F(WindowTest, aboutBoxIsModelessWithTheVersionLine) {
    makeWindow();
    window->showAbout();
    ASSERT_NE(window->aboutBox(), nullptr);
    // The about box is shown without blocking the main window.
    EXPECT_FALSE(window->aboutBox()->isModal());
    EXPECT_EQ(window->aboutBox()->windowTitle(), "Info");
    // The spacing is exact: four spaces stand between the version and the date.
    EXPECT_EQ(window->aboutBox()->versionText(), "Version 0.1    (05 Feb 2022)");
}

TEST_F(WindowTest, kissFilesAreReadInSortedOrderAndRefreshed) {
    makeWindow();
    const std::string b = writeCapture("b.kss", {3, 4}, 1, 10);
    const std::string a = writeCapture("A.kss", {1, 2}, 0, 0);
    // The files are chosen in the order b, A; selectedInputs and markers 1 to 4 in the type-1
    // store show that A.kss is read first.
    chooser->choose({QString::fromStdString(b), QString::fromStdString(a)});
    window->openKissFiles();
    EXPECT_EQ(window->selectedInputs(),
              (QStringList{QString::fromStdString(a), QString::fromStdString(b)}));
    ASSERT_EQ(window->state().type1Store.count(), 4);
    EXPECT_EQ(window->state().type2Store.count(), 1);
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(type1Marker(n), n);
    // The last file read is the current input.
    EXPECT_EQ(window->state().currentInputPath, b);
    EXPECT_EQ(window->statusLine()->text(), "2 file(s): 5 frames, 4 type-1 and 1 type-2 records");
    // The front filter is the one offered by the KISS command.
    EXPECT_EQ(chooser->filters.front(), "KISS Files (*.kss);;All Files (*)");
    // The refresh selects channel 0: its store's count is the upper limit.
    EXPECT_EQ(window->recordCounter()->text(), "#1 / 4");
    EXPECT_EQ(window->chartBox()->title(), "Switch Status");
    // After the refresh, value box 0 shows the first record's marker, 1, and it is the highlighted
    // box.
    EXPECT_EQ(window->valueBox(0)->text(), "1");
    EXPECT_EQ(boxBackground(window->valueBox(0)), kLightYellow);
    EXPECT_EQ(window->linkLabel()->text(), "TQ3-1->CQ");
    EXPECT_EQ(window->rxTimeLabel()->text(), "RX Timestamp: 2022-02-05 12:34:56.000 UTC");
}

TEST_F(WindowTest, cancelReadsTheEarlierKissSelectionAgain) {
    makeWindow();
    // A cancel with no earlier selection reads nothing and leaves the selection empty.
    chooser->cancel();
    window->openKissFiles();
    EXPECT_EQ(window->state().type1Store.count(), 0);
    EXPECT_TRUE(window->selectedInputs().isEmpty());

    const std::string a = writeCapture("a.kss", {5, 6});
    chooser->choose({QString::fromStdString(a)});
    window->openKissFiles();
    window->asciiLog()->setPlainText("old log");
    // A cancel after a selection reads that selection again: the stores are emptied first, so the
    // count is 2 and not 4, and the log is started afresh.
    chooser->cancel();
    window->openKissFiles();
    EXPECT_EQ(window->state().type1Store.count(), 2); // read again into emptied stores
    EXPECT_FALSE(window->asciiLog()->toPlainText().contains("old log")); // a fresh log
    EXPECT_TRUE(window->asciiLog()->toPlainText().startsWith("\nRead 1 file(s): 2 frames"));
}

TEST_F(WindowTest, tooManyFilesShowsTheMessageAndReadsNothing) {
    makeWindow();
    const std::string a = writeCapture("a.kss", {1});
    QStringList many;
    // 300 long names are more than the chooser accepts. The German message goes to the fixture's
    // messages list, and the selection keeps the one earlier file.
    for (int i = 0; i < 300; ++i)
        many << path("a_long_capture_file_name_" + std::to_string(i) + ".kss");
    chooser->choose({QString::fromStdString(a)});
    window->openKissFiles();
    chooser->choose(many);
    window->openKissFiles();
    EXPECT_EQ(messages, QStringList{"Es wurden zu viele Dateien ausgewählt!"});
    // The earlier file's record is gone from the store too, so nothing is shown from either
    // selection.
    EXPECT_EQ(window->state().type1Store.count(), 0);
    EXPECT_EQ(window->selectedInputs().size(), 1);
}

TEST_F(WindowTest, satnogsExportWithLfLineEndsIsRepairedOnceAndRead) {
    makeWindow();
    std::string text = synth::satnogsExport(4, 1644064496000);
    std::string lfOnly;
    // The carriage returns are dropped, leaving an export with LF line ends only.
    for (const char c : text)
        if (c != '\r') lfOnly += c;
    const std::string exportPath = dir.write("export.csv", lfOnly);
    chooser->choose({QString::fromStdString(exportPath)});
    window->openSatnogsFiles();
    // After the open, the file holds the CR LF text again: it was repaired on disk before being
    // read.
    EXPECT_EQ(TempDir::read(exportPath), text);
    EXPECT_EQ(window->state().type1Store.count() + window->state().type2Store.count(), 4);
    EXPECT_TRUE(window->asciiLog()->toPlainText().startsWith(
        "records from SatNOGS: 3\nafter removing duplicates: 3\n\n"));
    EXPECT_EQ(chooser->filters.back(), "Log Files (*.csv);;All Files (*)");

    // The permissions and the modified time are kept, so the second open can prove the repaired
    // file was not written again.
    const auto inode = std::filesystem::status(exportPath).permissions();
    const QDateTime written = QFileInfo(QString::fromStdString(exportPath)).lastModified();
    chooser->choose({QString::fromStdString(exportPath)});
    window->openSatnogsFiles();
    EXPECT_EQ(QFileInfo(QString::fromStdString(exportPath)).lastModified(), written);
    EXPECT_EQ(std::filesystem::status(exportPath).permissions(), inode);
}

TEST_F(WindowTest, satnogsCommandNeverRepairsACaptureAndCancelReadsNothing) {
    makeWindow();
    // The SatNOGS command, given a KISS capture, must leave its bytes as they were.
    const std::string capture = writeCapture("capture.kss", {1, 2});
    const std::string before = TempDir::read(capture);
    chooser->choose({QString::fromStdString(capture)});
    window->openSatnogsFiles();
    EXPECT_EQ(TempDir::read(capture), before);

    const std::string exportPath = dir.write("lf.csv", std::string("header\nline\n"));
    chooser->choose({QString::fromStdString(exportPath)});
    // The LF-only CSV enters the selection through the KISS command, so the cancelled SatNOGS open
    // below would read it again if it read anything.
    window->openKissFiles(); // chosen through the KISS command: the selected inputs hold it
    const QString log = window->asciiLog()->toPlainText();
    chooser->cancel();
    window->openSatnogsFiles();
    EXPECT_EQ(TempDir::read(exportPath), "header\nline\n");
    EXPECT_EQ(window->asciiLog()->toPlainText(), log); // nothing read, nothing changed
}

TEST_F(WindowTest, unwritableLfOnlyExportIsReadInMemoryAndSaysSo) {
    makeWindow();
    std::string lfOnly;
    for (const char c : synth::satnogsExport(4, 1644064496000))
        if (c != '\r') lfOnly += c;
    // A name so long that no temporary file can stand beside it: the repair cannot be written,
    // for root too.
    const std::string name = std::string(250, 'x') + ".csv";
    // The name is 254 characters long: "x" repeated 250 times, then ".csv".
    const std::string exportPath = dir.write(name, lfOnly);
    chooser->choose({QString::fromStdString(exportPath)});
    window->openSatnogsFiles();
    // The file is left LF-only, yet all 4 records are read from memory, and the status names both
    // the file and the failed repair.
    EXPECT_EQ(TempDir::read(exportPath), lfOnly);
    EXPECT_EQ(window->state().type1Store.count() + window->state().type2Store.count(), 4);
    EXPECT_TRUE(window->statusLine()->text().contains("line ends could not be repaired"))
        << window->statusLine()->text().toStdString();
    EXPECT_TRUE(window->statusLine()->text().contains(QString::fromStdString(name)));
}

TEST_F(WindowTest, cancelledSatnogsDialogChangesNothing) {
    makeWindow();
    const std::string exportPath = dir.write("export.csv", synth::satnogsExport(4, 1644064496000));
    chooser->choose({QString::fromStdString(exportPath)});
    window->openSatnogsFiles();
    // The browser is moved to record 2, so the checks below cover a moved position and not only
    // the start.
    window->recordScrollBar()->setValue(2);
    const QString counter = window->recordCounter()->text();
    const QString value = window->valueBox(0)->text();
    const QString log = window->asciiLog()->toPlainText();
    const int rows = window->historyChart().rowCount;
    ASSERT_FALSE(value.isEmpty());
    chooser->cancel();
    // The cancelled dialog must not reread or clear anything: the counter, the value, the log, the
    // chart rows and the store counts all stay.
    window->openSatnogsFiles();
    EXPECT_EQ(window->recordCounter()->text(), counter);
    EXPECT_EQ(window->valueBox(0)->text(), value);
    EXPECT_EQ(window->asciiLog()->toPlainText(), log);
    EXPECT_EQ(window->historyChart().rowCount, rows);
    EXPECT_EQ(window->state().type1Store.count() + window->state().type2Store.count(), 4);
}

TEST_F(WindowTest, inputsWithoutTelemetryAreSaidAndEveryOpenEndsWithItsSummary) {
    makeWindow();
    // Our own CSV export opened as a SatNOGS export, a text file opened as a capture, and a
    // capture whose two records stand before 2000 beacon frames.
    const std::string ourCsv = dir.write("pass.csv", std::string("time;Switch Status;\r\n"
                                                                 "2022-02-05 12:34:56;1;\r\n"));
    const std::string text = dir.write("notes.kss", std::string("no frames in here\n"));
    synth::Bytes noisy = synth::kissFrame(synth::type1Frame(1644064400, 1));
    const synth::Bytes second = synth::kissFrame(synth::type1Frame(1644064400, 2));
    noisy.insert(noisy.end(), second.begin(), second.end());
    for (int i = 0; i < 2000; ++i) {
        const synth::Bytes beacon = synth::kissFrame(synth::beaconFrame("QQ7TLM hello Vextrel"));
        noisy.insert(noisy.end(), beacon.begin(), beacon.end());
    }
    const std::string capture = dir.write("noisy.kss", noisy);
    struct Case {
        std::string file;
        // satnogs picks the command used; status is a part of the status line; logEnd is how the
        // log must end.
        bool satnogs;
        const char* status;
        const char* logEnd;
    };
    for (const Case& c :
         {Case{ourCsv, true, "pass.csv: no TQ-3 telemetry frames | 1 file(s): ",
               "pass.csv: no TQ-3 telemetry frames\n"},
          Case{text, false, "notes.kss: no TQ-3 telemetry frames | 1 file(s): 0 frames",
               "notes.kss: no TQ-3 telemetry frames\n"},
          Case{capture, false, "1 file(s): 2002 frames, 2 type-1 and 0 type-2 records",
               "\nRead 1 file(s): 2002 frames, 2 type-1 and 0 type-2 records, 0 lines or frames "
               "skipped, 0 records dropped by the 1000-record limit\n"}}) {
        chooser->choose({QString::fromStdString(c.file)});
        if (c.satnogs)
            window->openSatnogsFiles();
        else
            window->openKissFiles();
        const QString status = window->statusLine()->text();
        const QString log = window->asciiLog()->toPlainText();
        EXPECT_TRUE(status.contains(c.status)) << c.file << ": " << status.toStdString();
        EXPECT_TRUE(log.endsWith(c.logEnd)) << c.file << ": " << log.right(300).toStdString();
        // Every open, even one that finds no telemetry, writes a "Read 1 file(s): " summary near
        // the end of the log.
        EXPECT_TRUE(log.right(400).contains("\nRead 1 file(s): ")) << c.file;
    }
    // Frames beyond the store's 1000 records are counted as dropped.
    chooser->choose(
        {QString::fromStdString(dir.write("long.kss", synth::kissCapture(2000, 1644064496000)))});
    window->openKissFiles();
    EXPECT_TRUE(window->statusLine()->text().contains(" dropped"))
        << window->statusLine()->text().toStdString();
    EXPECT_TRUE(window->asciiLog()->toPlainText().contains(
        QString(", %1 records dropped by the 1000-record limit")
            .arg(window->state().type1Store.droppedCount() +
                 window->state().type2Store.droppedCount())));
}

TEST_F(WindowTest, browserShowsBothStoresAndEmptiesMissingRecords) {
    makeWindow();
    const std::string a = writeCapture("a.kss", {1, 2, 3}, 1);
    chooser->choose({QString::fromStdString(a)});
    window->openKissFiles();
    // Record 2 of 3: box 42 belongs to the type-2 store, which holds one record, so at this
    // position it stays empty.
    window->recordScrollBar()->setValue(2);
    EXPECT_EQ(window->recordCounter()->text(), "#2 / 3");
    EXPECT_EQ(window->valueBox(0)->text(), "2");
    EXPECT_EQ(window->valueBox(26)->text(), "3.300");
    EXPECT_TRUE(window->valueBox(42)->text().isEmpty()); // type-2 store has one record
    EXPECT_EQ(window->obcTimeLabel()->text(), "OBC Timestamp: 2022-02-05 12:33:20");
    EXPECT_EQ(window->rxTimeLabel()->text(), "RX Timestamp: 2022-02-05 12:34:57.000 UTC");

    // Channel 50 is a type-2 channel: the counter follows that store's count, box 42 is filled,
    // and only its button stays checked.
    window->channelButton(50)->click();
    EXPECT_EQ(window->recordCounter()->text(), "#1 / 1");
    EXPECT_FALSE(window->valueBox(42)->text().isEmpty());
    EXPECT_FALSE(window->channelButton(0)->isChecked());
    EXPECT_TRUE(window->channelButton(50)->isChecked());
    EXPECT_EQ(window->chartBox()->title(), "Current System (mA)");
    // Only one box may be highlighted after the switch.
    int highlighted = 0;
    for (int i = 0; i < kChannelCount; ++i)
        highlighted += boxBackground(window->valueBox(i)) == kLightYellow;
    EXPECT_EQ(highlighted, 1);

    // Text typed into a box is replaced when record 1 is shown, while position 0 shows no record
    // and changes nothing.
    window->valueBox(3)->setText("typed");
    window->showRecord(1);
    EXPECT_EQ(window->valueBox(3)->text(), "0");
    window->showRecord(0); // changes nothing
    EXPECT_EQ(window->valueBox(3)->text(), "0");
}

TEST_F(WindowTest, emptyStoreLeavesThePanelAndAllowsPositionZero) {
    makeWindow();
    const std::string a = writeCapture("a.kss", {7});
    chooser->choose({QString::fromStdString(a)});
    window->openKissFiles();
    // Channel 60's store is empty: the counter gives 0 as the total, and the panel keeps the
    // type-1 value 7.
    window->channelButton(60)->click(); // type-2 store is empty
    EXPECT_EQ(window->recordCounter()->text(), "#1 / 0");
    EXPECT_EQ(window->valueBox(0)->text(), "7");
    // Position 0 is allowed on an empty store; it reads "#0 / 0", and the panel still keeps its
    // values.
    window->recordScrollBar()->setValue(0);
    EXPECT_EQ(window->recordCounter()->text(), "#0 / 0");
    EXPECT_EQ(window->valueBox(0)->text(), "7");
}

TEST_F(WindowTest, valuesUseTheLocaleDecimalSeparator) {
    // The German locale holds only while the window is made, and the default goes back to C at
    // once; the commas below show that the window keeps the locale it was made with.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    makeWindow();
    QLocale::setDefault(QLocale::c());
    const std::string a = writeCapture("a.kss", {1});
    chooser->choose({QString::fromStdString(a)});
    window->openKissFiles();
    EXPECT_EQ(window->valueBox(26)->text(), "3,300");
    EXPECT_EQ(window->valueBox(25)->text(), "2,5");
}
