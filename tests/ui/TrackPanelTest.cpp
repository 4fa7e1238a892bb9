/*
 * Checks the voice track panel and its rows by handing them made-up tracks, then working the child
 * controls or rendering to an image and reading pixels. setTracks and updateDisplay carry the
 * owner's list in, and the callbacks carry the user's edits out, where a recording fixture stores
 * them in order. Controls are found by type, text or position among the children, so the order in
 * which a row adds them matters. Pixel checks read colours that depend on the shared currentTheme,
 * which a scope object sets before the panel is built.
 */
#include "TrackPanel.h"
#include "LookAndFeel.h"
#include "UiHarness.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vantorell;

namespace
{
// Declare it before the component whose colours are checked. The destructor also runs when an
// ASSERT leaves the test early. It sets 1 rather than the earlier value, so scopes cannot be
// nested.
struct ThemeScope
{
    explicit ThemeScope (int theme) { currentTheme = theme; }
    ~ThemeScope() { currentTheme = 1; }
};

// The file is just a path in the temporary folder and nothing is written there. The default
// overview of 100 values at 0.5 is tall enough for overviewColumns to see.
VoiceTrack makeTrack (juce::String const& fileName, double offset, double duration, double volumeDb = 0.0,
                      bool muted = false, std::vector<float> overview = std::vector<float> (100, 0.5f))
{
    VoiceTrack t;
    t.file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (fileName);
    t.offset = offset;
    t.duration = duration;
    t.volumeDb = volumeDb;
    t.muted = muted;
    t.sampleRate = 48000.0;
    t.channels = 1;
    t.overview = std::move (overview);
    return t;
}

// The tracks end at 30, 27.25 and 36 s. The last one starts before zero and is muted, so signs and
// mute states differ between rows.
std::vector<VoiceTrack> threeTracks()
{
    return { makeTrack ("host.wav", 0.0, 30.0, -1.5), makeTrack ("guest.wav", 2.25, 25.0, 3.0),
             makeTrack ("remote.mp3", -4.0, 40.0, 0.0, true) };
}

// Scale 1 makes image pixels equal component coordinates, which the positions in the tests rely
// on.
juce::Image render (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

// Compares the three colour channels one by one and ignores alpha. A tolerance of 0 asks for equal
// channels.
bool near (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance &&
           std::abs (a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

// A pixel that is visibly not the plain surface.
bool inked (juce::Image const& image, int x, int y)
{
    // One channel has to differ by more than 30, so faint edges of text or lines do not count as
    // ink. The palette is made anew on each call and so follows the current theme.
    return ! near (image.getPixelAt (x, y), Palette().surface, 30);
}

// Relies on the row's volume slider coming before its offset slider; if that order changed, this
// helper and the next would swap their results.
juce::Slider& volumeSliderOf (TrackRow& row)
{
    return *ui::findAll<juce::Slider> (row)[0];
}

juce::Slider& offsetSliderOf (TrackRow& row)
{
    return *ui::findAll<juce::Slider> (row)[1];
}

juce::Component& rowContainerOf (TrackPanel& panel)
{
    return *ui::findAll<juce::Viewport> (panel)[0]->getViewedComponent();
}

struct TrackChange
{
    int index;
    double volumeDb;
    bool muted;
    double offset;
};

// A panel that records its callbacks.
struct RecordingPanel
{
    // At 616 wide the rows get their minimum width of 600, because 616 - 32 = 584 falls below it.
    explicit RecordingPanel (int w = 616, int h = 520)
    {
        panel.setSize (w, h);
        // The callbacks capture this, so the fixture has to stay where it was built and must not
        // be copied or moved.
        panel.onAlign = [this] { ++aligns; };
        panel.onUndoAlignment = [this] { ++undos; };
        // This callback carries no value, so the id is read from the combo box at the moment of
        // the call.
        panel.onBleedChange = [this] { bleedIds.push_back (panel.bleedChoice.getSelectedId()); };
        panel.onTrackChange = [this] (int i, double v, bool m, double o) {
            changes.push_back ({ i, v, m, o });
        };
        panel.onRemove = [this] (int i) { removed.push_back (i); };
    }

    TrackPanel panel;
    int aligns = 0;
    int undos = 0;
    std::vector<int> bleedIds;
    std::vector<TrackChange> changes;
    std::vector<int> removed;
};

// Edits a slider's own text box and presses return, as the user does. The text is put into the
// box's editor in one piece: typed key by key, each key would commit the text at once, because a
// panel off the desktop cannot hold the keyboard focus the editor relies on.
void enterIntoTextBox (juce::Slider& slider, juce::String const& text)
{
    // The first label inside a slider is its text box. A failing ASSERT here leaves this helper
    // but not the calling test, which goes on to its own checks.
    auto* box = ui::findAll<juce::Label> (slider)[0];
    ASSERT_TRUE (box->isEditable());
    box->showEditor();
    auto* editor = box->getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);
    editor->setText (text, false);
    ui::pressKey (*editor, juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (box->getCurrentTextEditor(), nullptr) << "return closes the editor";
}

// The press position is passed apart from the current one, so a series of drag events can move x
// while downX stays at the origin. Both lie at half the component's height.
juce::MouseEvent mouseEventAt (juce::Component& c, float x, float downX, bool dragged)
{
    auto const now = juce::Time::getCurrentTime();
    float const y = (float) c.getHeight() * 0.5f;
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { x, y },
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now,
                             { downX, y }, now, 1, dragged);
}

// Columns of a row image where the overview draws (checked a little above the centre line).
std::vector<int> overviewColumns (juce::Image const& image)
{
    std::vector<int> columns;
    // The overview is centred on y = 96, so a value has to reach more than about 6 pixels up to be
    // seen at 90. A value of 0.5 reaches 11 and counts.
    for (int x = 0; x < image.getWidth(); ++x)
        if (inked (image, x, 90))
            columns.push_back (x);
    return columns;
}
} // namespace

TEST (TrackPanel, EmptyPanelShowsHeaderAndCentredDropHint)
{
    ThemeScope light (2);
    TrackPanel panel;
    panel.setSize (900, 520);

    EXPECT_EQ (panel.getNumRows(), 0);
    EXPECT_TRUE (ui::findAll<TrackRow> (panel).isEmpty());
    for (auto const* text :
         { "VOICE TRACKS", "Align shared audio / inspect offsets / update preview to compare",
           "Echo / bleed reduction" })
    {
        auto* label = ui::findLabel (panel, text);
        ASSERT_NE (label, nullptr) << text;
        EXPECT_TRUE (label->isVisible()) << text;
    }
    for (auto const* text : { "Align tracks", "Undo alignment" })
        ASSERT_NE (ui::findButton (panel, text), nullptr) << text;
    EXPECT_TRUE (panel.bleedChoice.isVisible());
    EXPECT_EQ (panel.bleedChoice.getSelectedId(), 1);
    juce::StringArray items;
    for (int i = 0; i < panel.bleedChoice.getNumItems(); ++i)
        items.add (juce::String (panel.bleedChoice.getItemId (i)) + panel.bleedChoice.getItemText (i));
    // Each id is joined to its text, so the check covers the order of the items and the pairing of
    // ids and names at once.
    EXPECT_EQ (items.joinIntoString (","), "1Off,2Gentle,3Balanced,4Strong");

    // The hint is drawn in the viewport's area, centred both ways (the area is taken in by the
    // panel's corner radius so that the outline stays out of it).
    auto const viewportArea = juce::Rectangle<int> (8, 94, 900 - 16, 520 - 102);
    auto const area = viewportArea.reduced (8);
    auto const image = render (panel);
    // The limits start beyond any pixel, so the first inked one sets all four.
    int ink = 0, left = 10000, right = -1, top = 10000, bottom = -1;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (inked (image, x, y))
            {
                ++ink;
                left = std::min (left, x);
                right = std::max (right, x);
                top = std::min (top, y);
                bottom = std::max (bottom, y);
            }
    // Stops here if there is hardly any ink, since the centre worked out below would then mean
    // nothing.
    ASSERT_GT (ink, 100);
    EXPECT_NEAR ((left + right) / 2.0, viewportArea.getCentreX(), 4.0);
    EXPECT_NEAR ((top + bottom) / 2.0, viewportArea.getCentreY(), 4.0);
    // Less than 20 pixels high means that the hint fits on one line at this width.
    EXPECT_LT (bottom - top, 20);

    // With a track the hint is gone, even where the row does not cover the viewport.
    panel.setTracks ({ makeTrack ("host.wav", 0.0, 10.0) });
    auto const withRow = render (panel);
    // The row covers y = 94 to 221, and the scan starts at 102 + 140 = 242. That is clear of the
    // row but still takes in y = 303, where the hint was.
    for (int y = area.getY() + 140; y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            ASSERT_FALSE (inked (withRow, x, y)) << x << "," << y;
}

TEST (TrackPanel, DropHintStaysInsideANarrowViewport)
{
    ThemeScope light (2);
    TrackPanel panel;
    panel.setSize (260, 300); // the viewport spans x = 8..251, narrower than the hint
    auto const image = render (panel);
    int ink = 0;
    for (int y = 100; y < 280; ++y)
        for (int x = 2; x < 258; ++x)
        {
            bool const outside = x < 8 || x >= 252;
            if (outside)
                ASSERT_FALSE (inked (image, x, y)) << "hint outside the viewport at " << x << "," << y;
            else
                ink += inked (image, x, y) ? 1 : 0;
        }
    // Without this the test would pass if the hint were not drawn at all.
    EXPECT_GT (ink, 50);
}

TEST (TrackPanel, RowContainerKeepsMinimumWidthAndFillsViewport)
{
    struct Case
    {
        int panelWidth, panelHeight;
        int containerWidth, containerHeight;
    };
    // The viewport is the panel less 16 wide and 102 high.
    for (auto const c :
         { Case{ 516, 400, 600, 384 }, Case{ 516, 800, 600, 698 }, Case{ 632, 400, 600, 384 },
           Case{ 633, 400, 601, 384 }, Case{ 1016, 486, 984, 384 }, Case{ 1016, 487, 984, 385 } })
    {
        TrackPanel panel;
        panel.setSize (c.panelWidth, c.panelHeight);
        panel.setTracks (threeTracks());
        auto& container = rowContainerOf (panel);
        EXPECT_EQ (container.getWidth(), c.containerWidth) << c.panelWidth << "x" << c.panelHeight;
        EXPECT_EQ (container.getHeight(), c.containerHeight) << c.panelWidth << "x" << c.panelHeight;
        ASSERT_EQ (panel.getNumRows(), 3);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ (panel.getRow (i)->getParentComponent(), &container);
            EXPECT_EQ (panel.getRow (i)->getBounds(),
                       juce::Rectangle<int> (0, 128 * i, c.containerWidth, 128));
        }
    }
}

TEST (TrackPanel, RowControlsDoNotOverlapAndStayAboveTheOverview)
{
    for (int const panelWidth : { 516, 800, 1400 })
    {
        TrackPanel panel;
        panel.setSize (panelWidth, 500);
        panel.setTracks ({ makeTrack ("a-rather-long-participant-recording-name.wav", 0.0, 10.0) });
        auto& row = *panel.getRow (0);
        auto const& controls = row.getChildren();
        // The count includes hidden children, so a control added to the row has to be added here
        // too.
        ASSERT_EQ (controls.size(), 8); // the drift line is there even while hidden
        for (int i = 0; i < controls.size(); ++i)
        {
            auto const b = controls[i]->getBounds();
            EXPECT_TRUE (row.getLocalBounds().contains (b)) << panelWidth << " child " << i;
            // The overview's centre is at 96 and a full-scale value reaches 22 up, so a control
            // ending below 74 could be drawn over.
            EXPECT_LE (b.getBottom(), 96 - 22) << panelWidth << " child " << i;
            // Starting at i + 1 compares each pair once and never a control with itself.
            for (int j = i + 1; j < controls.size(); ++j)
                EXPECT_FALSE (b.intersects (controls[j]->getBounds()))
                    << panelWidth << " children " << i << "," << j;
        }
    }
}

TEST (TrackPanel, OverviewsShareTheSessionTimeline)
{
    ThemeScope light (2);
    TrackPanel panel;
    panel.setSize (800, 520);
    // The second track sets the session end to 40 s; the first covers 10..30 s of it.
    panel.setTracks ({ makeTrack ("a.wav", 10.0, 20.0, 0.0, false, std::vector<float> (600, 1.0f)),
                       makeTrack ("b.wav", 0.0, 40.0, 0.0, false, std::vector<float> (1200, 1.0f)) });
    ASSERT_EQ (panel.getNumRows(), 2);
    EXPECT_DOUBLE_EQ (panel.getRow (0)->getSessionEnd(), 40.0);

    int const w = panel.getRow (0)->getWidth();
    double const drawable = w - 32;
    auto const quarter = overviewColumns (render (*panel.getRow (0)));
    ASSERT_FALSE (quarter.empty());
    // 10 s of 40 s is a quarter, so drawing starts at 16 + 184 = 200; the end at 30 s falls on 16
    // + 552 = 568.
    EXPECT_NEAR (quarter.front(), 16 + 0.25 * drawable, 1.0);
    EXPECT_NEAR (quarter.back(), 16 + 0.75 * drawable, 1.0);
    // As many inked columns as the distance from first to last means that none between them is
    // empty.
    EXPECT_EQ ((int) quarter.size(), quarter.back() - quarter.front() + 1) << "gaps in the overview";

    auto const whole = overviewColumns (render (*panel.getRow (1)));
    ASSERT_FALSE (whole.empty());
    EXPECT_EQ (whole.front(), 16);
    EXPECT_NEAR (whole.back(), 16 + drawable, 1.0);
}

TEST (TrackRow, OverviewOutsideTheSessionIsNotDrawn)
{
    ThemeScope light (2);
    struct Case
    {
        double offset, duration;
        double from, to; // expected extent as fractions of the drawable width
    };
    // At 15 pixels per second, a track from -10 to 10 s shows just its second half, up to a
    // quarter of the width. One that ends at -30 s shows nothing, marked by -1. With zero duration
    // all values fall on the first column.
    for (auto const c : { Case{ -10.0, 20.0, 0.0, 0.25 }, Case{ 30.0, 20.0, 0.75, 1.0 },
                          Case{ -50.0, 20.0, -1, -1 }, Case{ 0.0, 0.0, 0.0, 0.0 } })
    {
        TrackRow row (makeTrack ("t.wav", c.offset, c.duration, 0.0, false, std::vector<float> (2000, 0.8f)),
                      40.0, {}, {});
        row.setSize (632, 128);
        auto const columns = overviewColumns (render (row));
        if (c.from < 0)
        {
            EXPECT_TRUE (columns.empty()) << c.offset;
            continue;
        }
        ASSERT_FALSE (columns.empty()) << c.offset;
        EXPECT_NEAR (columns.front(), 16 + c.from * 600, 1.0) << c.offset;
        EXPECT_NEAR (columns.back(), 16 + c.to * 600, 1.0) << c.offset;
    }

    // Without a session length nothing is placed.
    TrackRow empty (makeTrack ("t.wav", 0.0, 10.0), 0.0, {}, {});
    empty.setSize (632, 128);
    EXPECT_TRUE (overviewColumns (render (empty)).empty());
}

TEST (TrackRow, OverviewHeightIsCappedAtFullScale)
{
    ThemeScope light (2);
    struct Case
    {
        float value;
        int reach;
    };
    // The reach is 22 times the value, with the value capped at 1: 0.5 gives 11, while 1.2 and 40
    // both stay at 22.
    for (auto const c : { Case{ 0.5f, 11 }, Case{ 1.0f, 22 }, Case{ 1.2f, 22 }, Case{ 40.0f, 22 } })
    {
        // One value at 20 s of a 40 s session: the middle of the drawable width.
        TrackRow row (makeTrack ("t.wav", 20.0, 40.0, 0.0, false, { c.value }), 40.0, {}, {});
        row.setSize (632, 128);
        auto const image = render (row);
        int const x = 16 + 300;
        // A line covers 96 - reach up to 96 + reach - 1. The pixel just past either end must be
        // plain, which pins the height exactly.
        EXPECT_TRUE (inked (image, x, 96 - c.reach)) << c.value;
        EXPECT_TRUE (inked (image, x, 96 + c.reach - 1)) << c.value;
        EXPECT_FALSE (inked (image, x, 96 - c.reach - 1)) << c.value;
        EXPECT_FALSE (inked (image, x, 96 + c.reach)) << c.value;
        // A single value is one column wide, so its neighbour stays empty.
        EXPECT_FALSE (inked (image, x + 1, 90)) << c.value;
    }
}

TEST (TrackPanel, MutingGreysTheOverviewAfterUpdateDisplay)
{
    ThemeScope light (2);
    RecordingPanel r;
    // 50 values over 40 s: one line per column; the value at 20 s lands in the middle column.
    std::vector<VoiceTrack> tracks{ makeTrack ("host.wav", 0.0, 40.0, 0.0, false,
                                               std::vector<float> (50, 0.5f)) };
    r.panel.setTracks (tracks);
    auto& row = *r.panel.getRow (0);
    // Column 300 is the middle only at this width, so the test stops if the row is wider.
    ASSERT_EQ (row.getWidth(), 600);
    Palette const p;
    EXPECT_TRUE (
        near (render (row).getPixelAt (300, 90), p.surface.overlaidWith (p.accent.withAlpha (0.6f))));

    ui::click (*ui::findButton (row, "Mute"));
    ASSERT_EQ (r.changes.size(), 1u);
    EXPECT_TRUE (r.changes[0].muted);
    // The overview follows the owner's track list, not the button.
    EXPECT_TRUE (
        near (render (row).getPixelAt (300, 90), p.surface.overlaidWith (p.accent.withAlpha (0.6f))));

    tracks[0].muted = true;
    r.panel.updateDisplay (tracks);
    EXPECT_TRUE (
        near (render (row).getPixelAt (300, 90), p.surface.overlaidWith (p.mutedText.withAlpha (0.3f))));
    // The click had already switched the button on; updateDisplay passes the new track to the
    // drawing and leaves the button as it was.
    EXPECT_TRUE (ui::findButton (row, "Mute")->getToggleState());
}

TEST (TrackPanel, TypedValuesAreLimitedAndRoundedBeforeTheyAreReported)
{
    struct Case
    {
        bool volume;
        char const* typed;
        double expected;
    };
    RecordingPanel r;
    r.panel.setTracks ({ makeTrack ("host.wav", 1.0, 30.0, -2.0) });
    auto& row = *r.panel.getRow (0);
    // The values both sliders should hold by now. A change reports volume and offset together, so
    // each case also checks that the other slider kept what an earlier case gave it.
    double volume = -2.0, offset = 1.0;
    // Volume is held to -24..12 in steps of 0.1, offset to -3600..3600 in steps of 0.001. So -0.06
    // becomes -0.1 and 1.23456 becomes 1.235, and a typed unit after the number is accepted.
    for (auto const c :
         { Case{ true, "99", 12.0 }, Case{ true, "-40", -24.0 }, Case{ true, "3.14159", 3.1 },
           Case{ true, "-0.06 dB", -0.1 }, Case{ true, "+7.26", 7.3 }, Case{ false, "5000", 3600.0 },
           Case{ false, "-4000 s", -3600.0 }, Case{ false, "1.23456", 1.235 }, Case{ false, "-2.0004", -2.0 },
           Case{ false, "0.0006", 0.001 } })
    {
        r.changes.clear();
        auto& slider = c.volume ? volumeSliderOf (row) : offsetSliderOf (row);
        enterIntoTextBox (slider, c.typed);
        // One entry must report one change, not one for the text and another for the rounded
        // value.
        ASSERT_EQ (r.changes.size(), 1u) << c.typed;
        (c.volume ? volume : offset) = c.expected;
        auto const& change = r.changes[0];
        double const step = c.volume ? 0.1 : 0.001;
        double const reported = c.volume ? change.volumeDb : change.offset;
        EXPECT_NEAR (reported, c.expected, 1e-9) << c.typed;
        // Dividing by the step must give a whole number, apart from floating-point error: the
        // reported value itself is rounded, not just its display.
        EXPECT_NEAR (reported / step, std::round (reported / step), 1e-6) << c.typed;
        EXPECT_NEAR (change.volumeDb, volume, 1e-9) << c.typed;
        EXPECT_NEAR (change.offset, offset, 1e-9) << c.typed;
        EXPECT_EQ (change.index, 0);
        EXPECT_FALSE (change.muted);
    }
}

TEST (TrackPanel, DraggingVolumeReportsCurrentOffsetAndMute)
{
    RecordingPanel r;
    r.panel.setTracks ({ makeTrack ("host.wav", 0.0, 30.0), makeTrack ("guest.wav", 2.5, 30.0, 0.0, true) });
    auto& row = *r.panel.getRow (1);
    // The user first nudges the offset up one step and unmutes.
    auto* plus = ui::findButton (offsetSliderOf (row), "+");
    ASSERT_NE (plus, nullptr);
    // The offset goes from 2.5 to 2.501 and the mute goes off, but the owner's list is never
    // refreshed. The drag below must therefore report what the controls hold, not the track the
    // row was built from.
    ui::click (*plus);
    ui::click (*ui::findButton (row, "Mute"));
    r.changes.clear();

    auto& slider = volumeSliderOf (row);
    float const start = 10.0f, end = (float) slider.getWidth() - 65.0f - 10.0f;
    slider.mouseDown (mouseEventAt (slider, start, start, false));
    // The points run from left to right, so the volume has to rise with each one.
    for (float f : { 0.25f, 0.5f, 0.75f, 1.0f })
        slider.mouseDrag (mouseEventAt (slider, start + f * (end - start), start, true));
    slider.mouseUp (mouseEventAt (slider, end, start, true));
    ui::pump (30);

    // The press and the four drags each report a change as they happen, not just once on release.
    ASSERT_GE (r.changes.size(), 5u);
    for (size_t i = 0; i < r.changes.size(); ++i)
    {
        auto const& c = r.changes[i];
        EXPECT_EQ (c.index, 1);
        EXPECT_FALSE (c.muted);
        EXPECT_NEAR (c.offset, 2.501, 1e-9);
        EXPECT_NEAR (c.volumeDb * 10.0, std::round (c.volumeDb * 10.0), 1e-6);
        if (i > 0)
        {
            // Strictly greater, so the release at the last drag position must not report the same
            // volume again.
            EXPECT_GT (c.volumeDb, r.changes[i - 1].volumeDb);
        }
    }
    EXPECT_DOUBLE_EQ (r.changes.back().volumeDb, slider.getValue());
}

TEST (TrackPanel, CallbacksReportTheirRowAndState)
{
    RecordingPanel r;
    r.panel.setTracks (threeTracks());

    ui::click (*ui::findButton (r.panel, "Align tracks"));
    EXPECT_EQ (r.aligns, 1);
    EXPECT_EQ (r.undos, 0);
    ui::click (*ui::findButton (r.panel, "Undo alignment"));
    EXPECT_EQ (r.aligns, 1);
    EXPECT_EQ (r.undos, 1);

    // The combo box's menu selects with an asynchronous notification.
    for (int const id : { 3, 4, 1 })
    {
        r.panel.bleedChoice.setSelectedId (id, juce::sendNotificationAsync);
        // Pumped after each choice, because pending notifications are merged and three choices in
        // a row could arrive as one.
        ui::pump (30);
    }
    EXPECT_EQ (r.bleedIds, (std::vector<int>{ 3, 4, 1 }));

    // Clicked out of order, so an index that did not come from the clicked row would be noticed.
    for (int const i : { 1, 2, 0 })
        ui::click (*ui::findButton (*r.panel.getRow (i), "Remove"));
    EXPECT_EQ (r.removed, (std::vector<int>{ 1, 2, 0 }));
    EXPECT_EQ (r.panel.getNumRows(), 3) << "the owner, not the panel, removes tracks";

    ui::click (*ui::findButton (*r.panel.getRow (2), "Mute"));
    ui::click (*ui::findButton (*r.panel.getRow (0), "Mute"));
    ASSERT_EQ (r.changes.size(), 2u);
    EXPECT_EQ (r.changes[0].index, 2);
    EXPECT_DOUBLE_EQ (r.changes[0].volumeDb, 0.0);
    // This track starts muted, so one click unmutes it; the first track starts unmuted and ends up
    // muted.
    EXPECT_FALSE (r.changes[0].muted);
    EXPECT_DOUBLE_EQ (r.changes[0].offset, -4.0);
    EXPECT_EQ (r.changes[1].index, 0);
    EXPECT_DOUBLE_EQ (r.changes[1].volumeDb, -1.5);
    EXPECT_TRUE (r.changes[1].muted);
    EXPECT_DOUBLE_EQ (r.changes[1].offset, 0.0);
}

TEST (TrackPanel, EmptyCallbacksDoNothing)
{
    // No callback is set on this panel. Each kind of control is used once, and the row must still
    // follow the user although nobody is told.
    TrackPanel panel;
    panel.setSize (700, 520);
    panel.setTracks (threeTracks());
    ui::click (*ui::findButton (panel, "Align tracks"));
    ui::click (*ui::findButton (panel, "Undo alignment"));
    panel.bleedChoice.setSelectedId (2, juce::sendNotificationSync);
    auto& row = *panel.getRow (1);
    ui::click (*ui::findButton (row, "Mute"));
    volumeSliderOf (row).setValue (4.0, juce::sendNotificationSync);
    offsetSliderOf (row).setValue (-1.0, juce::sendNotificationSync);
    ui::click (*ui::findButton (row, "Remove"));
    EXPECT_EQ (panel.getNumRows(), 3);
    EXPECT_TRUE (ui::findButton (row, "Mute")->getToggleState());
}

TEST (TrackPanel, UpdateDisplayLeavesTheControlsAlone)
{
    RecordingPanel r;
    auto tracks = threeTracks();
    r.panel.setTracks (tracks);
    auto* row0 = r.panel.getRow (0);
    auto* row1 = r.panel.getRow (1);
    // 5.0 differs from both the first volume, -1.5, and the later -3.0, so the check below can
    // tell whether the slider was overwritten.
    volumeSliderOf (*row0).setValue (5.0, juce::sendNotificationSync);
    r.changes.clear();

    tracks[0].volumeDb = -3.0;
    tracks[0].offset = 7.0;
    tracks[0].muted = true;
    tracks[0].overview = { 0.1f, 0.9f };
    // This moves the session end to 2.25 + 100 = 102.25, past the other tracks, and every row has
    // to take it over, not just the one that changed.
    tracks[1].duration = 100.0;
    r.panel.updateDisplay (tracks);

    EXPECT_EQ (r.panel.getRow (0), row0) << "rows are not rebuilt";
    EXPECT_DOUBLE_EQ (volumeSliderOf (*row0).getValue(), 5.0);
    EXPECT_DOUBLE_EQ (offsetSliderOf (*row0).getValue(), 0.0);
    EXPECT_FALSE (ui::findButton (*row0, "Mute")->getToggleState());
    EXPECT_TRUE (r.changes.empty());

    auto const& shown = row0->getTrack();
    EXPECT_DOUBLE_EQ (shown.volumeDb, -3.0);
    EXPECT_DOUBLE_EQ (shown.offset, 7.0);
    EXPECT_TRUE (shown.muted);
    EXPECT_EQ (shown.overview, (std::vector<float>{ 0.1f, 0.9f }));
    for (int i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ (r.panel.getRow (i)->getSessionEnd(), 102.25) << i;

    // Fewer tracks than rows refresh only the first rows; more add none.
    r.panel.updateDisplay ({ makeTrack ("other.wav", 0.0, 10.0) });
    EXPECT_EQ (row0->getTrack().file.getFileName(), "other.wav");
    EXPECT_EQ (row1->getTrack().file.getFileName(), "guest.wav");
    EXPECT_DOUBLE_EQ (row1->getSessionEnd(), 102.25);
    tracks.push_back (makeTrack ("fourth.wav", 0.0, 10.0));
    r.panel.updateDisplay (tracks);
    EXPECT_EQ (r.panel.getNumRows(), 3);
}

TEST (TrackPanel, DriftLineShowsOnlyWithDrift)
{
    // Looks for the text and not for the component: the drift label exists in a row without drift
    // too, but its text does not start with "Drift", so the result is null.
    auto find = [] (TrackRow& row) -> juce::Label*
    {
        for (auto* child : row.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child);
                label && label->getText().startsWith ("Drift"))
                return label;
        return nullptr;
    };
    TrackPanel panel;
    panel.setSize (800, 500);
    auto tracks = threeTracks();
    // One decimal is shown, so 40.04 reads +40.0; the sign is written for positive values too.
    tracks[1].driftPpm = 40.04;
    tracks[2].driftPpm = -12.0;
    panel.setTracks (tracks);
    EXPECT_EQ (find (*panel.getRow (0)), nullptr);
    ASSERT_NE (find (*panel.getRow (1)), nullptr);
    EXPECT_EQ (find (*panel.getRow (1))->getText(), "Drift corrected: +40.0 ppm");
    EXPECT_TRUE (find (*panel.getRow (1))->isVisible());
    EXPECT_EQ (find (*panel.getRow (2))->getText(), "Drift corrected: -12.0 ppm");

    // Undoing an alignment takes the drift away again without rebuilding the rows.
    tracks[1].driftPpm = 0.0;
    panel.updateDisplay (tracks);
    EXPECT_EQ (find (*panel.getRow (1)), nullptr);
    EXPECT_EQ (TrackRow::driftText (tracks[1]), "");
}

TEST (TrackPanel, SetTracksRebuildsTheRows)
{
    RecordingPanel r;
    r.panel.setTracks (threeTracks());
    ASSERT_EQ (r.panel.getNumRows(), 3);

    // The tracks end at 13.5 and 19.25 s, so both rows must show a session end of 19.25, with
    // nothing left of the earlier 36.
    std::vector<VoiceTrack> const replaced{ makeTrack ("left mic.wav", 1.5, 12.0, 6.4, true),
                                            makeTrack ("right mic.wav", -0.75, 20.0, -11.2, false) };
    r.panel.setTracks (replaced);
    ASSERT_EQ (r.panel.getNumRows(), 2);
    EXPECT_EQ (ui::findAll<TrackRow> (r.panel).size(), 2);
    for (int i = 0; i < 2; ++i)
    {
        auto& row = *r.panel.getRow (i);
        auto const& t = replaced[(size_t) i];
        EXPECT_NE (ui::findLabel (row, t.file.getFileName()), nullptr) << i;
        EXPECT_NEAR (volumeSliderOf (row).getValue(), t.volumeDb, 1e-9) << i;
        EXPECT_NEAR (offsetSliderOf (row).getValue(), t.offset, 1e-9) << i;
        EXPECT_EQ (ui::findButton (row, "Mute")->getToggleState(), t.muted) << i;
        EXPECT_DOUBLE_EQ (row.getSessionEnd(), 19.25) << i;
        EXPECT_EQ (row.getBounds().getY(), 128 * i);
    }
    EXPECT_TRUE (r.changes.empty()) << "building rows reports no change";

    // The rebuilt rows must report their new index, so the second row gives 1.
    ui::click (*ui::findButton (*r.panel.getRow (1), "Remove"));
    EXPECT_EQ (r.removed, (std::vector<int>{ 1 }));

    r.panel.setTracks ({});
    EXPECT_EQ (r.panel.getNumRows(), 0);
    EXPECT_TRUE (ui::findAll<TrackRow> (r.panel).isEmpty());
}

TEST (TrackPanel, RowsFollowTheTheme)
{
    ThemeScope dark (3);
    TrackPanel panel;
    panel.setSize (700, 520);
    panel.setTracks (threeTracks());
    auto& row = *panel.getRow (0);
    EXPECT_NE (&row.getLookAndFeel(), &panel.getLookAndFeel()) << "each row draws with its own look";
    // Finds the label again on each call, because a slider replaces its text box when its look and
    // feel changes and a kept pointer would dangle.
    auto textBoxBackground = [&] {
        return ui::findAll<juce::Label> (volumeSliderOf (row))[0]->findColour (
            juce::Label::backgroundColourId);
    };

    // x = 4 lies left of the overview, which starts at 16, so this pixel is plain surface and must
    // match exactly.
    EXPECT_TRUE (near (render (row).getPixelAt (4, 110), Palette().surface, 0));
    EXPECT_EQ (textBoxBackground(), Palette().background);

    // A theme change reaches the rows through the owner's look-and-feel change.
    currentTheme = 2;
    // Setting currentTheme alone does not recolour controls that hold their own colours, such as
    // the text box; this call makes the rows set them again.
    panel.sendLookAndFeelChange();
    EXPECT_TRUE (near (render (row).getPixelAt (4, 110), Palette().surface, 0));
    EXPECT_EQ (textBoxBackground(), Palette().background);
    EXPECT_EQ (ui::findLabel (row, "host.wav")->findColour (juce::Label::textColourId), Palette().text);
}
