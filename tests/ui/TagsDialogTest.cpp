// The export's tag form: filled in from the recording, edited by the user, and what it holds is
// what the exported file carries.

#include "TagsDialog.h"
#include "ViewFixture.h"
#include "tags/TagWriter.h"

#include <gtest/gtest.h>

using namespace vantorell;
using namespace vantorell::ui;

namespace
{
juce::MemoryBlock pngBytes()
{
    juce::Image image (juce::Image::RGB, 24, 24, true);
    image.clear (image.getBounds(), juce::Colours::teal);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

Tags recordingTags()
{
    Tags t;
    t.title = "Garden hour 7";
    t.artist = "Mara Lind";
    t.album = "Garden hour";
    t.year = "2025";
    t.comment = "Balconies and tomatoes.";
    t.cover = pngBytes();
    t.coverMime = "image/png";
    t.chapters = { { 0.0, "Start" } };
    return t;
}

juce::Component* frontModal()
{
    return juce::ModalComponentManager::getInstance()->getModalComponent (0);
}
} // namespace

TEST (TagsDialog, FormShowsTheTagsAndGivesBackWhatTheUserEntered)
{
    auto const start = recordingTags();
    TagsView view (start, {});
    EXPECT_EQ (view.title.getText(), start.title);
    EXPECT_EQ (view.artist.getText(), start.artist);
    EXPECT_EQ (view.album.getText(), start.album);
    EXPECT_EQ (view.year.getText(), start.year);
    EXPECT_EQ (view.comment.getText(), start.comment);
    EXPECT_TRUE (view.coverLabel.getText().startsWith ("PNG, ")) << view.coverLabel.getText();
    EXPECT_EQ (view.tags(), start);

    view.title.setText ({}, false);
    typeText (view.title, "Garden hour 7: balconies");
    typeText (view.year, "x-05"); // only digits and dashes go into the year
    click (view.clearCoverButton);
    auto edited = start;
    edited.title = "Garden hour 7: balconies";
    edited.year = "2025-05";
    edited.cover.reset();
    edited.coverMime = {};
    EXPECT_EQ (view.tags(), edited);
    EXPECT_EQ (view.coverLabel.getText(), "No cover art");
    EXPECT_FALSE (view.clearCoverButton.isEnabled());

    test::TempDir tmp;
    auto const text = tmp.file ("cover.png");
    text.replaceWithText ("not a picture");
    EXPECT_EQ (view.chooseCover (text), "cover.png is not a JPEG or PNG image");
    EXPECT_EQ (view.coverLabel.getText(), "cover.png is not a JPEG or PNG image");
    EXPECT_TRUE (view.tags().cover.isEmpty());
    auto const image = tmp.file ("real.png");
    image.replaceWithData (pngBytes().getData(), pngBytes().getSize());
    EXPECT_EQ (view.chooseCover (image), juce::String());
    EXPECT_TRUE (view.tags().cover == pngBytes());
    EXPECT_EQ (view.tags().coverMime, "image/png");
}

// From the recording's tags through the form into the exported file.
TEST (TagsDialog, ExportFormIsFilledFromTheInputAndWritesTheEdits)
{
    ViewFixture f;
    auto& v = *f.view;
    auto const input = writeToneGapNoise (f.temporary.folder.file ("episode.wav"), 8.0, 3.0, 2.0);
    detail::writeTags (input, recordingTags(), 8.0);

    v.load (input);
    click (v.previewButton);
    ASSERT_TRUE (f.waitForJob());
    ASSERT_TRUE (v.session.previewReady);

    click (v.exportButton);
    ASSERT_TRUE (
        waitFor ([] { return frontDialog() != nullptr && findAll<TagsView> (*frontDialog()).size() == 1; }));
    auto& form = *findAll<TagsView> (*frontDialog())[0];
    EXPECT_EQ (form.title.getText(), "Garden hour 7");
    EXPECT_EQ (form.artist.getText(), "Mara Lind");
    EXPECT_EQ (form.album.getText(), "Garden hour");
    EXPECT_EQ (form.year.getText(), "2025");
    EXPECT_EQ (form.comment.getText(), "Balconies and tomatoes.");
    EXPECT_TRUE (form.tags().cover == pngBytes());

    form.artist.setText ({}, false);
    typeText (form.artist, "Mara Lind and guests");
    click (form.exportButton);
    ASSERT_TRUE (
        waitFor ([] { return dynamic_cast<juce::FileChooserDialogBox*> (frontModal()) != nullptr; }));
    click (*findButton (*frontModal(), "Save"));
    ASSERT_TRUE (f.waitForJob());
    auto const out = f.temporary.folder.file ("episode_VANTORELL.wav");
    ASSERT_TRUE (out.existsAsFile()) << f.status();

    auto expected = recordingTags();
    expected.artist = "Mara Lind and guests";
    EXPECT_EQ (readTags (out).tags, expected);

    // The next export of this recording starts from what the user entered.
    EXPECT_EQ (v.tagsForExport().artist, "Mara Lind and guests");
}
