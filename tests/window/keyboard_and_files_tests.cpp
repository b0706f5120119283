// Driving the window from the keyboard, and opening files the usual ways: the command line,
// a drop on the window, dialogs that start where the last one ended.
#include <QAction>
#include <QDropEvent>
#include <QMenuBar>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QUrl>

#include "tests/test_bytes.h"
#include "tests/window/window_fixture.h"

using namespace tq3;
using test::TempDir;
using test::WindowTest;

namespace {
// Returns the first action among all of the bar's descendants, menu entries included, whose text
// matches exactly, mnemonic ampersands and all, or nullptr if none does.
QAction* actionNamed(QMenuBar* bar, const QString& text) {
    for (QAction* action : bar->findChildren<QAction*>())
        if (action->text() == text) return action;
    return nullptr;
}

// Drops every carriage return and keeps all other bytes in order, so "a\r\nb" becomes "a\nb".
std::string lfOnly(const std::string& text) {
    std::string result;
    for (const char c : text)
        if (c != '\r') result += c;
    return result;
}
} // namespace

// The same record keys are pressed with focus on widgets of several kinds, and the record counter
// is checked after each press; a page is ten records, and moves stop at the first and last
// records.
TEST_F(WindowTest, recordKeysWorkFromAnywhereButAValueBoxBeingEdited) {
    makeWindow();
    // Marker n goes to record n, so value box 0 showing 15 below confirms that record 15 is on
    // screen.
    std::initializer_list<int> markers{1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                       14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25};
    chooser->choose({QString::fromStdString(writeCapture("a.kss", markers))});
    window->openKissFiles();
    window->show();
    struct Step {
        QWidget* focus;
        Qt::Key key;
        const char* counter;
    };
    QWidget* tabs = window->tabBar();
    // Traced: Right goes from 1 to 2, PageDown from 2 to 12 and from 12 to 22, and the next
    // PageDown stops at 25 rather than 32. Left gives 24, Home 1, Left at record 1 stays at 1, End
    // 25 and PageUp 15. Each step starts where the last one ended, so the order matters.
    for (const Step s : {Step{window->channelButton(5), Qt::Key_Right, "#2 / 25"},
                         Step{window->channelButton(5), Qt::Key_PageDown, "#12 / 25"},
                         Step{tabs, Qt::Key_PageDown, "#22 / 25"},
                         Step{window->recordScrollBar(), Qt::Key_PageDown, "#25 / 25"},
                         Step{window->asciiLog(), Qt::Key_Left, "#24 / 25"},
                         Step{window->statusLine(), Qt::Key_Home, "#1 / 25"},
                         Step{window->barsBox(), Qt::Key_Left, "#1 / 25"},
                         Step{window->linkBox(), Qt::Key_End, "#25 / 25"},
                         Step{window->channelButton(0), Qt::Key_PageUp, "#15 / 25"}}) {
        s.focus->setFocus();
        QTest::keyClick(s.focus, s.key);
        EXPECT_EQ(window->recordCounter()->text(), s.counter)
            << s.focus->metaObject()->className() << " " << s.key;
    }
    EXPECT_EQ(window->valueBox(0)->text(), "15");
    EXPECT_EQ(window->tabBar()->currentIndex(), 0); // the tab strip did not take the keys
    // In a value box the keys edit the text.
    QLineEdit* box = window->valueBox(3);
    box->setFocus();
    // The cursor starts at 0, so End must move it; a box that passed End on to the window would
    // fail the cursor check below.
    box->setCursorPosition(0);
    QTest::keyClick(box, Qt::Key_End);
    QTest::keyClick(box, Qt::Key_Left);
    EXPECT_EQ(window->recordCounter()->text(), "#15 / 25");
    // End puts the cursor after the last character and Left moves it back one, while the counter
    // stays at 15.
    EXPECT_EQ(box->cursorPosition(), box->text().size() - 1);
}

// Checks the shortcuts by action text, the top-level menu titles with their mnemonics, and the
// tooltips of two controls, then drives both Open commands through their shortcuts.
TEST_F(WindowTest, menusHaveShortcutsMnemonicsAndTheButtonsTooltips) {
    makeWindow();
    struct Case {
        const char* action;
        const char* keys;
    };
    for (const Case c : {Case{"Open KISS File", "Ctrl+O"}, Case{"Open SatNOGS CSV", "Ctrl+Shift+O"},
                         Case{"Write CSV File", "Ctrl+E"}, Case{"Write TLM File", "Ctrl+T"},
                         Case{"Exit", "Ctrl+Q"}}) {
        QAction* action = actionNamed(window->menuBar(), c.action);
        // ASSERT stops the case at a missing action before shortcut() is called on nullptr.
        ASSERT_NE(action, nullptr) << c.action;
        EXPECT_EQ(action->shortcut(), QKeySequence(c.keys)) << c.action;
    }
    QStringList titles;
    for (QAction* action : window->menuBar()->actions())
        titles << action->text();
    EXPECT_EQ(titles, (QStringList{"&File", "&TLM File", "&Info", "&History"}));
    EXPECT_FALSE(window->screenshotButton()->toolTip().isEmpty());
    EXPECT_FALSE(window->barsBox()->toolTip().isEmpty());

    // Ctrl+O runs the open command; the dialog opens in the folder used last.
    window->show();
    // The shortcuts are sent as key clicks to the window, so it is shown, exposed and activated
    // first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    // The capture goes in a subfolder so that the later start directory can be told apart from the
    // test directory itself.
    std::filesystem::create_directory(dir.path() / "passes");
    chooser->choose({QString::fromStdString(writeCapture("passes/a.kss", {4}))});
    QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(window->state().type1Store.count(), 1);
    chooser->cancel();
    QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    // Two dialogs have been shown, the KISS one and then the CSV one, so there is one filter entry
    // for each and the last belongs to the CSV dialog.
    ASSERT_EQ(chooser->filters.size(), 2);
    EXPECT_EQ(chooser->filters.back(), "Log Files (*.csv);;All Files (*)");
    // The CSV dialog starts in the folder the KISS file came from, although the two dialogs open
    // different kinds of file.
    EXPECT_EQ(chooser->startDirectories.back(), QString::fromStdString(dir.file("passes")));
}

// Four inputs, a KISS capture, a JSON page, an export with a .CSV suffix and one with no suffix,
// are opened once by name and once by a drop, in the same window.
TEST_F(WindowTest, namedAndDroppedFilesAreReadByTheirNamesAndNeverRewritten) {
    makeWindow();
    // The export is stored with LF line endings only, and the byte-for-byte check below shows that
    // the file still holds exactly those bytes after it has been read.
    const std::string exportText = lfOnly(synth::satnogsExport(4, 1644064496000));
    const std::string exportFile = dir.write("pass.CSV", exportText);
    const std::string capture = writeCapture("b.kss", {7, 8});
    // Named by neither suffix: the first bytes tell, as they do for tq3-cli.
    const std::string unnamedExport = dir.write("pass2", synth::satnogsExport(3, 1644064596000));
    auto pageFrame = synth::type1Frame(1644064700, 9);
    // Byte 21 of the page's frame is set to 9, the value type1Marker(3) is expected to show, which
    // tells the page's record apart from the capture's.
    pageFrame[21] = 9;
    const std::string page = dir.write(
        "page.json", R"([{"frame": ")" + test::upperHex(pageFrame) +
                         R"(", "timestamp": "2022-02-05T12:38:20Z", "observer": "Q1AAA"}])");
    struct Case {
        const char* how;
        std::function<void(const QStringList&)> open;
    };
    const std::vector<Case> cases{
        {"named", [&](const QStringList& paths) { window->openFiles(paths); }},
        {"dropped",
         [&](const QStringList& paths) {
             QMimeData data;
             QList<QUrl> urls;
             for (const QString& p : paths)
                 urls << QUrl::fromLocalFile(p);
             data.setUrls(urls);
             // A drag-enter carrying the URL list comes first, as in a real drag; the assertion
             // shows that the window accepts local file URLs.
             QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                                   Qt::NoModifier);
             QCoreApplication::sendEvent(window.get(), &enter);
             ASSERT_TRUE(enter.isAccepted());
             QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                             Qt::NoModifier);
             QCoreApplication::sendEvent(window.get(), &drop);
         }},
    };
    // Both passes expect ten records, not twenty, so opening the files a second time does not keep
    // the first set alongside the new one.
    for (const Case& c : cases) {
        const QStringList inputs{QString::fromStdString(capture), QString::fromStdString(page),
                                 QString::fromStdString(exportFile),
                                 QString::fromStdString(unnamedExport)};
        c.open(inputs);
        EXPECT_EQ(window->selectedInputs(), inputs) << c.how;
        // Two type-1 records of the capture, the page's one, then the exports' four and three.
        EXPECT_EQ(window->state().type1Store.count() + window->state().type2Store.count(),
                  2 + 1 + 4 + 3)
            << c.how;
        // Records follow input order: record 1 is the capture's first, with marker 7, and record 3
        // comes right after the capture's two.
        EXPECT_EQ(type1Marker(1), 7) << c.how;
        EXPECT_EQ(type1Marker(3), 9) << c.how; // the JSON page's frame, not KISS bytes
        EXPECT_EQ(TempDir::read(exportFile), exportText) << c.how; // byte for byte
        // The current input is the last one in the list, the file without a suffix.
        EXPECT_EQ(window->state().currentInputPath, unnamedExport) << c.how;
    }
}

// Runs the decoder binary with each argument in an environment stripped of display settings, then
// checks the exit code and the start of its combined output.
TEST(DecoderCommandLine, helpVersionAndUnknownOptionsNeedNoDisplay) {
    struct Case {
        QStringList arguments;
        int exitCode;
        const char* output;
    };
    for (const Case& c : {Case{{"--version"}, 0, "tq3-decoder " TQ3_VERSION "\n"},
                          Case{{"--help"}, 0, "usage: tq3-decoder [FILE...]\n"},
                          Case{{"--frobnicate"}, 2, "tq3-decoder: unknown option --frobnicate"}}) {
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // With DISPLAY and QT_QPA_PLATFORM removed, a GUI could not start, so a pass shows that
        // these options are handled before any display is needed.
        environment.remove("DISPLAY");
        environment.remove("QT_QPA_PLATFORM");
        program.setProcessEnvironment(environment);
        program.start(TQ3_DECODER_PATH, c.arguments);
        // The wait is capped at ten seconds, so a hang fails the case instead of blocking the
        // suite.
        ASSERT_TRUE(program.waitForFinished(10000)) << c.arguments.join(" ").toStdString();
        EXPECT_EQ(program.exitCode(), c.exitCode) << c.arguments.join(" ").toStdString();
        // Standard output comes first and standard error after it, so a message passes whichever
        // stream carries it.
        const QString said = QString::fromLocal8Bit(program.readAllStandardOutput() +
                                                    program.readAllStandardError());
        EXPECT_TRUE(said.startsWith(c.output)) << said.toStdString();
    }
}
