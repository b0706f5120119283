/*
 * Checks what the window writes: a CSV of type-1 records beside the input, a TLM snapshot of the
 * channel panel, and screenshots handed to a converter program found on PATH. ExportTest adds
 * load, which primes the file chooser before opening, and parsers for CR LF lines and semicolon
 * fields. StandInConverter puts a recording script first on PATH for its lifetime, and
 * pixelsThatDiffer compares two images inside a rectangle. Together the tests check that exported
 * names never land on an input or on foreign data, that failures are reported, that value text
 * matches the command-line tool, and that screenshots leave out transient controls, selection and
 * focus.
 */
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <cstring>
#include <fstream>
#include <functional>
#include <qcustomplot.h>
#include <sstream>

#include "app/cli.h"
#include "output/chart_view.h"
#include "output/csv_export.h"
#include "tests/scoped_environment.h"
#include "tests/window/window_fixture.h"

using namespace tq3;
using test::TempDir;
using test::WindowTest;

namespace {
class ExportTest : public WindowTest {
protected:
    void load(const std::string& file) {
        // The chooser must hold the file before openKissFiles runs, since the window takes its
        // selection from there.
        chooser->choose({QString::fromStdString(file)});
        window->openKissFiles();
    }
    // Field index (0: the time) of a CSV line.
    static std::string fieldOf(const std::string& line, int index) {
        std::size_t start = 0;
        for (int i = 0; i < index; ++i) {
            start = line.find(';', start);
            if (start == std::string::npos) return "<none>";
            ++start;
        }
        return line.substr(start, line.find(';', start) - start);
    }
    std::vector<std::string> lines(const std::string& text) const {
        std::vector<std::string> result;
        std::size_t start = 0;
        // Only text ending in CR LF becomes a line: "a\r\nb" yields {"a"}, and the check below
        // then fails because start stops before "b".
        for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos;
             start = end + 2)
            result.push_back(text.substr(start, end - start));
        EXPECT_EQ(start, text.size()); // every line ends in CR LF, the last too
        return result;
    }
};

// Puts a stand-in converter that records its arguments first on PATH while it lives.
class StandInConverter {
public:
    // PATH is saved before being replaced and is put back by the destructor.
    explicit StandInConverter(const TempDir& dir, bool present) : m_oldPath(qgetenv("PATH")) {
        const std::string bin = dir.file("bin");
        std::filesystem::create_directory(bin);
        m_record = dir.file("nconvert-args.txt");
        if (present) {
            const std::string script = bin + "/nconvert";
            // The script writes each argument on its own line into a .tmp file and then moves it
            // into place, so arguments() never reads a half-written record.
            std::ofstream(script)
                << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << m_record
                << ".tmp'\nmv '" << m_record << ".tmp' '" << m_record << "'\n";
            // owner_all makes the script executable, without which the window could not start it
            // from PATH.
            std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        }
        // The bin folder comes first and the system folders after it, so sh and mv still resolve.
        // When present is false the bin folder stays empty, so no converter is found.
        qputenv("PATH", QByteArray::fromStdString(bin + ":/usr/bin:/bin"));
    }
    ~StandInConverter() { qputenv("PATH", m_oldPath); }
    // The arguments the converter was started with, one per line (waits for it a while).
    std::string arguments() const {
        // Polls up to 600 times 50 ms, about 30 s, because the converter may still be running
        // after the click returns.
        for (int i = 0; i < 600 && !std::filesystem::exists(m_record); ++i)
            QThread::msleep(50);
        return TempDir::read(m_record);
    }

private:
    QByteArray m_oldPath;
    std::string m_record;
};

int pixelsThatDiffer(const QImage& a, const QImage& b, const QRect& area) {
    int differ = 0;
    // Both images must cover area; bounds are inclusive, and each differing pixel counts once.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            differ += a.pixel(x, y) != b.pixel(x, y);
    return differ;
}
} // namespace

TEST_F(ExportTest, csvExportWritesTypeOneRecordsBesideTheInput) {
    makeWindow();
    // The directory name holds a dot as well; the CSV is still named from the file's own name,
    // giving my.data/tq3.csv.
    std::filesystem::create_directory(dir.path() / "my.data");
    load(writeCapture("my.data/tq3.2022.kss", {1, 2}, 3));
    window->writeCsvFile();
    const std::string csvPath = dir.file("my.data/tq3.csv");
    EXPECT_EQ(window->statusLine()->text().toStdString(), csvPath + " has been written");
    const auto rows = lines(TempDir::read(csvPath));
    // A header and two records.
    ASSERT_EQ(rows.size(), 3u);
    // Every header name is followed by ';', so the header line ends in a separator.
    std::string header = "time;";
    for (int i = 0; i < kChannelCount; ++i)
        header += std::string(channelInfo(i).name) + ";";
    EXPECT_EQ(rows[0], header);
    std::string expected2;
    // The expected line is built with the same appendCsvLine and includes its CR LF, hence the
    // "\r\n" added to the row.
    appendCsvLine(expected2, window->state().type1Store.record(2), 1);
    EXPECT_EQ(rows[2] + "\r\n", expected2);
    EXPECT_EQ(rows[2].rfind("2022-02-05 12:34:57.000 UTC;2;3;", 0), 0u);
    // The last 48 characters are bare separators: every type-2 cell is empty.
    EXPECT_EQ(rows[2].substr(rows[2].size() - 48), std::string(48, ';')); // no type-2 values
    // Values are written in general form, so 2.5 and 3.3 appear rather than fixed three-decimal
    // text.
    EXPECT_NE(rows[1].find(";2.5;3.3;"), std::string::npos);              // general text, not 0.000
}

// One value reads alike in the panel (by its display rule), the chart's readout, the window's
// CSV and tq3-cli's CSV: a float as the satellite sent it, not the double it was widened to.
TEST_F(ExportTest, valueTextAgreesAcrossPanelReadoutAndBothCsvs) {
    struct Case {
        int channel;
        std::function<void(synth::Bytes& frame)> put; // the field's bytes in its frame
        const char* panel;
        const char* readout;
        const char* windowCsv; // the window writes type-1 records: type-2 cells stay empty
        const char* cliCsv;
    };
    // Each builder copies the value's host bytes into the frame at a 1-based position, hence
    // position - 1.
    const auto f32 = [](int position, float value) {
        return [=](synth::Bytes& frame) { std::memcpy(&frame[position - 1], &value, 4); };
    };
    const auto u32 = [](int position, std::uint32_t value) {
        return [=](synth::Bytes& frame) { std::memcpy(&frame[position - 1], &value, 4); };
    };
    const auto s16 = [](int position, std::int16_t value) {
        return [=](synth::Bytes& frame) { std::memcpy(&frame[position - 1], &value, 2); };
    };
    // Each row gives the text expected in the panel, the readout, the window's CSV and the tool's
    // CSV. 6.2076888f reads 6.207689 in every one, as a float prints, and -1.5e-5 is scaled to
    // read -15. Type-2 channels leave the window's CSV cell empty.
    const Case cases[] = {
        {26, f32(101, 3.3f), "3.300", "3.3 V", "3.3", "3.3"}, // Ref Voltage
        {25, f32(97, 6.2076888f), "6.207689", "6.207689", "6.207689", "6.207689"},
        {22, f32(85, -1.5e-5f), "-15.000", "-15", "-15", "-15"}, // Magfield X, scaled
        {1, u32(23, 4294967295u), "4294967295", "4294967295", "4294967295", "4294967295"},
        {76, s16(92, -15), "-15", "-15 C", "", "-15"},      // Temperature 1
        {45, s16(28, 6100), "6100", "6100 mV", "", "6100"}, // Battery Voltage
    };
    makeWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    for (const Case& c : cases) {
        const std::string name(channelInfo(c.channel).name);
        SCOPED_TRACE(name);
        const int frameType = channelFrameType(c.channel);
        synth::Bytes frame =
            frameType == 1 ? synth::type1Frame(1644064400, 0) : synth::type2Frame(1644064400, 0);
        c.put(frame);
        synth::Bytes capture;
        // A capture is a text timestamp followed by a KISS frame on port 0x00.
        synth::appendTextTimestamp(capture, 1644064496000ULL);
        synth::appendKissFrame(capture, 0x00, frame);
        // A type-2 value needs a following type-1 frame, or the window's CSV would have no data
        // row to read.
        if (frameType == 2) { // the window's CSV holds type-1 records
            synth::appendTextTimestamp(capture, 1644064497000ULL);
            synth::appendKissFrame(capture, 0x00, synth::type1Frame(1644064400, 1));
        }
        const std::string input = dir.write("values.kss", capture);
        load(input);

        EXPECT_EQ(window->valueBox(c.channel)->text().toStdString(), c.panel);

        // Selecting the channel and forcing an immediate replot make coordToPixel match what is
        // drawn; the point sits over record 1, halfway down the plot.
        window->selectChannel(c.channel);
        ChartView* view = window->chartView();
        view->plot()->replot(QCustomPlot::rpImmediateRefresh);
        const QPoint onRow1(static_cast<int>(view->plot()->xAxis->coordToPixel(1)),
                            view->dataRect().center().y());
        const QStringList readout = view->toolTipAt(onRow1).split('\n');
        const QString line = QString::fromStdString(name + ": " + c.readout);
        EXPECT_TRUE(std::any_of(readout.begin(), readout.end(), [&](const QString& l) {
            // A readout line matches exactly or with more text after a space.
            return l == line || l.startsWith(line + " ");
        })) << readout.join(" | ").toStdString();

        window->writeCsvFile();
        const auto rows = lines(TempDir::read(dir.file("values.csv")));
        ASSERT_GE(rows.size(), 2u);
        // Field c.channel + 1 because field 0 is the time.
        EXPECT_EQ(fieldOf(rows[1], c.channel + 1), c.windowCsv);

        std::ostringstream out, err;
        // The tool reads the same capture with the frame type given, and must exit with 0.
        ASSERT_EQ(runCli({"--type", std::to_string(frameType), input}, out, err), 0) << err.str();
        const auto cliRows = lines(out.str());
        ASSERT_GE(cliRows.size(), 2u);
        EXPECT_EQ(fieldOf(cliRows[1], c.channel + 1), c.cliCsv);
    }
}

TEST_F(ExportTest, csvExportWithoutInputOrOverTheInputFile) {
    makeWindow();
    window->writeCsvFile();
    EXPECT_EQ(window->statusLine()->text(), "no input file");
    // Without input nothing is written.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()) ||
                !std::filesystem::exists(dir.file("ferrix.csv")));

    const std::string exportFile = dir.write("satnogs.csv", synth::satnogsExport(3, 1644064496000));
    const std::string before = TempDir::read(exportFile);
    chooser->choose({QString::fromStdString(exportFile)});
    window->openSatnogsFiles();
    // The export is the input, so the CSV takes a derived name (satnogs_export.csv) and the input
    // keeps its bytes.
    window->writeCsvFile();
    EXPECT_EQ(TempDir::read(exportFile), before);
    EXPECT_EQ(window->statusLine()->text().toStdString(),
              dir.file("satnogs_export.csv") + " has been written");
    // A header plus two records.
    EXPECT_EQ(lines(TempDir::read(dir.file("satnogs_export.csv"))).size(), 1u + 2u);
}

TEST_F(ExportTest, failedWriteIsReportedAndLeavesNothing) {
    makeWindow();
    load(writeCapture("a.kss", {1}));
    // A path under a regular file, so neither export can be created.
    const std::string blocked = dir.file("a.kss") + "/inside.kss"; // parent is a regular file
    window->state().currentInputPath = blocked;
    window->writeCsvFile();
    EXPECT_TRUE(window->statusLine()->text().startsWith(
        QString::fromStdString(dir.file("a.kss") + "/inside.csv could not be written: ")));
    window->writeTlmFile();
    EXPECT_TRUE(window->statusLine()->text().contains("inside.tlm could not be written: "));
    // Only the configuration file and the capture remain: a failed export leaves no file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}),
              2); // conf.ini, a.kss
}

TEST_F(ExportTest, tlmSnapshotWithoutInputIsFerrixInTheWorkingDirectory) {
    makeWindow();
    const QString oldDirectory = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(dir.path().string()));
    // Text typed into a value box goes into the snapshot as it stands, followed by the unit.
    window->valueBox(26)->setText("typed 1");
    window->writeTlmFile();
    EXPECT_EQ(window->statusLine()->text(), "ferrix.tlm has been written");
    // With no input the snapshot is ferrix.tlm in the working directory, and that name becomes the
    // current input, so the later CSV is ferrix.csv.
    EXPECT_EQ(window->state().currentInputPath, "ferrix.tlm");
    window->valueBox(26)->setText("typed 2");
    window->writeTlmFile(); // replaces the first
    const auto rows = lines(TempDir::read(dir.file("ferrix.tlm")));
    // Layout: title, a rule of 50 '=', a blank line, channel i on row 3 + i, then a blank line and
    // the type-2 note on row 93.
    ASSERT_EQ(rows.size(), 94u);
    EXPECT_EQ(rows[0], "TQ-3 Telemetry Decoder   snapshot of the channel panel");
    EXPECT_EQ(rows[92], "");
    EXPECT_EQ(rows[93], "Type-2 values are blank: the panel shows no type-2 record");
    EXPECT_EQ(rows[1], std::string(50, '='));
    EXPECT_EQ(rows[2], "");
    // A channel with no value and no unit still keeps the space before the unit.
    EXPECT_EQ(rows[3], "Switch Status:  ");
    EXPECT_EQ(rows[3 + 26], "Ref Voltage: typed 2 V");
    window->writeCsvFile();
    EXPECT_EQ(window->statusLine()->text(), "ferrix.csv has been written");
    QDir::setCurrent(oldDirectory);
}

TEST_F(ExportTest, tlmSnapshotOfALoadedFile) {
    makeWindow();
    load(writeCapture("pass.kss", {1}));
    window->writeTlmFile();
    const auto rows = lines(TempDir::read(dir.file("pass.tlm")));
    EXPECT_EQ(rows[3 + 26], "Ref Voltage: 3.300 V");
    EXPECT_EQ(rows[3 + 0], "Switch Status: 1 ");
    // After the channels: which record, when, and that no type-2 record stands beside it.
    const std::vector<std::string> tail(rows.begin() + 92, rows.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "", "Type-1 record 1 of 1", "RX Timestamp: 2022-02-05 12:34:56.000 UTC",
                        "OBC Timestamp: " + window->state().type1Store.record(1).obcTime,
                        "Type-2 values are blank: the panel shows no type-2 record"}));
}

// The chart, its frame and the exports name a channel as the channel table does, whatever its
// caption on screen says.
TEST_F(ExportTest, namesAndUnitsComeFromTheChannelTableNotTheCaptionsOnScreen) {
    makeWindow();
    load(writeCapture("pass.kss", {1}));
    // The captions on screen are changed; every output below must still use the table's name and
    // unit.
    window->channelButton(26)->setText("caption on screen");
    window->unitLabel(26)->setText("unit on screen");
    window->selectChannel(26);
    EXPECT_EQ(window->chartBox()->title(), "Ref Voltage (V)");
    EXPECT_EQ(window->historyChart().legendTexts[0], "Ref Voltage");
    window->writeTlmFile();
    EXPECT_EQ(lines(TempDir::read(dir.file("pass.tlm")))[3 + 26], "Ref Voltage: 3.300 V");
    window->writeCsvFile();
    const std::string header = lines(TempDir::read(dir.file("pass.csv")))[0];
    EXPECT_NE(header.find(";Ref Voltage;"), std::string::npos) << header;
    EXPECT_EQ(header.find("on screen"), std::string::npos) << header;
}

TEST_F(ExportTest, screenshotSavesTheClientAreaAndStartsTheConverter) {
    makeWindow("IMAGE_PATH=" + dir.path().string() + "/shots/\r\n");
    std::filesystem::create_directory(dir.path() / "shots");
    // The screenshot takes its name from the input's stem and goes into the shots folder.
    load(writeCapture("2022-03-05_tq3.kss", {1, 2}));
    window->show();
    // Grabbed before the click, with the screenshot button and the bars box visible.
    const QImage withControls = window->centralWidget()->grab().toImage();
    StandInConverter converter(dir, true);
    window->screenshotButton()->click();
    const std::string bitmap = dir.file("shots/2022-03-05_tq3.bmp");
    EXPECT_EQ(window->statusLine()->text().toStdString(),
              dir.file("shots/2022-03-05_tq3.png") + " converted and saved");
    // The converter gets these options and the bitmap path; the status line names the PNG it
    // produced.
    EXPECT_EQ(converter.arguments(), "-out\npng\n-colors\n256\n-quiet\n-D\n" + bitmap + "\n");
    EXPECT_FALSE(window->barsBox()->isHidden());
    EXPECT_FALSE(window->screenshotButton()->isHidden());
    // A bitmap file begins with "BM".
    EXPECT_EQ(TempDir::read(bitmap).substr(0, 2), "BM");
    const QImage saved(QString::fromStdString(bitmap));
    ASSERT_EQ(saved.size(), QSize(737, 753));
    const QImage visible = withControls.convertToFormat(QImage::Format_RGB32);
    const QRect button = window->screenshotButton()->geometry();
    const QRect check(window->barsBox()->mapTo(window->centralWidget(), QPoint(0, 0)),
                      window->barsBox()->size());
    // The button and the box area differ from the visible grab because both are hidden while the
    // picture is taken. Where the button stood the background shows 240, 240, 240, and they are
    // shown again afterwards.
    EXPECT_GT(pixelsThatDiffer(saved, visible, button), 20);
    EXPECT_GT(pixelsThatDiffer(saved, visible, check), 20);
    EXPECT_EQ(QColor(saved.pixel(button.center())), QColor(240, 240, 240));
    EXPECT_EQ(pixelsThatDiffer(saved, visible, QRect(300, 40, 100, 100)), 0); // the rest as shown
}

TEST_F(ExportTest, screenshotWithoutImagePathGoesToTheUsersPicturesFolderMadeIfMissing) {
    TempDir home;
    std::filesystem::create_directories(home.path() / ".config");
    // The user-dirs file names the pictures folder under HOME; it does not exist yet.
    home.write(".config/user-dirs.dirs", std::string("XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"));
    test::ScopedEnvironment env;
    env.set("HOME", home.path().string());
    // XDG_CONFIG_HOME is unset so the lookup falls back to HOME/.config.
    env.set("XDG_CONFIG_HOME", std::nullopt);
    makeWindow("SCREENSHOT=YES\r\n");
    EXPECT_EQ(window->state().imageDirectory, home.file("Bilder/"));
    StandInConverter converter(dir, false);
    window->screenshotButton()->click();
    // With no converter on PATH the window writes the PNG itself, into the folder it created.
    EXPECT_EQ(window->statusLine()->text().toStdString(),
              home.file("Bilder/tq3_screenshot.png") +
                  " saved by the decoder itself (nconvert not found)");
    EXPECT_TRUE(std::filesystem::exists(home.file("Bilder/tq3_screenshot.bmp")));
}

TEST_F(ExportTest, screenshotWithoutConverterOrInputAndNeverOverTheData) {
    makeWindow("IMAGE_PATH=" + dir.path().string() + "/\r\n");
    StandInConverter converter(dir, false);
    window->screenshotButton()->click();
    // Without the converter the program writes the PNG itself, and says so: no message box.
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(window->statusLine()->text().toStdString(),
              dir.file("tq3_screenshot.png") + " saved by the decoder itself (nconvert not found)");
    EXPECT_EQ(window->state().currentInputPath, "tq3_screenshot.bmp");
    EXPECT_TRUE(std::filesystem::exists(dir.file("tq3_screenshot.bmp")));
    // Bytes 1 to 3 of a PNG file read "PNG"; the PNG must hold the same picture as the bitmap.
    EXPECT_EQ(TempDir::read(dir.file("tq3_screenshot.png")).substr(1, 3), "PNG");
    EXPECT_EQ(QImage(QString::fromStdString(dir.file("tq3_screenshot.png"))),
              QImage(QString::fromStdString(dir.file("tq3_screenshot.bmp"))));

    const std::string data = dir.write("DATA.KSS", std::string("keep me"));
    window->state().currentInputPath = data;
    // With a data file as input, the screenshot name adds ".bmp" to the full name, so the data
    // keeps its bytes.
    window->screenshotButton()->click();
    EXPECT_EQ(TempDir::read(data), "keep me");
    EXPECT_TRUE(std::filesystem::exists(data + ".bmp"));
    EXPECT_FALSE(window->screenshotButton()->isHidden());
}

TEST_F(ExportTest, exportsNeverReplaceASelectedInputOrRawData) {
    makeWindow();
    const std::string exportText = synth::satnogsExport(3, 1644064496000);
    // Two exports whose names both derive tq3.csv: the first input must survive.
    const std::string first = dir.write("tq3.csv", exportText);
    const std::string second = dir.write("tq3.part2.csv", exportText);
    chooser->choose({QString::fromStdString(second), QString::fromStdString(first)});
    window->openSatnogsFiles();
    struct Case {
        const char* what;
        std::function<void()> write;
        const char* written;
    };
    // The CSV goes to tq3_export.csv both times, the second run replacing the first; the snapshot
    // may use tq3.tlm.
    for (const Case& c : {Case{"csv", [&] { window->writeCsvFile(); }, "tq3_export.csv"},
                          Case{"csv again", [&] { window->writeCsvFile(); }, "tq3_export.csv"},
                          Case{"tlm", [&] { window->writeTlmFile(); }, "tq3.tlm"}}) {
        c.write();
        EXPECT_EQ(window->statusLine()->text().toStdString(),
                  dir.file(c.written) + " has been written")
            << c.what;
    }
    EXPECT_EQ(TempDir::read(first), exportText);
    EXPECT_EQ(TempDir::read(second), exportText);

    // A capture beside files of the derived names that hold raw data, and one of ours.
    const std::string capture = writeCapture("pass.kss", {1, 2});
    dir.write("pass.csv", exportText);                          // a SatNOGS export
    dir.write("pass_export.csv", TempDir::read(capture));       // a capture under a CSV name
    dir.write("pass.tlm", std::string("time;old export;\r\n")); // an earlier snapshot of ours
    load(capture);
    window->writeCsvFile();
    EXPECT_EQ(window->statusLine()->text().toStdString(),
              dir.file("pass_export2.csv") + " has been written");
    EXPECT_EQ(TempDir::read(dir.file("pass.csv")), exportText);
    EXPECT_EQ(TempDir::read(dir.file("pass_export.csv")), TempDir::read(capture));
    // pass.tlm, the earlier snapshot, is replaced in place.
    window->writeTlmFile();
    EXPECT_EQ(window->statusLine()->text().toStdString(),
              dir.file("pass.tlm") + " has been written");
    EXPECT_NE(TempDir::read(dir.file("pass.tlm")).find("Switch Status: 1 "), std::string::npos);
}

TEST_F(ExportTest, screenshotWithoutInputInTheImageDirectoryHasItsPlainName) {
    makeWindow("IMAGE_PATH=" + dir.path().string() + "/\r\n");
    const QString oldDirectory = QDir::currentPath();
    // The working directory is the image folder, with no input loaded.
    QDir::setCurrent(QString::fromStdString(dir.path().string()));
    StandInConverter converter(dir, true);
    for (int press = 0; press < 2; ++press) { // the second replaces the first
        window->screenshotButton()->click();
        EXPECT_EQ(window->statusLine()->text().toStdString(),
                  dir.file("tq3_screenshot.png") + " converted and saved");
        EXPECT_TRUE(std::filesystem::exists(dir.file("tq3_screenshot.bmp")));
        // Neither ".bmp.bmp" nor "_export" is added to the name.
        EXPECT_FALSE(std::filesystem::exists(dir.file("tq3_screenshot.bmp.bmp")));
        EXPECT_FALSE(std::filesystem::exists(dir.file("tq3_screenshot_export.bmp")));
        EXPECT_EQ(converter.arguments(),
                  "-out\npng\n-colors\n256\n-quiet\n-D\n" + dir.file("tq3_screenshot.bmp") + "\n");
        // arguments() waits for this file, so removing it makes the next press record anew.
        std::filesystem::remove(dir.file("nconvert-args.txt")); // the next press writes it anew
    }
    QDir::setCurrent(oldDirectory);
}

TEST_F(ExportTest, screenshotWithoutConverterWhoseImageCannotBeWrittenSaysSoInABox) {
    makeWindow("IMAGE_PATH=" + dir.path().string() + "/\r\n");
    StandInConverter converter(dir, false);
    // A directory with the PNG's name leaves no room for the file.
    std::filesystem::create_directory(dir.file("tq3_screenshot.png")); // no file can go there
    window->screenshotButton()->click();
    // Only when the window's own PNG write fails does a message box appear; the status line names
    // the saved bitmap and the failed PNG.
    EXPECT_EQ(messages, QStringList{"nconvert.exe not found"});
    const QString status = window->statusLine()->text();
    EXPECT_TRUE(status.startsWith(path("tq3_screenshot.bmp") + " saved; " +
                                  path("tq3_screenshot.png") + " could not be written: "))
        << status.toStdString();
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("tq3_screenshot.png")));
}

TEST_F(ExportTest, screenshotShowsNoSelectionNorFocusAndPutsThemBack) {
    makeWindow("IMAGE_PATH=" + dir.path().string() + "/\r\n");
    load(writeCapture("2022-03-05_tq3.kss", {1, 2}));
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QWidget* client = window->centralWidget();
    QLineEdit* status = window->statusLine();
    const auto inClient = [&](QWidget* w) {
        return QRect(w->mapTo(client, QPoint(0, 0)), w->size());
    };
    // The client as it looks with nothing selected, to compare the saved pictures against.
    const QImage plain = client->grab().toImage().convertToFormat(QImage::Format_RGB32);
    StandInConverter converter(dir, false);
    // The status line with part of its text selected; then the "S" button focused, whose
    // hiding would pass the focus on to the status line, which selects all when so given it.
    struct Case {
        const char* what;
        std::function<void()> prepare;
        QWidget* focusAfter;
    };
    for (const Case& c : {Case{"selected status text",
                               [&] {
                                   status->setFocus();
                                   status->setSelection(0, 12);
                               },
                               status},
                          Case{"focused button", [&] { window->screenshotButton()->setFocus(); },
                               window->screenshotButton()}}) {
        const QString text = status->text();
        c.prepare();
        QApplication::processEvents();
        // Makes sure the selection really shows on screen, so an equal saved picture proves it was
        // hidden.
        if (std::string(c.what) == "selected status text") { // the selection is on screen
            ASSERT_GT(pixelsThatDiffer(
                          plain, client->grab().toImage().convertToFormat(QImage::Format_RGB32),
                          inClient(status)),
                      20);
        }
        window->screenshotButton()->click();
        const QImage saved(path("2022-03-05_tq3.bmp"));
        ASSERT_EQ(saved.size(), plain.size()) << c.what;
        // The status line in the picture matches the plain one: no selection and no focus frame.
        EXPECT_EQ(pixelsThatDiffer(plain, saved, inClient(status)), 0) << c.what;
        // Afterwards the focus is where the user left it (the status line has new text).
        EXPECT_TRUE(c.focusAfter->hasFocus()) << c.what;
        // Restoring the text and dropping the selection make the next case start from the plain
        // picture.
        status->setText(text); // the next picture shows the same status line
        status->deselect();
        QApplication::processEvents();
    }
}
