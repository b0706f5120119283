/*
 * Checks when the sample-capture button appears and what clicking it does, first with a bare
 * SampleOffer over a scratch widget and then inside a full main window. SampleOffer takes a host
 * widget, a folder and a callback that receives the path it opens. It creates its button only when
 * the folder holds the capture, and hides the button once it has been clicked. In the window,
 * reading any file also hides the offer.
 */
#include <QPushButton>
#include <QWidget>

#include "places/user_places.h"
#include "tests/window/window_fixture.h"
#include "window/sample_offer.h"

using namespace tq3;
using test::TempDir;
using test::WindowTest;

// The offer stands only where the sample capture is, and clicking it reads that capture.
TEST(SampleOffer, offersTheSampleCaptureOnlyWhereItIs) {
    // The sample file needs only to exist under its expected name; its two bytes are never parsed
    // here, since the callback only records the path.
    TempDir withSample, withoutSample;
    withSample.write(SampleOffer::kSampleCapture, std::string("\xc0\xc0", 2));
    withoutSample.write("conf.ini", std::string("TCP_PORT=8001\r\n"));
    struct Case {
        const char* name;
        std::filesystem::path folder;
        bool offered;
    };
    // The last two cases cover an empty path and a path inside the sample folder that was never
    // written. Neither may produce a button.
    for (const Case& c : {Case{"the samples folder", withSample.path(), true},
                          Case{"a folder without the capture", withoutSample.path(), false},
                          Case{"no samples folder", {}, false},
                          Case{"a folder that is gone", withSample.file("gone"), false}}) {
        SCOPED_TRACE(c.name);
        QWidget area;
        area.resize(700, 300);
        QStringList opened;
        SampleOffer offer(&area, c.folder, [&opened](const QString& path) { opened << path; });
        // A null button is how SampleOffer reports that it offers nothing, so later cases skip the
        // click checks.
        ASSERT_EQ(offer.button() != nullptr, c.offered);
        if (!c.offered) continue;
        EXPECT_EQ(offer.button()->text(), "Open the sample capture");
        EXPECT_TRUE(area.rect().contains(offer.button()->geometry()));
        offer.button()->click();
        // The callback receives the full path of the capture inside the folder, not just its file
        // name.
        EXPECT_EQ(opened, QStringList{withSample.file(SampleOffer::kSampleCapture).c_str()});
        EXPECT_TRUE(offer.button()->isHidden());
    }
}

// The empty window points at the program's own sample; once something was read the offer goes.
TEST_F(WindowTest, theEmptyWindowOffersTheSampleUntilSomethingIsRead) {
    // Depends on the build placing the samples folder where samplesDirectory finds it from the
    // executable's directory; the assertion stops the test early if it does not.
    const std::filesystem::path samples = samplesDirectory(executableDirectory());
    ASSERT_FALSE(samples.empty()) << "the build's samples folder";
    makeWindow();
    auto* offer = window->findChild<QPushButton*>("sampleOffer");
    ASSERT_NE(offer, nullptr);
    EXPECT_FALSE(offer->isHidden());
    offer->click();
    EXPECT_TRUE(offer->isHidden());
    // These counts are those of the shipped sample capture, so changing that file means changing
    // them.
    EXPECT_EQ(window->state().type1Store.count(), 36);
    EXPECT_EQ(window->state().type2Store.count(), 24);

    // A second makeWindow replaces the first window, so the offer must be looked up again.
    makeWindow();
    offer = window->findChild<QPushButton*>("sampleOffer");
    ASSERT_NE(offer, nullptr);
    writeCapture("mine.kss", {1, 2});
    // Opening a file by another route, here two type-1 records with markers 1 and 2, must hide the
    // offer as well.
    window->openFiles({path("mine.kss")});
    EXPECT_TRUE(offer->isHidden());
    EXPECT_EQ(window->state().type1Store.count(), 2);
}
