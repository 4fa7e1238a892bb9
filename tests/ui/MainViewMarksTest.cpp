// The waveform's manual content marks: dragging a selection, "Protect as music" and "Treat as
// speech" from its menu, their place in the session's settings, and what the next preview does
// with them.

#include "ViewFixture.h"

#include <gtest/gtest.h>

using namespace vantorell;
using namespace vantorell::ui;

namespace
{
constexpr float x0 = 56.0f;
constexpr float lanesY = 176.0f + 200.0f; // inside the lanes of a single-file session

/** The x of a source time with the whole recording in view. */
float xOf (MainView const& v, double t)
{
    return x0 + (float) (v.getWidth() - 424) * (float) (t / v.session.original.duration);
}

/** Enabled state of each menu item by id. */
std::map<int, bool> itemsOf (juce::PopupMenu const& menu)
{
    std::map<int, bool> out;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().itemID != 0)
            out[it.getItem().itemID] = it.getItem().isEnabled;
    return out;
}

/** Windows of an analysis that lie wholly inside [a, b). */
std::vector<Window> windowsIn (Analysis const& a, double from, double to)
{
    std::vector<Window> out;
    for (auto const& w : a.windows)
        if (w.start >= from && w.start + 0.1 <= to)
            out.push_back (w);
    return out;
}
} // namespace

// Drag on the lanes selects; the menu offers the two marks only with a selection, and "Remove
// mark" only over a mark; the marks live in the session's settings and survive a settings change.
TEST (MainViewMarks, DragSelectMarkAndRemove)
{
    ViewFixture f;
    auto& v = *f.view;
    v.load (writeToneGapNoise (f.temporary.folder.file ("marks.wav"), 12.0, 4.8, 3.0));
    click (v.previewButton);
    ASSERT_TRUE (f.waitForJob());
    ASSERT_TRUE (v.session.hasAnalysis);

    v.mouseDown (mouseAt (v, { xOf (v, 1.0), lanesY }));
    v.mouseDrag (mouseAt (v, { xOf (v, 3.0), lanesY }));
    EXPECT_NEAR (v.selection().start, 1.0, 0.05);
    EXPECT_NEAR (v.selection().end, 3.0, 0.05);
    auto items = itemsOf (v.waveMenu (2.0));
    EXPECT_TRUE (items[1] && items[2]) << "Protect as music / Treat as speech with a selection";
    EXPECT_FALSE (items[3]) << "nothing to remove yet";

    v.waveMenuChoice (1, 2.0);
    ASSERT_EQ (v.session.settings.protectedRanges.size(), 1u);
    EXPECT_NEAR (v.session.settings.protectedRanges[0].start, 1.0, 0.05);
    EXPECT_FALSE (v.session.previewReady) << "a mark outdates the preview";
    EXPECT_EQ (v.selection().end, v.selection().start) << "the selection is used up";
    EXPECT_FALSE (itemsOf (v.waveMenu (2.0))[1]) << "no selection, no mark";
    EXPECT_TRUE (itemsOf (v.waveMenu (2.0))[3]);

    // A speech mark over part of the protected span replaces that part.
    v.select (2.5, 4.0);
    v.markSelection (false);
    ASSERT_EQ (v.session.settings.speechRanges.size(), 1u);
    ASSERT_EQ (v.session.settings.protectedRanges.size(), 1u);
    EXPECT_NEAR (v.session.settings.protectedRanges[0].end, 2.5, 1e-9);

    // The controls' settings carry no marks; a change of them keeps the session's.
    click (v.shortenPausesToggle);
    EXPECT_EQ (v.session.settings.protectedRanges.size(), 1u);
    EXPECT_EQ (v.session.settings.speechRanges.size(), 1u);
    EXPECT_EQ (v.settings().speechRanges.size(), 1u) << "the next preview is made with them";

    // A click is no selection: nothing to mark.
    v.mouseDown (mouseAt (v, { xOf (v, 6.0), lanesY }));
    v.markSelection (true);
    EXPECT_EQ (v.session.settings.protectedRanges.size(), 1u);

    v.waveMenuChoice (3, 1.5);
    EXPECT_TRUE (v.session.settings.protectedRanges.empty());
    v.removeMarkAt (3.0);
    EXPECT_TRUE (v.session.settings.speechRanges.empty());

    // A right-click does not move the selection.
    v.select (8.0, 9.0);
    v.mouseDown (mouseAt (v, { xOf (v, 2.0), lanesY }, juce::ModifierKeys::rightButtonModifier));
    EXPECT_NEAR (v.selection().start, 8.0, 1e-9);
    pump (50);
    juce::PopupMenu::dismissAllActiveMenus();
    pump (50);
}

// The next preview's analysis follows the marks: a span marked "Protect as music" is protected
// and not leveled; a span marked "Treat as speech" is speech and leveled like speech. A new
// recording forgets them.
TEST (MainViewMarks, ThePreviewFollowsTheMarks)
{
    ViewFixture f;
    auto& v = *f.view;
    auto const file = writeToneGapNoise (f.temporary.folder.file ("marks.wav"), 12.0, 4.8, 3.0);
    v.load (file);
    click (v.previewButton);
    ASSERT_TRUE (f.waitForJob());

    v.select (1.0, 3.5);
    v.markSelection (false); // the tone: treat as speech
    v.select (8.5, 11.0);
    v.markSelection (true); // the noise: protect as music
    click (v.previewButton);
    ASSERT_TRUE (f.waitForJob());
    ASSERT_TRUE (v.session.previewReady);

    auto const speech = windowsIn (v.session.original, 1.0, 3.5);
    ASSERT_FALSE (speech.empty());
    for (auto const& w : speech)
    {
        EXPECT_EQ (w.content, ContentType::Speech) << w.start;
        EXPECT_FALSE (w.isProtected) << w.start;
        EXPECT_GT (w.allowance, 0.5) << w.start << ": leveled like confident speech";
    }
    auto const guarded = windowsIn (v.session.original, 8.5, 11.0);
    ASSERT_FALSE (guarded.empty());
    for (auto const& w : guarded)
    {
        EXPECT_TRUE (w.isProtected) << w.start;
        EXPECT_EQ (w.allowance, 0.0) << w.start;
    }
    bool shown = false;
    for (auto const& r : v.session.original.regions)
        shown = shown || (r.isProtected && r.start <= 8.6 && r.end >= 10.9);
    EXPECT_TRUE (shown) << "the content strip shows the protected span";

    v.load (file);
    EXPECT_TRUE (v.session.settings.protectedRanges.empty());
    EXPECT_TRUE (v.session.settings.speechRanges.empty());
}
