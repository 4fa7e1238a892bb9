/*
 * Takes one recording through preview and report saving, and checks what the standard label says
 * on the way. Preview and report run as jobs, so their results can be read only after waitForJob.
 * The label speaks for the latest preview, which is why each change of target is followed by a new
 * one.
 */
#include "Choices.h"
#include "ReportPicture.h"
#include "ViewFixture.h"

#include <gtest/gtest.h>

using namespace vantorell;
using namespace vantorell::ui;

TEST (MainViewReport, SavesTheReportOfThePreviewAndNamesTheStandard)
{
    ViewFixture f;
    auto& v = *f.view;
    // The programme is 12 s long with a 3 s gap from 4.8 s. Loading alone gives no result to
    // report on, so the button stays off and the label empty.
    v.load (writeToneGapNoise (f.temporary.folder.file ("episode.wav"), 12.0, 4.8, 3.0));
    EXPECT_FALSE (v.reportButton.isEnabled());
    EXPECT_TRUE (v.standardLabel.getText().isEmpty());

    click (v.previewButton);
    ASSERT_TRUE (f.waitForJob());
    ASSERT_TRUE (v.session.previewReady);
    EXPECT_TRUE (v.reportButton.isEnabled());
    EXPECT_EQ (v.standardLabel.getText(), "Meets Podcast (-16 LUFS, -1 dBTP)");

    auto const png = f.temporary.folder.file ("episode report.png");
    v.beginReport (png, v.session.currentResult, "episode.wav");
    ASSERT_TRUE (f.waitForJob());
    EXPECT_EQ (f.status(), "Saved loudness report: episode report.png");
    auto const image = juce::ImageFileFormat::loadFrom (png);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), reportWidth);
    EXPECT_EQ (image.getHeight(), reportHeight);

    // The same name again is refused and the picture stays as it was.
    auto const before = test::bytes (png);
    v.beginReport (png, v.session.currentResult, "episode.wav");
    ASSERT_TRUE (f.waitForJob());
    EXPECT_EQ (f.status(), "Choose a new output filename; existing files are never overwritten");
    EXPECT_EQ (test::bytes (png), before);

    // A custom target that no standard uses says so.
    v.acceptCustomTarget ("-20");
    click (v.previewButton);
    ASSERT_TRUE (f.waitForJob());
    EXPECT_EQ (v.standardLabel.getText(), "No delivery standard at this target");

    // The ACX delivery is judged by ACX's standard alone, as the command line says it.
    v.targetBox.setSelectedId (choices::acxTargetId, juce::sendNotificationSync);
    click (v.previewButton);
    ASSERT_TRUE (f.waitForJob());
    // Just the end of the text is compared, so the check holds whether or not this recording meets
    // the standard.
    EXPECT_TRUE (v.standardLabel.getText().endsWith (" ACX (RMS -23 to -18 dBFS, peak -3 dBFS, noise floor -60 dBFS)"))
        << v.standardLabel.getText();
}
