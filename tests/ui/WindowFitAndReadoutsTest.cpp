// The window on the screens it meets (a size saved on a large display restored on a small one),
// the read-outs that need a look before export (heavy limiting, a pause plan that removes much of
// the programme, figures kept out of date after an edit), start-up with a file, and the layout of
// the waveform lanes, the delivery boxes and the actions after an export. Each case writes PNG
// pictures at 1366 x 768 and 1920 x 1080, light and dark, into the build folder.

#include "App.h"
#include "Choices.h"
#include "Dialogs.h"
#include "SyntheticEpisode.h"

#include <gtest/gtest.h>

using namespace vantorell;
using namespace vantorell::ui;

namespace
{
/** A display: its size and the user area its panels leave. */
struct Screen
{
    char const* name;
    // In desktop coordinates, so a panel at the top moves the origin: 28 + 740 = 768 on the
    // laptop. The desktop's panel lies at the bottom: 1050 + 30 = 1080.
    juce::Rectangle<int> userArea;
};

/** The two screens the pictures are made for: a laptop with a 28-pixel panel, a desktop with a
    30-pixel one. */
Screen const screens[] = { { "1366x768", { 0, 28, 1366, 740 } }, { "1920x1080", { 0, 0, 1920, 1050 } } };

/** A title bar as the common desktops draw it, pixels. */
juce::BorderSize<int> const frame (37, 0, 0, 0);

/** Where a window saved at 1904 x 1000 on a 1920 x 1080 display comes back on screen. */
juce::Rectangle<int> restoredOn (Screen const& screen)
{
    // The bounds are those of the content without its title bar, so room for the 37 pixels has to
    // remain above. On the laptop this gives { 0, 65, 1366, 703 }. On the desktop the saved bounds
    // fit as they are: the top at 40 leaves room for the bar and the bottom at 1040 stays within
    // 1050.
    return App::Window::fitInside ({ 8, 40, 1904, 1000 }, screen.userArea, frame,
                                   { ScrollableMain::minimumWidth, ScrollableMain::minimumHeight });
}

/** The window content in a theme, with its own settings file. */
struct Content
{
    explicit Content (int theme)
    {
        // The theme goes into the global and into the settings file before the components are
        // built; if the two differed, the view could come up in another theme than the test asked
        // for.
        currentTheme = theme;
        writeViewSettings (folder.folder.file ("window.settings"), theme);
        main = std::make_unique<ScrollableMain> (folder.folder.file ("window.settings"));
    }
    ~Content()
    {
        // Destroyed by hand so that the view goes while its theme is still set; the global then
        // returns to 1 and no theme leaks into the next test.
        main.reset();
        currentTheme = 1;
    }

    MainView& view() { return main->view(); }

    /** Lays the content out as the window restored on screen shows it. */
    void showOn (Screen const& screen)
    {
        // Only the size is used, as the content sits at 0, 0 inside its window. setBounds calls
        // resized only when the size changes, so the explicit call lays out again even for an
        // unchanged size.
        main->setBounds (
            juce::Rectangle<int> (restoredOn (screen).getWidth(), restoredOn (screen).getHeight()));
        main->resized();
        pump (30);
    }

    // Declared before main and so destroyed after it: the settings file outlives the view that
    // uses it.
    test::PrivateTemporaryDirectory folder;
    std::unique_ptr<ScrollableMain> main;
};

juce::File snapshotFile (juce::String const& name)
{
    return juce::File (VANTORELL_WINDOW_SNAPSHOT_DIR).getChildFile (name + ".png");
}

bool writePicture (juce::Component& c, juce::String const& name)
{
    auto const image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    auto const file = snapshotFile (name);
    file.getParentDirectory().createDirectory();
    // FileOutputStream opens an existing file at its end. Without this, a rerun would add the new
    // PNG after the old one and viewers would go on showing the old picture.
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}

/** Runs check for each screen and theme with a fresh content, then writes its picture (the part
    of the page scrolled to scrollTo, view pixels from the top). */
void onEveryScreen (juce::String const& picture, std::function<void (Content&, Screen const&)> const& check,
                    std::function<int (MainView&)> const& scrollTo = {})
{
    // Two screens and two themes give four runs. Both 1366 x 768 runs come before the 1920 x 1080
    // ones, an order that WaveformLanesGrowWithTheWindow relies on.
    for (auto const& screen : screens)
        for (int const theme : { 2, 3 })
        {
            auto const name = picture + "-" + screen.name + (theme == 3 ? "-dark" : "-light");
            SCOPED_TRACE (name);
            Content c (theme);
            c.showOn (screen);
            // A failed ASSERT inside check leaves only check: the picture is still written, and
            // the remaining screens and themes still run.
            check (c, screen);
            // check may have changed what the layout depends on, or even replaced c.main, so main
            // is read afresh and laid out again before scrolling, which needs the final page
            // height.
            c.main->resized();
            if (scrollTo)
                c.main->viewport.setViewPosition (0, scrollTo (c.view()));
            pump (30);
            EXPECT_TRUE (writePicture (*c.main, name));
        }
}

/** Whether c lies wholly inside the window content's visible area. */
bool inSight (ScrollableMain& root, juce::Component& c)
{
    auto const area = root.getLocalArea (&c, c.getLocalBounds());
    juce::Rectangle<int> visible = root.getLocalBounds();
    // Each ancestor clips its children, so the visible part shrinks to the overlap of them all. On
    // a page scrolled by 300, a control at y 200 lies 100 pixels above the viewport's top and
    // fails. isVisible is not looked at: a hidden component within the area still counts.
    for (auto* p = c.getParentComponent(); p != nullptr && p != &root; p = p->getParentComponent())
        visible = visible.getIntersection (root.getLocalArea (p, p->getLocalBounds()));
    return visible.contains (area);
}

/** Paints the view once, as the screen would: the read-outs take their texts and colours there. */
void paintNow (juce::Component& c)
{
    // The image takes the component's size, so the component must have been laid out first (showOn
    // does it); the pixels themselves are thrown away.
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, false);
}

/** The figures a finished preview of the synthetic episode leaves, with its limiting. */
std::shared_ptr<Result> previewOf (MainView& v, bool heavy)
{
    auto r = std::make_shared<Result>();
    // These come from the session, so it has to be filled before this is called; finishedPreview
    // keeps that order.
    r->processed = v.session.processed;
    r->original = v.session.original;
    r->edits = v.session.plan;
    r->settings = v.session.settings;
    r->limiting.maxReductionDb = heavy ? 8.2 : 2.4;
    // The read-out quotes limitedSeconds as the time over 0.5 dB and the warning quotes
    // heavySeconds as the time over 3 dB. The second is therefore part of the first: 2.9 of 4.7 s,
    // or 0.2 of 3.1 s.
    r->limiting.limitedSeconds = heavy ? 4.7 : 3.1;
    r->limiting.heavySeconds = heavy ? 2.9 : 0.2;
    r->limiting.heavy = heavy;
    // The read-out puts this after "Try" and adds the full stop, so it is a bare phrase. It is
    // empty for light limiting, where the read-out ends with the figures.
    r->limiting.hint = heavy ? "a loudness target about 3 LU lower (-19 LUFS)" : "";
    if (heavy)
        r->warnings.add (
            "Heavy limiting: up to 8.2 dB, 2.9 s (0.2 %) reduced by more than 3 dB. Plosives and "
            "laughter may sound flattened; a loudness target about 3 LU lower (-19 LUFS) would "
            "keep the limiter light.");
    return r;
}

/** The synthetic episode with a finished preview of these figures. */
void finishedPreview (MainView& v, bool heavy)
{
    fillAnalysedEpisode (v);
    // Set before previewOf copies the settings, so that the result and the session agree.
    v.session.settings.shortenPauses = true;
    auto const result = previewOf (v, heavy);
    // Both share one result but live differently: an edit makes the preview outdated, while
    // lastFigures keeps its numbers for display until another recording is loaded.
    v.session.currentResult = result;
    v.session.lastFigures = result;
    v.refreshLists();
    v.refreshButtons();
}

/** A plan of a 191.5 s programme whose three cuts remove 51.7 s. */
EditPlan largePlan()
{
    // The cuts are 20 + 20 + 11.7 = 51.7 s, and 51.7 / 191.5 = 0.26997, shown as 27 %. The flag in
    // each cut is true while it is active and false once it is restored.
    return planWithCuts (191.5, { { 20.0, 40.0, true }, { 80.0, 100.0, true }, { 150.0, 161.7, true } });
}
} // namespace

//==============================================================================
TEST (WindowFit, ASizeSavedOnALargeDisplayIsBroughtInsideASmallOne)
{
    struct Case
    {
        char const* what;
        // In desktop coordinates: a second display may start at x 1920, so the fitting has to work
        // from the area's origin and not from 0.
        juce::Rectangle<int> saved, area, expected;
    };
    // The content may fill the area less the 37-pixel title bar. A window that is too large takes
    // all of it: y 28 + 37 = 65, height 740 - 37 = 703. One that is only misplaced keeps its size
    // and moves: x 1366 - 1200 = 166. On the tiny display the height becomes 600 - 37 = 563, but
    // the width stays at the minimum of 1024 although only 800 is there.
    Case const cases[] = {
        { "fits already", { 100, 100, 1200, 700 }, { 0, 0, 1920, 1050 }, { 100, 100, 1200, 700 } },
        { "too large", { 8, 40, 1904, 1000 }, { 0, 28, 1366, 740 }, { 0, 65, 1366, 703 } },
        { "off the right edge", { 900, 100, 1200, 600 }, { 0, 0, 1366, 768 }, { 166, 100, 1200, 600 } },
        { "above the top", { 40, -300, 1100, 600 }, { 0, 0, 1366, 768 }, { 40, 37, 1100, 600 } },
        { "second display", { 1500, 60, 1904, 1000 }, { 1920, 0, 1366, 768 }, { 1920, 37, 1366, 731 } },
        // A display smaller than the content's minimum still gets the minimum, from its top left.
        { "tiny display", { 0, 0, 1300, 900 }, { 0, 0, 800, 600 }, { 0, 37, 1024, 563 } },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto const fitted = App::Window::fitInside (
            c.saved, c.area, frame, { ScrollableMain::minimumWidth, ScrollableMain::minimumHeight });
        EXPECT_EQ (fitted, c.expected) << fitted.toString();
    }
}

TEST (WindowFit, ARestoredWindowHasItsActionsAndSettingsInSight)
{
    onEveryScreen ("fit-restored",
                   [] (Content& c, Screen const& screen)
                   {
                       finishedPreview (c.view(), false);
                       c.main->resized();
                       auto& v = c.view();
                       auto const bounds = restoredOn (screen);
                       // addedTo puts the title bar back around the content. On the laptop y 65
                       // becomes 28 and height 703 becomes 740, which is exactly the user area, so
                       // one pixel more would fail.
                       EXPECT_TRUE (screen.userArea.contains (frame.addedTo (bounds))) << bounds.toString();
                       for (juce::Component* action : std::initializer_list<juce::Component*>{
                                &v.previewButton, &v.exportButton, &v.cancelButton, &v.statusLabel,
                                &v.targetBox, &v.presetBox })
                           EXPECT_TRUE (inSight (*c.main, *action))
                               << action->getTitle() << action->getName();
                       // The whole width of the page shows: the settings column is never cut off at the side.
                       EXPECT_LE (v.getWidth(), c.main->viewport.getMaximumVisibleWidth());
                   });

    // The real window does the same with a stored state larger than its display.
    test::PrivateTemporaryDirectory folder;
    auto const previous = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    ::setenv ("XDG_CONFIG_HOME", folder.folder.dir.getFullPathName().toRawUTF8(), 1);
    auto const display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (display, nullptr);
    auto const area = display->userArea;
    juce::StringPairArray values;
    // The state is x, y, width and height, separated by spaces. It starts 200 right of and 100
    // below the area's corner and is 600 wider and 400 taller, so it passes the right edge by 800
    // pixels and the bottom by 500.
    values.set ("windowState", juce::String (area.getX() + 200) + " " + juce::String (area.getY() + 100) +
                                   " " + juce::String (area.getWidth() + 600) + " " +
                                   juce::String (area.getHeight() + 400));
    writeSettingsFile (MainView::defaultSettingsFile(), values);
    {
        // The inner scope closes the window before the environment is put back and the folder
        // goes.
        App::Window window;
        pump (50);
        EXPECT_TRUE (area.contains (window.getBounds()))
            << window.getBounds().toString() << " in " << area.toString();
    }
    if (previous.isNotEmpty())
        ::setenv ("XDG_CONFIG_HOME", previous.toRawUTF8(), 1);
    else
        ::unsetenv ("XDG_CONFIG_HOME");
}

//==============================================================================
TEST (WindowReadouts, HeavyLimitingTurnsTheReadoutToTheWarningColourWithAReasonAndAHint)
{
    for (bool const heavy : { false, true })
    {
        // Fresh on each pass, so that no text or colour of the light case carries over to the
        // heavy one.
        Content c (2);
        c.showOn (screens[0]);
        finishedPreview (c.view(), heavy);
        auto& v = c.view();
        paintNow (v);
        if (heavy)
        {
            EXPECT_EQ (v.limitingLabel.getText(), "Heavy limiting: at most 8.2 dB, 4.7 s over 0.5 dB. Try a "
                                                  "loudness target about 3 LU lower (-19 LUFS).");
            // Palette takes its colours from currentTheme, so this comparison holds only while c
            // keeps theme 2 set.
            EXPECT_EQ (v.limitingLabel.findColour (juce::Label::textColourId), Palette().warning);
            EXPECT_TRUE (v.limitingLabel.getTooltip().startsWith ("Heavy limiting: up to 8.2 dB"));
        }
        else
        {
            EXPECT_EQ (v.limitingLabel.getText(), "Limiting: at most 2.4 dB, 3.1 s over 0.5 dB");
            EXPECT_EQ (v.limitingLabel.findColour (juce::Label::textColourId), Palette().mutedText);
        }
        // One line that fits beside the other read-outs.
        EXPECT_LE (v.limitingLabel.getFont().getStringWidthFloat (v.limitingLabel.getText()),
                   (float) v.limitingLabel.getWidth());
    }
    // Scrolls so that the label lies 420 pixels below the top of the picture, as far as the length
    // of the page allows.
    onEveryScreen (
        "readout-heavy-limiting", [] (Content& c, Screen const&) { finishedPreview (c.view(), true); },
        [] (MainView& v) { return v.limitingLabel.getY() - 420; });
}

TEST (WindowReadouts, TheWarningColourIsReadableOnTheCardsInBothThemes)
{
    auto const luminance = [] (juce::Colour c)
    {
        // Turns an sRGB byte into linear light: a straight line near black, a power curve above
        // it, with 0 giving 0 and 255 giving 1. The weights below add up to 1, so white has
        // luminance 1 and black 0.
        auto const channel = [] (juce::uint8 v)
        {
            double const s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow ((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel (c.getRed()) + 0.7152 * channel (c.getGreen()) +
               0.0722 * channel (c.getBlue());
    };
    for (int const theme : { 2, 3 })
    {
        // The global has to be set first, since the palette picks its colours when it is built.
        currentTheme = theme;
        Palette const p;
        double const a = luminance (p.warning), b = luminance (p.surface);
        // The WCAG contrast ratio: 1 for equal colours, 1.05 / 0.05 = 21 for black on white, and
        // 4.5 the minimum for normal text. max and min put the lighter colour on top, whichever of
        // the two it is in this theme.
        EXPECT_GE ((std::max (a, b) + 0.05) / (std::min (a, b) + 0.05), 4.5) << "theme " << theme;
        EXPECT_NE (p.warning, p.accent);
    }
    currentTheme = 1;
}

//==============================================================================
TEST (WindowPauses, APlanRemovingMoreThanFifteenPercentIsFlaggedBeforeExport)
{
    // The figures come from the plan alone; the preset only chooses the first word, and having
    // none reads as Custom.
    EXPECT_EQ (MainView::cutShareText (largePlan(), PausePreset::Compact),
               "Compact pauses remove 51.7 s, 27 %");
    EXPECT_EQ (MainView::cutShareText (largePlan(), std::nullopt), "Custom pauses remove 51.7 s, 27 %");
    EXPECT_EQ (MainView::cutShareText (largePlan(), PausePreset::Natural),
               "Natural pauses remove 51.7 s, 27 %");
    // 15 % exactly is not more than 15 %; restored cuts do not count.
    EXPECT_EQ (MainView::cutShareText (planWithCuts (100.0, { { 10.0, 25.0, true } }), PausePreset::Compact),
               "");
    // With the restored 30 s the share would be 35 % and flagged; the active cut alone removes 5
    // of 100 s.
    EXPECT_EQ (MainView::cutShareText (planWithCuts (100.0, { { 10.0, 40.0, false }, { 50.0, 55.0, true } }),
                                       PausePreset::Compact),
               "");
    EXPECT_EQ (MainView::cutShareText (EditPlan(), PausePreset::Compact), "");

    auto const flag = [] (Content& c, Screen const&)
    {
        auto& v = c.view();
        finishedPreview (v, false);
        // Chosen without notification, so that no change handler runs: only the name is wanted
        // here, and the plan is put in by hand.
        v.pausePresetBox.setSelectedId (choices::pauseId (PausePreset::Compact), juce::dontSendNotification);
        // Comes after finishedPreview, which fills the session, and before the refreshes that
        // bring the label up to date.
        v.session.plan = largePlan();
        v.refreshLists();
        v.refreshButtons();
        EXPECT_EQ (v.cutShareLabel.getText(), "Compact pauses remove 51.7 s, 27 %");
        EXPECT_TRUE (inSight (*c.main, v.cutShareLabel) || v.cutShareLabel.isVisible());
    };
    onEveryScreen ("pauses-large-cut", flag, [] (MainView& v) { return v.cutShareLabel.getY() - 300; });

    // Without shortened pauses, nothing is flagged.
    Content c (2);
    c.showOn (screens[0]);
    finishedPreview (c.view(), false);
    // Set silently, so the session's setting has to follow by hand. The plan still removes 27 %,
    // which shows that the switched-off shortening silences the flag and not a small share.
    c.view().shortenPausesToggle.setToggleState (false, juce::dontSendNotification);
    c.view().session.settings.shortenPauses = false;
    c.view().session.plan = largePlan();
    c.view().refreshButtons();
    EXPECT_EQ (c.view().cutShareLabel.getText(), "");
}

TEST (WindowPauses, AMultiTrackSessionKeepsTheChosenPreset)
{
    onEveryScreen ("multitrack-keeps-preset",
                   [] (Content& c, Screen const&)
                   {
                       auto& v = c.view();
                       UserPreset preset = v.snapshotPreset();
                       preset.id = "show";
                       preset.name = "Weekly show";
                       // Checked again at the end, so that the setting behind the box is seen to
                       // survive as well as the box's selection.
                       preset.settings.strength = 0.4;
                       // ASSERT, because presets[0] is read next and might not exist if saving
                       // failed.
                       ASSERT_TRUE (v.savePresetList ({ preset }));
                       v.applyUserPreset (v.presets[0]);
                       ASSERT_EQ (v.presetBox.getSelectedId(), choices::firstUserPresetId);

                       // A multi-track session with real tracks read by the worker.
                       v.startMode (true);
                       auto const host = writeToneGapNoise (c.folder.folder.file ("host.wav"), 6.0, 2.0, 2.5);
                       auto const guest =
                           writeToneGapNoise (c.folder.folder.file ("guest.wav"), 6.0, 2.5, 2.0);
                       v.addTracks ({ host.getFullPathName(), guest.getFullPathName() });
                       pump (100);
                       // The worker leaves its tracks in pendingTracks and the view takes them
                       // while messages run. Both conditions are needed: busy may already be clear
                       // while the tracks still wait. The lock guards fields that the two threads
                       // share.
                       ASSERT_TRUE (waitFor (
                           [&v]
                           {
                               std::lock_guard<std::mutex> lock (v.jobLock);
                               return ! v.busy && ! v.pendingTracks;
                           },
                           60000));
                       pump (100);
                       ASSERT_EQ (v.session.tracks.size(), 2u);
                       v.trackPanel.onTrackChange (1, -3.0, false, 0.25);
                       EXPECT_EQ (v.presetBox.getSelectedId(), choices::firstUserPresetId)
                           << "tracks, their volume and offset are not settings of the preset";
                       EXPECT_EQ (v.presetBox.getText(), "My preset: Weekly show");
                       EXPECT_DOUBLE_EQ (v.settings().strength, 0.4);
                   });
}

//==============================================================================
TEST (WindowReadouts, RestoringAPauseKeepsTheLastFiguresMarkedOutOfDate)
{
    auto const restore = [] (Content& c, Screen const&)
    {
        auto& v = c.view();
        finishedPreview (v, false);
        paintNow (v);
        // Makes sure that the figure is on show beforehand; otherwise finding it after the edit
        // would prove nothing about keeping it.
        ASSERT_EQ (v.valueLabels[1].getText(), "-16.0 LUFS");
        auto const restoredBefore = v.session.restoredPauses.size();

        v.pauseList.onToggle (0); // restores the first shortened pause, as its row's button does
        paintNow (v);
        EXPECT_FALSE (v.session.previewReady);
        EXPECT_FALSE (v.exportButton.isEnabled()) << "an outdated preview is not exported";
        EXPECT_EQ (v.captionLabels[1].getText(), "PROCESSED LOUDNESS (OUT OF DATE)");
        EXPECT_EQ (v.valueLabels[1].getText(), "-16.0 LUFS") << "the last preview's figure stays";
        EXPECT_EQ (v.valueLabels[0].getText(), "-21.4 LUFS") << "beside the original's";
        EXPECT_EQ (v.captionLabels[2].getText(), "TRUE PEAK (OUT OF DATE)");
        EXPECT_EQ (v.valueLabels[2].getText(), "-1.3 dBTP");
        EXPECT_EQ (v.valueLabels[1].findColour (juce::Label::textColourId), Palette().mutedText);
        EXPECT_TRUE (v.standardLabel.getText().startsWith ("Last preview: ")) << v.standardLabel.getText();
        EXPECT_TRUE (v.limitingLabel.getText().startsWith ("Last preview: Limiting: "));
        EXPECT_EQ (v.session.restoredPauses.size(), restoredBefore + 1);
    };
    onEveryScreen ("readout-out-of-date", restore,
                   [] (MainView& v) { return v.valueLabels[0].getY() - 360; });

    // A new recording has no last figures.
    Content c (2);
    c.showOn (screens[0]);
    finishedPreview (c.view(), false);
    auto const wav = writeToneGapNoise (c.folder.folder.file ("next.wav"), 2.0, 0.5, 0.2);
    // Neither paintNow nor pump comes between this and the checks, so load itself has to clear the
    // figures and the label.
    c.view().load (wav);
    EXPECT_EQ (c.view().session.lastFigures, nullptr);
    EXPECT_EQ (c.view().standardLabel.getText(), "");
}

//==============================================================================
TEST (WindowStart, AFileOnTheCommandLineIsNotCoveredByTheStartHelper)
{
    onEveryScreen (
        "start-with-file",
        [] (Content& c, Screen const& screen)
        {
            // A settings file that asks for the helper at start, as a first run has it.
            juce::StringPairArray values;
            values.set ("showHelperOnStartup", "1");
            // Needed because this view replaces the one that Content built: a file without a theme
            // could bring the picture out in another one.
            values.set ("theme", juce::String (currentTheme));
            auto const settings = writeSettingsFile (c.folder.folder.file ("first-run.settings"), values);
            // The new content is built before the assignment destroys the old one. c.main then
            // owns it, so onEveryScreen takes its picture and Content's destructor cleans it up.
            c.main = std::make_unique<ScrollableMain> (settings);
            c.main->setBounds (
                juce::Rectangle<int> (restoredOn (screen).getWidth(), restoredOn (screen).getHeight()));
            auto const wav = writeToneGapNoise (c.folder.folder.file ("episode 12.wav"), 3.0, 1.0, 0.5);
            // No messages run between building the view and this call, so the file is already open
            // when anything posted at start gets its turn.
            openCommandLineFiles (c.view(), { wav.getFullPathName() });
            // A dialog that must not appear cannot be waited for, so it is given time instead. The
            // end of the test shows that the helper does open when there is no file.
            pump (200);
            EXPECT_EQ (frontDialog(), nullptr) << "no helper over the file";
            EXPECT_EQ (c.view().statusLabel.getText(), "episode 12.wav  |  Ready to analyze");
            EXPECT_FALSE (c.view().statusLabel.getText().contains ("Choose a recording"));

            // Opened by hand later, its choice applies to the open recording.
            c.view().applyHelperChoice (1, false);
            EXPECT_EQ (
                c.view().statusLabel.getText(),
                "Starting settings applied to episode 12.wav. Adjust if needed, then Analyze & Preview.");
            EXPECT_EQ (c.view().session.file, wav);
        });

    // Without a file the helper still opens by itself.
    juce::StringPairArray values;
    values.set ("showHelperOnStartup", "1");
    test::PrivateTemporaryDirectory folder;
    auto const settings = writeSettingsFile (folder.folder.file ("first-run.settings"), values);
    auto view = std::make_unique<MainView> (settings);
    ASSERT_TRUE (waitFor ([] { return frontDialog() != nullptr; }, 2000));
    // JUCE finishes a modal state asynchronously. The pump lets that happen while the view still
    // exists, before reset destroys what a callback may refer to.
    frontDialog()->exitModalState (0);
    pump (50);
    view.reset();
}

//==============================================================================
TEST (WindowLayout, WaveformLanesGrowWithTheWindow)
{
    // Kept outside the lambda to carry the lane height from the runs on the small screen to those
    // on the large one. It is filled in time because screens lists the small one first.
    int laneAt1366 = 0;
    onEveryScreen ("layout-lanes",
                   [&laneAt1366] (Content& c, Screen const& screen)
                   {
                       finishedPreview (c.view(), false);
                       c.main->resized();
                       auto& v = c.view();
                       // The two lanes share the card's height less its header, strip and time axis.
                       int const lanes = v.getHeight() - 834 - 350;
                       if (juce::String (screen.name) == "1366x768")
                       {
                           laneAt1366 = lanes;
                           // Both lanes together, which asks for a page of at least 834 + 350 +
                           // 140 = 1324 pixels, more than the 703 of the window: the rest is
                           // reached by scrolling.
                           EXPECT_GE (lanes, 140);
                       }
                       else
                       {
                           EXPECT_GE (lanes / 2, 120) << "each lane at 1920 x 1080, pixels";
                           EXPECT_GT (lanes, laneAt1366);
                       }
                       // The page fills a viewport taller than its minimum height; in a lower one
                       // it keeps the minimum and scrolls.
                       EXPECT_EQ (v.getHeight(), std::max (c.main->viewport.getHeight(),
                                                           MainView::minimumHeight (false, v.getWidth())));
                   });
    // The two ends of the growth: none at the narrowest width, and at a width of 10000 no more
    // than the cap, so a very wide window does not stretch the page without limit.
    EXPECT_EQ (MainView::minimumHeight (false, MainView::narrowestViewWidth),
               MainView::minimumHeight (false));
    EXPECT_EQ (MainView::minimumHeight (true, 10000),
               MainView::minimumHeight (true) + MainView::maximumLaneGrowth);
}

TEST (WindowLayout, DeliveryHeadingCaptionsAndLabelsSitWithTheirControls)
{
    onEveryScreen (
        "layout-settings",
        [] (Content& c, Screen const&)
        {
            finishedPreview (c.view(), false);
            c.main->resized();
            auto& v = c.view();
            auto* heading = findLabel (v, "Delivery");
            ASSERT_NE (heading, nullptr);
            for (juce::Component* box :
                 std::initializer_list<juce::Component*>{ &v.formatBox, &v.ceilingBox, &v.sampleRateBox })
            {
                EXPECT_LE (heading->getBottom(), box->getY()) << box->getTitle();
                EXPECT_LE (heading->getX(), box->getX()) << box->getTitle();
            }
            // With the checks in the loop, the gap above the format box lies between 0 and 8
            // pixels: no overlap, and no heading adrift.
            EXPECT_LE (v.formatBox.getY() - heading->getBottom(), 8)
                << "the heading sits right over its boxes";
            EXPECT_GE (heading->getY(), v.preservationBox.getBottom());

            // The Gentle / Balanced caption has the row under the slider to itself: the checkboxes start
            // below it.
            EXPECT_GE (v.speechAwareToggle.getY(), v.strengthSlider.getBottom() + 16);
            EXPECT_EQ (v.speechAwareToggle.getX(), v.protectToggle.getX());
        },
        [] (MainView&) { return 300; });

    // The preset name field has its label above it.
    PresetNameView name ("Save your preset", "", nullptr, "s", "Preset name", "Save");
    auto* label = findLabel (name, "Preset name");
    ASSERT_NE (label, nullptr);
    auto* editor = findAll<juce::TextEditor> (name).getFirst();
    ASSERT_NE (editor, nullptr);
    EXPECT_LE (label->getBottom(), editor->getY());
    EXPECT_GE (label->getBottom(), editor->getY() - 8);
    for (int const theme : { 2, 3 })
    {
        // One view serves both pictures, so for them to differ its colours have to be looked up
        // while it paints and not kept from its construction.
        currentTheme = theme;
        name.repaint();
        EXPECT_TRUE (
            writePicture (name, theme == 3 ? "dialog-preset-name-dark" : "dialog-preset-name-light"));
    }
    currentTheme = 1;
}

TEST (WindowLayout, AfterAnExportShowInFolderAppearsBesideTheStatus)
{
    onEveryScreen ("export-show-in-folder",
                   [] (Content& c, Screen const&)
                   {
                       auto& v = c.view();
                       EXPECT_FALSE (v.showInFolderButton.isVisible());
                       auto const wav =
                           writeToneGapNoise (c.folder.folder.file ("episode.wav"), 3.0, 1.0, 0.5);
                       v.load (wav);
                       v.beginPreview();
                       pump (100);
                       // Serves the preview and the export alike. A job is over when the worker is
                       // idle and the view has also taken the result, status text and file it
                       // left; busy alone could be clear between the two.
                       auto const settled = [&v]
                       {
                           std::lock_guard<std::mutex> lock (v.jobLock);
                           return ! v.busy && ! v.pendingResult && v.pendingStatus.isEmpty() &&
                                  v.pendingExport == juce::File();
                       };
                       ASSERT_TRUE (waitFor (settled, 60000));
                       pump (100);
                       // The export is given currentResult, so it must not start after a failed
                       // preview; the status text then tells the reason.
                       ASSERT_TRUE (v.session.previewReady) << v.statusLabel.getText();
                       auto const target = c.folder.folder.file ("episode_VANTORELL.wav");
                       v.beginExport (target, v.session.currentResult, exportFormats[0]);
                       pump (100);
                       ASSERT_TRUE (waitFor (settled, 60000));
                       pump (100);
                       ASSERT_TRUE (target.existsAsFile()) << v.statusLabel.getText();
                       EXPECT_TRUE (v.showInFolderButton.isVisible());
                       EXPECT_EQ (v.showInFolderButton.getButtonText(), "Show in folder");
                       EXPECT_EQ (v.lastExport, target);
                       // getX and getRight are relative to the parent, so the comparisons with the
                       // neighbours below mean something only within the same banner.
                       EXPECT_EQ (v.showInFolderButton.getParentComponent(), &c.main->banner);
                       EXPECT_LE (v.statusLabel.getRight(), v.showInFolderButton.getX());
                       EXPECT_LE (v.showInFolderButton.getRight(), v.previewButton.getX());
                       EXPECT_TRUE (inSight (*c.main, v.showInFolderButton));
                   });

    // A new recording hides it again (apart from the pictures, which show the export).
    Content c (2);
    c.showOn (screens[0]);
    auto& v = c.view();
    // Puts the view into its state after an export directly, without running the two jobs again;
    // the file need not exist for the button to show.
    v.lastExport = c.folder.folder.file ("episode_VANTORELL.wav");
    v.showExport (true);
    ASSERT_TRUE (v.showInFolderButton.isVisible());
    EXPECT_LE (v.statusLabel.getRight(), v.showInFolderButton.getX());
    v.load (writeToneGapNoise (c.folder.folder.file ("next.wav"), 2.0, 0.5, 0.2));
    EXPECT_FALSE (v.showInFolderButton.isVisible());
    // The label now ends 16 pixels before the preview button; while the folder button stood
    // between them it had to end earlier.
    EXPECT_EQ (v.statusLabel.getRight(), v.previewButton.getX() - 16) << "the status has its room back";
}
