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
// Encodes a 24 by 24 teal square afresh on each call. The tests compare the results of separate
// calls, so they rely on the encoder giving the same bytes for the same picture.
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
    t.genre = "Podcast";
    t.track = "7";
    t.cover = pngBytes();
    t.coverMime = "image/png";
    t.chapters = { { 0.0, "Start" } };
    return t;
}

// Index 0 is the modal component in front, and the result is null when nothing is modal.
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
    EXPECT_EQ (view.genre.getText(), "Podcast");
    EXPECT_EQ (view.track.getText(), "7");
    EXPECT_EQ (view.chapters.getText(), "0:00 Start");
    EXPECT_TRUE (view.coverLabel.getText().startsWith ("PNG, ")) << view.coverLabel.getText();
    // An untouched form must give back equal tags, so that confirming it without an edit changes
    // nothing.
    EXPECT_EQ (view.tags(), start);

    // Emptied first because typed text is inserted into what the box already holds.
    view.title.setText ({}, false);
    typeText (view.title, "Garden hour 7: balconies");
    // The year box is not emptied: the x is dropped and "-05" lands after "2025", which gives
    // "2025-05".
    typeText (view.year, "x-05"); // only digits and dashes go into the year
    click (view.clearCoverButton);
    auto edited = start;
    edited.title = "Garden hour 7: balconies";
    edited.year = "2025-05";
    // The picture and its type go together; a type left behind would make the comparison with the
    // form's tags fail.
    edited.cover.reset();
    edited.coverMime = {};
    EXPECT_EQ (view.tags(), edited);
    EXPECT_EQ (view.coverLabel.getText(), "No cover art");
    EXPECT_FALSE (view.clearCoverButton.isEnabled());

    test::TempDir tmp;
    auto const text = tmp.file ("cover.png");
    // The name ends in .png but the content is plain text, so the refusal has to come from the
    // bytes rather than the extension.
    text.replaceWithText ("not a picture");
    EXPECT_EQ (view.chooseCover (text), "cover.png is not a JPEG or PNG image");
    EXPECT_EQ (view.coverLabel.getText(), "cover.png is not a JPEG or PNG image");
    EXPECT_TRUE (view.tags().cover.isEmpty());
    auto const image = tmp.file ("real.png");
    image.replaceWithData (pngBytes().getData(), pngBytes().getSize());
    // An empty string means the picture was taken; otherwise the return value is the message that
    // the cover label shows too.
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
    // The tags are written before the load, since the form is later expected to show what this
    // input file carries.
    detail::writeTags (input, recordingTags(), 8.0);

    v.load (input);
    click (v.previewButton);
    ASSERT_TRUE (f.waitForJob());
    ASSERT_TRUE (v.session.previewReady);

    click (v.exportButton);
    // The dialog is polled for, and exactly one form must be inside it before element 0 is taken.
    ASSERT_TRUE (
        waitFor ([] { return frontDialog() != nullptr && findAll<TagsView> (*frontDialog()).size() == 1; }));
    auto& form = *findAll<TagsView> (*frontDialog())[0];
    EXPECT_EQ (form.title.getText(), "Garden hour 7");
    EXPECT_EQ (form.artist.getText(), "Mara Lind");
    EXPECT_EQ (form.album.getText(), "Garden hour");
    EXPECT_EQ (form.year.getText(), "2025");
    EXPECT_EQ (form.comment.getText(), "Balconies and tomatoes.");
    EXPECT_TRUE (form.tags().cover == pngBytes());

    EXPECT_EQ (form.genre.getText(), "Podcast");
    EXPECT_EQ (form.track.getText(), "7");
    form.artist.setText ({}, false);
    typeText (form.artist, "Mara Lind and guests");
    form.genre.setText ("Gardening", true);
    form.track.setText ({}, false);
    typeText (form.track, "7/x12"); // only digits and a slash go into the track number
    // The second line tests a fraction of a second: 0:04.5 is expected back from the exported file
    // as a chapter at 4.5.
    form.chapters.setText ("0:00 Welcome\n0:04.5 Listener question", true);
    click (form.exportButton);
    // The cast keeps the wait going while nothing, or some other modal component, is in front, so
    // Save is looked up in the file chooser itself.
    ASSERT_TRUE (
        waitFor ([] { return dynamic_cast<juce::FileChooserDialogBox*> (frontModal()) != nullptr; }));
    click (*findButton (*frontModal(), "Save"));
    ASSERT_TRUE (f.waitForJob());
    auto const out = f.temporary.folder.file ("episode_VANTORELL.wav");
    ASSERT_TRUE (out.existsAsFile()) << f.status();

    // Starts from the recording's tags and changes the four edited fields, so the comparison also
    // proves that title, album, year, comment and cover came through untouched.
    auto expected = recordingTags();
    expected.artist = "Mara Lind and guests";
    expected.genre = "Gardening";
    expected.track = "7/12";
    expected.chapters = { { 0.0, "Welcome" }, { 4.5, "Listener question" } };
    EXPECT_EQ (readTags (out).tags, expected);

    // The next export of this recording starts from what the user entered, chapters included.
    EXPECT_EQ (v.tagsForExport().artist, "Mara Lind and guests");
    EXPECT_EQ (v.tagsForExport().chapters.size(), 2u);
    EXPECT_EQ (v.tagsForExport().chapters[1].title, "Listener question");
}

TEST (TagsDialog, ChaptersAreLinesOfATimeAndATitle)
{
    std::vector<Chapter> const chapters{ { 0.0, "Start" }, { 65.5, "Interview" }, { 3725.0, "" } };
    // 65.5 s is one minute and 5.5 s, and 3725 s is 3600 + 120 + 5, hence 1:02:05. An empty title
    // leaves no space after the time.
    EXPECT_EQ (TagsView::chapterLines (chapters), "0:00 Start\n1:05.5 Interview\n1:02:05");

    struct Case
    {
        char const* text;
        std::vector<Chapter> expected; // empty with an error: refused
        char const* error;
    };
    // A bare number counts as seconds, so 90 gives 90.0. Blank lines and surrounding spaces are
    // dropped and the result is sorted by time: 12:30 is 750 s and ends up after 0:00. Seconds of
    // 60 and a time in four parts are refused.
    Case const cases[] = {
        { "0:00 Start\n1:05.5 Interview\n1:02:05", chapters, "" },
        { "90 Intro", { { 90.0, "Intro" } }, "" },
        { "\n  12:30   Late part  \n\n0:00 Intro\n", { { 0.0, "Intro" }, { 750.0, "Late part" } }, "" },
        { "", {}, "" },
        { "0:00 Intro\n1:7x Outro", {}, "Line 2: \"1:7x Outro\" does not start with a time such as 1:05" },
        { "1:60 Too many seconds",
          {},
          "Line 1: \"1:60 Too many seconds\" does not start with a time such as 1:05" },
        { "Intro", {}, "Line 1: \"Intro\" does not start with a time such as 1:05" },
        { "1:2:3:4 x", {}, "Line 1: \"1:2:3:4 x\" does not start with a time such as 1:05" },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.text);
        juce::String error;
        auto const read = TagsView::parseChapterLines (c.text, error);
        EXPECT_EQ (error, c.error);
        // A list comes back exactly when there is no error. Empty text is therefore a valid list
        // without chapters, not a refusal.
        EXPECT_EQ (read.has_value(), juce::String (c.error).isEmpty());
        if (! read)
            continue;
        ASSERT_EQ (read->size(), c.expected.size());
        for (size_t i = 0; i < read->size(); ++i)
        {
            EXPECT_DOUBLE_EQ ((*read)[i].start, c.expected[i].start);
            EXPECT_EQ ((*read)[i].title, c.expected[i].title);
        }
    }

    // In the form: a line that cannot be read is named, and Export waits for it.
    Tags start;
    start.chapters = chapters;
    TagsView view (start, {});
    view.chapters.setText ("0:00 Intro\nabc", true);
    pump (30); // the editor tells of its change asynchronously
    EXPECT_FALSE (view.exportButton.isEnabled());
    EXPECT_EQ (view.chapterError.getText(), "Line 2: \"abc\" does not start with a time such as 1:05");
    // One bad line rejects the whole text: tags() still gives the earlier three chapters, not the
    // single readable line above the bad one.
    EXPECT_EQ (view.tags().chapters.size(), chapters.size()) << "the chapters it had";
    view.chapters.setText ("0:00 Intro\n2:00 Talk", true);
    pump (30);
    EXPECT_TRUE (view.exportButton.isEnabled());
    ASSERT_EQ (view.tags().chapters.size(), 2u);
    EXPECT_EQ (view.tags().chapters[1].title, "Talk");

    for (int const theme : { 2, 3 })
    {
        currentTheme = theme;
        view.repaint();
        auto const image = view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f);
        auto const file = juce::File (VANTORELL_WINDOW_SNAPSHOT_DIR)
                              .getChildFile (theme == 3 ? "dialog-tags-dark.png" : "dialog-tags-light.png");
        file.getParentDirectory().createDirectory();
        // A JUCE file output stream writes at the end of an existing file, so a picture from an
        // earlier run has to go first.
        file.deleteFile();
        juce::FileOutputStream out (file);
        EXPECT_TRUE (out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out));
    }
    // The theme is shared by the whole test program, so it is put back for the tests that follow.
    currentTheme = 1;
}
