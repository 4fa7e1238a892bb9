/*
 * Checks the waveform timeline of MainView: zooming, panning, seeking by click, tooltips,
 * read-outs and painted pixels. The fixture writes an Analysis straight into the session instead
 * of running a job. Tests then set zoom and viewStart and call updateWaveView, which limits both
 * and brings the buttons and the scroll bar into line. Times are in source seconds, and xOf turns
 * them into pixels. With a preview ready the player runs on the shorter output timeline, and the
 * session's plan maps between the two.
 */
#include "Fixtures.h"
#include "LookAndFeel.h"
#include "MainView.h"
#include "SyntheticEpisode.h"
#include "UiHarness.h"
#include "measure/ContentClassifier.h"

#include <gtest/gtest.h>

#include <limits>

using namespace vantorell;
using vantorell::ui::mouseAt;

namespace
{
// These figures repeat the view's layout, so a change there has to be made here too. The lanes
// start at x 56 and are 1160 - 424 = 736 pixels wide, ending at 792. singleTop is the top of the
// timeline card in a single-file session.
constexpr int viewWidth = 1160;
int const viewHeight = MainView::minimumHeight (false);
constexpr float x0 = 56.0f;
constexpr float laneWidth = viewWidth - 424.0f;
constexpr float singleTop = 176.0f;

/** A parent that counts the wheel and pinch events its child hands on. */
struct Host : juce::Component
{
    // JUCE's default handlers pass such an event on to the parent. These two end that chain and
    // count it, so an event the view has used leaves the counters as they were.
    void mouseWheelMove (juce::MouseEvent const&, juce::MouseWheelDetails const&) override { ++wheels; }
    void mouseMagnify (juce::MouseEvent const&, float) override { ++pinches; }

    int wheels = 0;
    int pinches = 0;
};

// A positive dy is a turn upwards, and a negative dx moves the view to later times.
juce::MouseWheelDetails wheel (float dx, float dy)
{
    juce::MouseWheelDetails w{};
    w.deltaX = dx;
    w.deltaY = dy;
    w.isReversed = false;
    w.isSmooth = true;
    w.isInertial = false;
    return w;
}

/** The x of a source time at the view's current zoom and start. */
float xOf (MainView const& v, double t)
{
    // For 120 s at zoom 2 from 30 s, 60 s are visible and t = 60 gives 56 + 736 * 0.5 = 424.
    // Nothing is clamped, so a time outside the view lands beyond the lanes. The duration must not
    // be zero.
    double const visible = v.session.original.duration / v.zoom;
    return x0 + laneWidth * (float) ((t - v.viewStart) / visible);
}

/** Where a source time sits across the timeline, 0 (left edge) .. 1 (right edge). */
double fractionOf (MainView const& v, double t)
{
    // Stays in double where xOf goes down to float, so results can be compared to within 1e-9.
    return (t - v.viewStart) / (v.session.original.duration / v.zoom);
}

bool near (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    // Channels are compared one by one, so the default of 3 absorbs the rounding of blended
    // colours. Alpha is not compared.
    return std::abs (a.getRed() - b.getRed()) <= tolerance &&
           std::abs (a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

// Holds a view inside a Host and fills its state by hand. Members are destroyed in reverse order,
// so the folder with the settings file outlives both the view and the host.
class MainViewTimeline : public testing::Test
{
protected:
    void SetUp() override
    {
        ui::writeViewSettings (dir.file ("test.settings"), 2);
        view = std::make_unique<MainView> (dir.file ("test.settings"));
        host.setSize (viewWidth, viewHeight);
        // The host does not take ownership; the unique_ptr keeps it, and a JUCE component leaves
        // its parent when it is destroyed.
        host.addAndMakeVisible (*view);
        view->setBounds (0, 0, viewWidth, viewHeight);
        ui::pump (30);
    }

    void TearDown() override
    {
        // The view goes first, so it never meets the theme being put back to 1 for the tests that
        // follow.
        view.reset();
        currentTheme = 1;
        ui::pump (10);
    }

    /** A two-minute analysed recording: protected music, speech, a pause and quiet, no preview. */
    void analyse (double duration = 120.0)
    {
        auto& v = *view;
        // A blank Analysis leaves nothing behind from an earlier call. session.plan and
        // session.processed are not touched, so what a test stored there survives another call.
        v.session.original = Analysis();
        v.session.original.duration = duration;
        v.session.original.sampleRate = 44100.0;
        v.session.original.channels = 1;
        v.session.original.integratedLufs = -20.34;
        v.session.original.truePeakDb = -3.06;
        v.session.original.loudnessRange = 7.26;
        // The last two fields are the confidence and whether leveling is protected. No region
        // covers 100 to 110 s, which gives the tests a stretch without content. The last region
        // starts at 110 s, so the duration has to be longer than that.
        v.session.original.regions = { { 0.0, 30.0, ContentType::Music, 0.9, true },
                                       { 30.0, 60.0, ContentType::Speech, 0.87, false },
                                       { 60.0, 70.0, ContentType::Quiet, 0.6, false },
                                       { 70.0, 100.0, ContentType::Effects, 0.5, true },
                                       { 110.0, duration, ContentType::Uncertain, 0.29, false } };
        v.session.hasAnalysis = true;
        v.session.previewReady = false;
        v.session.reviewing = false;
        v.viewStart = 0.0;
        v.zoom = 1.0;
        // Comes last because it derives the controls from the values set above.
        v.updateWaveView();
    }

    /** Loads a silent recording of the given length so that the player can seek. */
    void loadPlayer (double seconds)
    {
        // At 8 kHz mono, 120 s come to just 960000 samples, which keeps the file small.
        auto const wav = test::writeWav (dir.file ("silence.wav"), 8000.0, 1,
                                         (juce::int64) (seconds * 8000.0), test::silence(), 16);
        // Goes to the player directly and not through MainView::load, so the session written by
        // analyse stays in place.
        view->player.load (wav, {}, nullptr, {});
    }

    // At scale 1 one image pixel is one view coordinate, so positions from xOf can be used for
    // looking up pixels.
    juce::Image render() { return view->createComponentSnapshot (view->getLocalBounds(), true, 1.0f); }

    test::TempDir dir;
    Host host;
    std::unique_ptr<MainView> view;
};
} // namespace

TEST (MainViewTimeText, MinutesBelowAnHourHoursFromThenOn)
{
    struct Case
    {
        double seconds;
        char const* text;
    };
    // Fractions are cut off, not rounded: 3599.99 stays 59:59 instead of turning into 1:00:00.
    // From an hour on, the hours come unpadded: 3723 = 3600 + 2 * 60 + 3 gives 1:02:03. Negative
    // times and NaN show as 00:00.
    Case const cases[] = { { 0.0, "00:00" },      { 59.9, "00:59" },     { 60.0, "01:00" },
                           { 307.0, "05:07" },    { 3599.0, "59:59" },   { 3599.99, "59:59" },
                           { 3600.0, "1:00:00" }, { 3723.0, "1:02:03" }, { 36000.0 + 61.0, "10:01:01" },
                           { -0.5, "00:00" },     { -3723.0, "00:00" },  { std::nan (""), "00:00" } };
    for (auto const& c : cases)
        EXPECT_EQ (MainView::timeText (c.seconds), juce::String (c.text)) << c.seconds;
}

TEST_F (MainViewTimeline, ZoomKeepsThePlayheadUnderTheSamePixel)
{
    analyse();
    loadPlayer (120.0);
    view->player.seek (30.0);

    double const before = fractionOf (*view, 30.0);
    // The zoom runs through 2, 4, 2, 4, 8, 4 and 2, never reaching a limit that would shift the
    // playhead. It stays a quarter of the way across, so with 60 s visible at the end the start is
    // 30 - 0.25 * 60 = 15.
    for (double const factor : { 2.0, 2.0, 0.5, 2.0, 2.0, 0.5, 0.5 })
    {
        view->zoomWave (factor);
        EXPECT_NEAR (fractionOf (*view, 30.0), before, 1e-9) << "after x" << factor << " zoom " << view->zoom;
    }
    EXPECT_DOUBLE_EQ (view->zoom, 2.0);
    EXPECT_DOUBLE_EQ (view->viewStart, 15.0);
}

TEST_F (MainViewTimeline, ZoomFollowsThePreviewTimelineThroughThePlan)
{
    analyse();
    loadPlayer (120.0);
    view->session.plan = ui::planWithCuts (120.0, { { 10.0, 20.0, true } });
    view->session.previewReady = true;
    view->player.seek (50.0); // output 50 s is source 60 s

    view->zoomWave (2.0);
    // Source 60 s lies half way across, so the view starts at 30. Taking the player's 50 s for a
    // source time would give 25.
    EXPECT_DOUBLE_EQ (view->viewStart, 60.0 - 0.5 * 60.0);

    view->session.reviewing = true; // the player holds the unedited original
    // The plan is still set but no longer applies, because the player's 50 s is now source time.
    // Fitting first makes the playhead's place 50 / 120 of the full width, and the new start is 50
    // - 25 = 25.
    view->fitWave();
    view->zoomWave (2.0);
    EXPECT_DOUBLE_EQ (view->viewStart, 50.0 - (50.0 / 120.0) * 60.0);
}

TEST_F (MainViewTimeline, ZoomStopsAtOneAndSixtyFour)
{
    analyse();
    loadPlayer (120.0);
    view->player.seek (119.0);

    // Six doublings reach 64, and the two after that must change nothing. The view then spans 120
    // / 64 = 1.875 s, so its start can be 118.125 at most, and the playhead at 119 s has to be
    // inside it.
    for (int i = 0; i < 8; ++i)
        view->zoomWave (2.0);
    EXPECT_DOUBLE_EQ (view->zoom, 64.0);
    EXPECT_FALSE (view->zoomInButton.isEnabled());
    EXPECT_TRUE (view->zoomOutButton.isEnabled());
    EXPECT_LE (view->viewStart, 120.0 - 120.0 / 64.0);
    EXPECT_LE (view->viewStart, 119.0);
    EXPECT_GE (view->viewStart + 120.0 / 64.0, 119.0);

    // Going back takes six halvings as well. At zoom 1 nothing is left to scroll, so the bar goes
    // off together with the zoom-out button.
    for (int i = 0; i < 8; ++i)
        view->zoomWave (0.5);
    EXPECT_DOUBLE_EQ (view->zoom, 1.0);
    EXPECT_DOUBLE_EQ (view->viewStart, 0.0);
    EXPECT_FALSE (view->zoomOutButton.isEnabled());
    EXPECT_FALSE (view->timelineBar.isEnabled());
}

TEST_F (MainViewTimeline, ZoomAnchorOutsideTheViewIsTheNearestEdge)
{
    analyse();
    loadPlayer (120.0);
    view->zoom = 4.0; // 0 .. 30 s shown
    view->updateWaveView();
    view->player.seek (100.0);

    // At zoom 8, 15 s are visible and the start becomes 30 - 15 = 15. The playhead at 100 s is not
    // brought into view.
    view->zoomWave (2.0); // the right edge (30 s) stays where it is
    EXPECT_DOUBLE_EQ (view->zoom, 8.0);
    EXPECT_DOUBLE_EQ (view->viewStart, 15.0);

    view->player.seek (120.0);
    view->fitWave();
    view->zoomWave (2.0); // at the very end the view ends there too
    EXPECT_DOUBLE_EQ (view->viewStart, 60.0);
}

TEST_F (MainViewTimeline, ZoomWithoutARecordingOnlyUpdatesTheControls)
{
    // Without a recording the factor is ignored and not kept for later.
    view->zoomWave (2.0);
    EXPECT_DOUBLE_EQ (view->zoom, 1.0);
    EXPECT_DOUBLE_EQ (view->viewStart, 0.0);
    EXPECT_FALSE (view->fitButton.isEnabled());
    EXPECT_FALSE (view->zoomInButton.isEnabled());
}

TEST_F (MainViewTimeline, UpdateWaveViewClampsAndSetsControls)
{
    struct Case
    {
        bool analysed;
        double zoom, viewStart;
        double expectedZoom, expectedStart;
        bool fit, zoomIn, zoomOut;
    };
    // At zoom 4, 30 s are visible and the last valid start is 90, so 500 becomes 90. The zoom is
    // limited before the start: 100 becomes 64 and the start 120 - 1.875 = 118.125, where a zoom
    // of 100 would have allowed 118.8. In the last row there is no analysis, so zoom and start
    // stay and the controls go off.
    Case const cases[] = {
        { false, 1.0, 0.0, 1.0, 0.0, false, false, false },
        { true, 1.0, 0.0, 1.0, 0.0, true, true, false },
        { true, 1.0, 50.0, 1.0, 0.0, true, true, false },
        { true, 4.0, 30.0, 4.0, 30.0, true, true, true },
        { true, 4.0, -5.0, 4.0, 0.0, true, true, true },
        { true, 4.0, 500.0, 4.0, 90.0, true, true, true },
        { true, 64.0, 10.0, 64.0, 10.0, true, false, true },
        { true, 100.0, 200.0, 64.0, 118.125, true, false, true },
        { true, 0.25, 10.0, 1.0, 0.0, true, true, false },
        { false, 4.0, 30.0, 4.0, 30.0, false, false, false },
    };
    for (auto const& c : cases)
    {
        analyse();
        // analyse switches the flag on, so the case's own value has to be set after it.
        view->session.hasAnalysis = c.analysed;
        view->zoom = c.zoom;
        view->viewStart = c.viewStart;
        view->updateWaveView();
        SCOPED_TRACE (testing::Message()
                      << "analysed " << c.analysed << " zoom " << c.zoom << " start " << c.viewStart);
        EXPECT_DOUBLE_EQ (view->zoom, c.expectedZoom);
        EXPECT_DOUBLE_EQ (view->viewStart, c.expectedStart);
        EXPECT_EQ (view->fitButton.isEnabled(), c.fit);
        EXPECT_EQ (view->zoomInButton.isEnabled(), c.zoomIn);
        EXPECT_EQ (view->zoomOutButton.isEnabled(), c.zoomOut);
        // The bar shares the expectation of the zoom-out button: at zoom 1 the whole recording is
        // visible and there is nothing to scroll.
        EXPECT_EQ (view->timelineBar.isEnabled(), c.zoomOut);
        EXPECT_EQ (view->timelineBar.getRangeLimit(), juce::Range<double> (0.0, 120.0));
        EXPECT_DOUBLE_EQ (view->timelineBar.getCurrentRangeStart(), c.expectedStart);
        EXPECT_DOUBLE_EQ (view->timelineBar.getCurrentRangeSize(), 120.0 / c.expectedZoom);
    }
}

TEST_F (MainViewTimeline, ScrollBarRangeWithoutARecording)
{
    view->updateWaveView();
    // With nothing loaded the bar gets the range 0 to 1 and a thumb of 0.001, so neither has zero
    // length.
    EXPECT_EQ (view->timelineBar.getRangeLimit(), juce::Range<double> (0.0, 1.0));
    EXPECT_DOUBLE_EQ (view->timelineBar.getCurrentRangeSize(), 0.001);
}

TEST_F (MainViewTimeline, ScrollBarMovesTheViewWithinTheRecording)
{
    struct Case
    {
        double zoom, newStart, expectedStart;
    };
    Case const cases[] = { { 4.0, 50.0, 50.0 },
                           { 4.0, -5.0, 0.0 },
                           { 4.0, 200.0, 90.0 },
                           { 100.0, 200.0, 118.125 },
                           { 1.0, 30.0, 0.0 } };
    for (auto const& c : cases)
    {
        analyse();
        view->zoom = c.zoom;
        // Calling the listener directly passes starts that the bar would limit by itself, such as
        // -5 and 200. updateWaveView is not called first, so the zoom of 100 has to be limited on
        // this path too.
        view->scrollBarMoved (&view->timelineBar, c.newStart);
        EXPECT_DOUBLE_EQ (view->viewStart, c.expectedStart) << "zoom " << c.zoom << " to " << c.newStart;
        EXPECT_LE (view->zoom, 64.0);
    }

    // Dragging the thumb reaches the view through the bar's listener.
    analyse();
    view->zoom = 4.0;
    view->updateWaveView();
    // The synchronous notification reaches the listener before the next line. At zoom 4 the start
    // may be anything up to 90, so 42 is taken as it is.
    view->timelineBar.setCurrentRangeStart (42.0, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ (view->viewStart, 42.0);
}

TEST_F (MainViewTimeline, FitAndZoomButtons)
{
    analyse();
    loadPlayer (120.0);
    // At 60 s the playhead is in the middle and stays there, so zoom 2 starts at 60 - 0.5 * 60 =
    // 30.
    view->player.seek (60.0);

    ui::click (view->zoomInButton);
    EXPECT_DOUBLE_EQ (view->zoom, 2.0);
    EXPECT_DOUBLE_EQ (view->viewStart, 30.0);
    ui::click (view->zoomInButton);
    EXPECT_DOUBLE_EQ (view->zoom, 4.0);
    ui::click (view->zoomOutButton);
    EXPECT_DOUBLE_EQ (view->zoom, 2.0);

    // Found by its visible text, so the caption is checked along with the action.
    auto* fit = ui::findButton (*view, "Fit");
    ASSERT_NE (fit, nullptr);
    ui::click (*fit);
    EXPECT_DOUBLE_EQ (view->zoom, 1.0);
    EXPECT_DOUBLE_EQ (view->viewStart, 0.0);
    EXPECT_FALSE (view->zoomOutButton.isEnabled());
}

TEST_F (MainViewTimeline, PinchZoomsAroundThePointer)
{
    analyse();
    float const x = x0 + 0.75f * laneWidth; // 90 s
    juce::Point<float> const p (x, singleTop + 200.0f);

    // The player holds no recording here, so the anchor at 90 s can come just from the pointer.
    // With 60 s visible, the start is 90 - 45 = 45.
    view->mouseMagnify (mouseAt (*view, p), 2.0f);
    EXPECT_DOUBLE_EQ (view->zoom, 2.0);
    EXPECT_NEAR (view->viewStart, 90.0 - 0.75 * 60.0, 1e-9);
    EXPECT_NEAR (xOf (*view, 90.0), x, 1e-3);

    view->mouseMagnify (mouseAt (*view, p), 1.5f);
    // Scales multiply: 2 * 1.5 = 3. Now 40 s are visible, from 60 s on, and 90 s is still under
    // the pointer.
    EXPECT_DOUBLE_EQ (view->zoom, 3.0);
    EXPECT_NEAR (xOf (*view, 90.0), x, 1e-3);
    EXPECT_EQ (host.pinches, 0);
}

TEST_F (MainViewTimeline, PinchElsewhereGoesToTheParent)
{
    struct Case
    {
        char const* what;
        bool analysed;
        juce::Point<float> at;
        float scale;
    };
    // The four positions lie just off the card, at x 31 and 816, at y 175 and below its lower end.
    // The last three rows are on the card, but their scales are no usable zoom factors, so those
    // events are handed on too and the zoom is kept.
    Case const cases[] = {
        { "no analysis", false, { 300.0f, 400.0f }, 2.0f },
        { "left of the card", true, { 31.0f, 400.0f }, 2.0f },
        { "right of the card", true, { viewWidth - 344.0f, 400.0f }, 2.0f },
        { "above the card", true, { 300.0f, singleTop - 1.0f }, 2.0f },
        { "below the card", true, { 300.0f, viewHeight - 658.0f }, 2.0f },
        { "zero scale", true, { 300.0f, 400.0f }, 0.0f },
        { "negative scale", true, { 300.0f, 400.0f }, -2.0f },
        { "infinite scale", true, { 300.0f, 400.0f }, std::numeric_limits<float>::infinity() },
    };
    for (auto const& c : cases)
    {
        analyse();
        view->session.hasAnalysis = c.analysed;
        int const before = host.pinches;
        view->mouseMagnify (mouseAt (*view, c.at), c.scale);
        EXPECT_EQ (host.pinches, before + 1) << c.what;
        EXPECT_DOUBLE_EQ (view->zoom, 1.0) << c.what;
    }
}

TEST_F (MainViewTimeline, WheelZoomsWithControlPansSidewaysAndPassesTheRestOn)
{
    auto const ctrl = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier);
    auto const shift = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);
    juce::Point<float> const inside (300.0f, 400.0f);

    struct Case
    {
        char const* what;
        bool analysed;
        juce::Point<float> at;
        juce::ModifierKeys mods;
        float dx, dy;
        double zoom, viewStart;
        bool passedOn;
        double expectedZoom, expectedStart;
    };
    // With control held, a delta of 0.25 doubles the zoom and -0.25 halves it. One event changes
    // it by a factor of 4 at most, so 3.0 gives 4 and -1.0 takes 16 to 4. The start stays at 0
    // although the pointer is a third of the way across; anchored there, zoom 2 would start near
    // 19.9 s. The wheel thus does not anchor at the pointer as a pinch does.
    Case const cases[] = {
        { "no analysis", false, inside, {}, 0.0f, -0.3f, 1.0, 0.0, true, 1.0, 0.0 },
        { "outside the card", true, { 20.0f, 400.0f }, ctrl, 0.0f, 0.25f, 1.0, 0.0, true, 1.0, 0.0 },
        { "below the card",
          true,
          { 300.0f, viewHeight - 650.0f },
          ctrl,
          0.0f,
          0.25f,
          1.0,
          0.0,
          true,
          1.0,
          0.0 },
        { "no movement", true, inside, ctrl, 0.0f, 0.0f, 1.0, 0.0, true, 1.0, 0.0 },
        { "control up zooms in", true, inside, ctrl, 0.0f, 0.25f, 1.0, 0.0, false, 2.0, 0.0 },
        { "control big step zooms in 4x", true, inside, ctrl, 0.0f, 3.0f, 1.0, 0.0, false, 4.0, 0.0 },
        { "control down zooms out", true, inside, ctrl, 0.0f, -0.25f, 8.0, 0.0, false, 4.0, 0.0 },
        { "control far down quarters", true, inside, ctrl, 0.0f, -1.0f, 16.0, 0.0, false, 4.0, 0.0 },
        { "control sideways zooms", true, inside, ctrl, 0.25f, 0.0f, 1.0, 0.0, false, 2.0, 0.0 },
        { "fitted: vertical scrolls the page", true, inside, {}, 0.0f, -0.3f, 1.0, 0.0, true, 1.0, 0.0 },
        { "fitted: sideways scrolls the page", true, inside, {}, 0.3f, 0.0f, 1.0, 0.0, true, 1.0, 0.0 },
        { "zoomed: vertical scrolls the page", true, inside, {}, 0.0f, -0.3f, 4.0, 30.0, true, 4.0, 30.0 },
        { "zoomed: sideways pans", true, inside, {}, -0.2f, 0.05f, 4.0, 30.0, false, 4.0, 31.5 },
        { "zoomed: shift pans with the vertical", true, inside, shift, 0.0f, 0.2f, 4.0, 30.0, false, 4.0,
          28.5 },
        { "zoomed: shift without vertical uses sideways", true, inside, shift, -0.4f, 0.0f, 4.0, 30.0, false,
          4.0, 33.0 },
        { "zoomed: pan at the start passes on", true, inside, {}, 0.4f, 0.0f, 4.0, 0.0, true, 4.0, 0.0 },
        { "zoomed: pan at the end passes on", true, inside, {}, -0.4f, 0.0f, 4.0, 90.0, true, 4.0, 90.0 },
    };
    // A pan moves the start against the delta's sign by a quarter of the visible span: at zoom 4,
    // 30 s are visible, and -0.2 gives 30 + 0.2 * 7.5 = 31.5. Shift takes the vertical delta, or
    // the sideways one if there is no vertical. A pan that cannot move the view, at 0 or at 120 -
    // 30 = 90, goes to the parent.
    for (auto const& c : cases)
    {
        analyse();
        view->session.hasAnalysis = c.analysed;
        view->zoom = c.zoom;
        view->viewStart = c.viewStart;
        view->updateWaveView();
        int const before = host.wheels;
        view->mouseWheelMove (mouseAt (*view, c.at, c.mods), wheel (c.dx, c.dy));
        // An event is either used here or reaches the host exactly once; doing both would move the
        // timeline and the page together.
        EXPECT_EQ (host.wheels - before, c.passedOn ? 1 : 0) << c.what;
        EXPECT_DOUBLE_EQ (view->zoom, c.expectedZoom) << c.what;
        EXPECT_NEAR (view->viewStart, c.expectedStart, 1e-6) << c.what; // the deltas are floats
    }
}

TEST_F (MainViewTimeline, ClickSeeksOnTheListeningTimeline)
{
    struct Case
    {
        char const* what;
        bool previewReady, reviewing;
        float fraction;
        double expected;
    };
    // Zoomed 2x from 30 s; the plan cuts 10 .. 20 s, so source 60 s is output 50 s.
    Case const cases[] = {
        { "original only", false, false, 0.5f, 60.0 },
        { "preview: output timeline", true, false, 0.5f, 50.0 },
        { "preview, reviewing the full pause", true, true, 0.5f, 60.0 },
        { "left edge", false, false, 0.0f, 30.0 },
        { "right edge", false, false, 1.0f, 90.0 },
    };
    // The visible span is 60 s, so the middle is 30 + 0.5 * 60 = 60 s and the edges are 30 and 90
    // s.
    for (auto const& c : cases)
    {
        analyse();
        loadPlayer (120.0);
        view->session.plan = ui::planWithCuts (120.0, { { 10.0, 20.0, true } });
        view->session.previewReady = c.previewReady;
        view->session.reviewing = c.reviewing;
        view->zoom = 2.0;
        view->viewStart = 30.0;
        view->updateWaveView();
        // No case expects 5 s, so a click that does nothing fails the check.
        view->player.seek (5.0);
        view->mouseDown (mouseAt (*view, { x0 + c.fraction * laneWidth, singleTop + 200.0f }));
        EXPECT_NEAR (view->player.getPosition(), c.expected, 1e-3) << c.what;
    }
}

TEST_F (MainViewTimeline, ClicksOutsideTheLanesDoNotSeek)
{
    // The side points are one pixel past the lanes. The heights singleTop + 100 and cardBottom -
    // 108 are the limits themselves and already count as outside.
    float const cardBottom = viewHeight - 658.0f;
    juce::Point<float> const points[] = { { x0 - 1.0f, 300.0f },
                                          { x0 + laneWidth + 1.0f, 300.0f },
                                          { 300.0f, singleTop + 100.0f },
                                          { 300.0f, cardBottom - 108.0f },
                                          { 300.0f, cardBottom + 20.0f } };
    analyse();
    loadPlayer (120.0);
    for (auto const& p : points)
    {
        view->player.seek (5.0);
        view->mouseDown (mouseAt (*view, p));
        EXPECT_DOUBLE_EQ (view->player.getPosition(), 5.0) << p.toString();
    }

    // Just inside the top and bottom limits it does seek.
    for (float const y : { singleTop + 101.0f, cardBottom - 109.0f })
    {
        view->player.seek (5.0);
        view->mouseDown (mouseAt (*view, { x0 + 0.5f * laneWidth, y }));
        EXPECT_NEAR (view->player.getPosition(), 60.0, 1e-3) << y;
    }

    // The player still has its recording, so a click is refused for want of an analysis alone.
    view->session.hasAnalysis = false;
    view->player.seek (5.0);
    view->mouseDown (mouseAt (*view, { x0 + 0.5f * laneWidth, 300.0f }));
    EXPECT_DOUBLE_EQ (view->player.getPosition(), 5.0);
}

TEST_F (MainViewTimeline, TooltipNamesTheContentUnderThePointer)
{
    struct Case
    {
        double t;
        char const* tip;
    };
    // The protected regions, music and effects, carry the extra sentence about leveling. The
    // percentage is cut off, not rounded: 0.29 * 100 comes out just below 29 in binary floating
    // point and shows as 28.
    Case const cases[] = {
        { 15.0, "Music, estimated with 90% confidence (how sure the content estimate is here; uncertain "
                "stretches get "
                "gentler leveling). Leveling protected. Click the waveform to seek." },
        { 45.0, "Speech, estimated with 87% confidence (how sure the content estimate is here; uncertain "
                "stretches get "
                "gentler leveling). Click the waveform to seek." },
        { 65.0, "Quiet / ambience, estimated with 60% confidence (how sure the content estimate is here; "
                "uncertain stretches get "
                "gentler leveling). Click the waveform to seek." },
        { 85.0, "Effects, estimated with 50% confidence (how sure the content estimate is here; uncertain "
                "stretches get "
                "gentler leveling). Leveling protected. Click the waveform to seek." },
        { 105.0, "" }, // between regions
        { 115.0, "Uncertain, estimated with 28% confidence (how sure the content estimate is here; uncertain "
                 "stretches get "
                 "gentler leveling). Click the waveform to seek." },
    };
    analyse();
    for (auto const& c : cases)
    {
        view->mouseMove (mouseAt (*view, { xOf (*view, c.t), singleTop + 200.0f }));
        EXPECT_EQ (view->getTooltip(), juce::String (c.tip)) << c.t;
    }

    // Zoomed in, the same pixel names what is under it now.
    view->zoom = 4.0;
    view->viewStart = 30.0;
    view->updateWaveView();
    // One pixel into the lanes is now about 30.04 s, which is speech. In the fitted view it was
    // about 0.16 s, which is music.
    view->mouseMove (mouseAt (*view, { x0 + 1.0f, singleTop + 200.0f }));
    EXPECT_EQ (view->getTooltip(), "Speech, estimated with 87% confidence (how sure the content estimate is "
                                   "here; uncertain stretches get "
                                   "gentler leveling). Click the waveform to seek.");

    // Off the timeline and without an analysis the tooltip is empty.
    for (auto const& p :
         { juce::Point<float> (x0 - 1.0f, 300.0f), juce::Point<float> (x0 + laneWidth, 300.0f),
           juce::Point<float> (300.0f, singleTop - 1.0f), juce::Point<float> (300.0f, viewHeight - 658.0f) })
    {
        // A tooltip is set first in each round, so an empty one afterwards shows that the move
        // cleared it. The right edge x0 + laneWidth is already outside for the tooltip, while a
        // click at that x still seeks.
        view->mouseMove (mouseAt (*view, { x0 + 1.0f, singleTop + 200.0f }));
        ASSERT_TRUE (view->getTooltip().isNotEmpty());
        view->mouseMove (mouseAt (*view, p));
        EXPECT_TRUE (view->getTooltip().isEmpty()) << p.toString();
    }
    view->session.hasAnalysis = false;
    view->mouseMove (mouseAt (*view, { x0 + 1.0f, singleTop + 200.0f }));
    EXPECT_TRUE (view->getTooltip().isEmpty());
}

TEST_F (MainViewTimeline, TheCardMovesBelowTheTrackPanelInAMultiTrackSession)
{
    view->startMode (true);
    view->setSize (viewWidth, MainView::minimumHeight (true));
    analyse();
    // In a single-file session y 300 lies in the lanes; here it belongs to the track panel, so it
    // gives no tooltip and no zoom.
    juce::Point<float> const trackPanel (x0 + 10.0f, 300.0f);
    // The card's top is at 492 in this layout instead of 176, so y 692 corresponds to 376 in the
    // other tests.
    juce::Point<float> const lanes (x0 + 10.0f, 492.0f + 200.0f);

    view->mouseMove (mouseAt (*view, trackPanel));
    EXPECT_TRUE (view->getTooltip().isEmpty());
    view->mouseMove (mouseAt (*view, lanes));
    EXPECT_EQ (view->getTooltip(), "Music, estimated with 90% confidence (how sure the content estimate is "
                                   "here; uncertain stretches get "
                                   "gentler leveling). Leveling protected. Click the waveform to seek.");

    int const before = host.wheels;
    view->mouseWheelMove (mouseAt (*view, trackPanel, juce::ModifierKeys::ctrlModifier), wheel (0.0f, 0.25f));
    EXPECT_EQ (host.wheels, before + 1);
    EXPECT_DOUBLE_EQ (view->zoom, 1.0);
    view->mouseWheelMove (mouseAt (*view, lanes, juce::ModifierKeys::ctrlModifier), wheel (0.0f, 0.25f));
    EXPECT_DOUBLE_EQ (view->zoom, 2.0);
}

TEST_F (MainViewTimeline, ReadoutsFollowThePreview)
{
    auto texts = [this]
    {
        render(); // the read-outs are written while painting
        juce::StringArray t;
        for (auto& l : view->valueLabels)
            t.add (l.getText());
        return t;
    };

    EXPECT_EQ (texts(), juce::StringArray ({ "--", "--", "--", "--" }));
    EXPECT_EQ (view->captionLabels[0].getText(), "ORIGINAL LOUDNESS");
    EXPECT_EQ (view->captionLabels[3].getText(), "LOUDNESS RANGE (ORIGINAL)");

    analyse();
    // Figures are rounded to one decimal: -20.34 shows as -20.3, -3.06 as -3.1 and 7.26 as 7.3.
    // The second read-out is for the processed loudness and keeps its dashes.
    EXPECT_EQ (texts(), juce::StringArray (
                            { "-20.3 LUFS", "--", "-3.1 dBTP", "7.3 LU" })); // the original's peak and range
    EXPECT_EQ (view->captionLabels[2].getText(), "TRUE PEAK (ORIGINAL)");

    // previewReady is still false from analyse, so the read-outs go by session.processed itself.
    // Peak and range switch to the processed figures together with their captions, while the
    // original loudness keeps its place for comparison.
    view->session.processed.duration = 118.0;
    view->session.processed.integratedLufs = -16.04;
    view->session.processed.truePeakDb = -1.26;
    view->session.processed.loudnessRange = 5.12;
    EXPECT_EQ (texts(), juce::StringArray ({ "-20.3 LUFS", "-16.0 LUFS", "-1.3 dBTP", "5.1 LU" }));
    EXPECT_EQ (view->captionLabels[2].getText(), "TRUE PEAK (PROCESSED)");
    EXPECT_EQ (view->captionLabels[3].getText(), "LOUDNESS RANGE (PROCESSED)");
    EXPECT_EQ (view->valueLabels[2].getTooltip(), "Highest peak between samples, processed: -1.3 dBTP.");
    EXPECT_EQ (view->valueLabels[1].findColour (juce::Label::textColourId), Palette().accent);
    EXPECT_EQ (view->valueLabels[0].findColour (juce::Label::textColourId), Palette().text);

    view->session.processed = Analysis(); // an edit clears the preview's measurements
    EXPECT_EQ (texts(), juce::StringArray ({ "-20.3 LUFS", "--", "-3.1 dBTP", "7.3 LU" }));
}

TEST_F (MainViewTimeline, ContentStripAndPauseMarksFollowTheView)
{
    analyse();
    // The last field tells whether a pause is cut. The second one is restored, so it must leave no
    // mark although it is in the plan.
    view->session.plan = ui::planWithCuts (120.0, { { 62.0, 68.0, true }, { 100.0, 108.0, false } });
    float const stripY = singleTop + 103.0f;
    float const laneTop = singleTop + 121.0f; // above the tallest bar of the original lane
    Palette const p;
    // Builds the expected colour the way it is painted, as 18 % amber over the card's surface.
    auto const amber = p.surface.overlaidWith (juce::Colour (0xffca9158).withAlpha (0.18f));

    auto image = render();
    // Image and view are held by reference, so after the zoom below the same lambda reads the new
    // picture at the new positions.
    auto pixel = [&] (double t, float y) { return image.getPixelAt ((int) xOf (*view, t), (int) y); };
    EXPECT_TRUE (near (pixel (15.0, stripY), juce::Colour (0xff9376c9))) << pixel (15.0, stripY).toString();
    EXPECT_TRUE (near (pixel (45.0, stripY), juce::Colour (0xff41936b))) << pixel (45.0, stripY).toString();
    EXPECT_TRUE (near (pixel (85.0, stripY), juce::Colour (0xffca9158))) << pixel (85.0, stripY).toString();
    EXPECT_TRUE (near (pixel (105.0, stripY), p.surface)) << "no region";
    EXPECT_TRUE (near (pixel (65.0, laneTop), amber)) << pixel (65.0, laneTop).toString();
    EXPECT_TRUE (near (pixel (45.0, laneTop), p.surface)) << "no cut";
    EXPECT_TRUE (near (pixel (104.0, laneTop), p.surface)) << "a restored pause is not marked";

    // Zoomed to 50 .. 80 s the cut and the quiet region fill most of the width.
    view->zoom = 4.0;
    view->viewStart = 50.0;
    view->updateWaveView();
    image = render();
    EXPECT_TRUE (near (pixel (55.0, stripY), juce::Colour (0xff41936b)));
    // With 30 s visible from 50 s on, 64 s sits at x 56 + 736 * 14 / 30, about 399, inside the
    // quiet region from 60 to 70 s.
    EXPECT_TRUE (near (pixel (64.0, stripY), juce::Colour (0xffb1bbb6)));
    EXPECT_TRUE (near (pixel (75.0, stripY), juce::Colour (0xffca9158)));
    EXPECT_TRUE (near (pixel (63.0, laneTop), amber));
    EXPECT_TRUE (near (pixel (67.5, laneTop), amber));
    EXPECT_TRUE (near (pixel (69.0, laneTop), p.surface));
}

TEST_F (MainViewTimeline, WaveBarsFollowTheOverviewAndThePlan)
{
    analyse();
    // Spread over 120 s, 120 values make blocks of one second.
    view->session.original.overview.assign (120, 0.0f);
    view->session.original.overview[45] = 1.0f; // one loud block at 45 .. 46 s
    view->session.plan = ui::planWithCuts (120.0, { { 10.0, 20.0, true } });
    view->session.processed.duration = view->session.plan.outputDuration;
    // The cut leaves 120 - 10 = 110 s of output, so 110 values keep one block to a second here as
    // well.
    view->session.processed.overview.assign (110, 0.0f);
    view->session.processed.overview[35] = 1.0f; // output 35 s is source 45 s
    view->session.previewReady = true;

    // This is the height of both lanes together, so half is one whole lane, and the lane centres
    // lie at 0.5 and 1.5 times half.
    float const laneHeight = (float) (viewHeight - 834 - 350);
    float const half = laneHeight / 2.0f;
    float const y0 = singleTop + 120.0f;
    auto const image = render();
    Palette const p;
    // The middle of the loud block, at x 335. The preview's bar has to stand at the same x, right
    // below the original's; drawn by output time it would be near 274.
    int const x = (int) xOf (*view, 45.5);
    int const quietX = (int) xOf (*view, 80.0);
    auto const originalCentre = (int) (y0 + half * 0.5f);
    auto const previewCentre = (int) (y0 + half * 1.5f);
    // The full-scale bar reaches 0.42 of half a lane above and below its centre.
    int const reach = (int) (half * 0.42f) - 2;

    // reach ends 2 pixels short of the bar's tip, which keeps the samples inside the bar and off
    // its soft end.
    EXPECT_TRUE (near (image.getPixelAt (x, originalCentre - reach), juce::Colour (0xff91aaa5)));
    EXPECT_TRUE (near (image.getPixelAt (x, originalCentre + reach), juce::Colour (0xff91aaa5)));
    EXPECT_TRUE (near (image.getPixelAt (x, previewCentre - reach), p.accent));
    // The blocks at 80 s are silent in both lanes, so at this distance from the centre the plain
    // surface has to show.
    EXPECT_TRUE (near (image.getPixelAt (quietX, originalCentre - reach), p.surface));
    EXPECT_TRUE (near (image.getPixelAt (quietX, previewCentre - reach), p.surface));
}

TEST_F (MainViewTimeline, DragHoverHighlightsTheDropArea)
{
    Palette const p;
    auto const at = juce::Point<int> (300, (int) singleTop + 12);

    // The same pixel is read before and after the flag is set, so the flag alone accounts for the
    // change.
    EXPECT_TRUE (near (render().getPixelAt (at.x, at.y), p.surface));
    view->dragHover = true;
    auto const image = render();
    // Inside the area the accent is laid over the surface at 8 %. The outline is checked with a
    // tolerance of 40, which leaves room for blending along its edge.
    EXPECT_TRUE (near (image.getPixelAt (at.x, at.y), p.surface.overlaidWith (p.accent.withAlpha (0.08f))))
        << image.getPixelAt (at.x, at.y).toString();
    // The highlight's 2-pixel outline runs along the drop area's top edge.
    EXPECT_TRUE (near (image.getPixelAt (at.x, (int) singleTop + 3), p.accent, 40));
}
