// The window as a whole at the screen sizes it is made for: primary actions and status always in
// sight, no shortened texts, the page scrolling over the track list, keyboard focus reaching every
// control with an accessible name, and the window's desktop duties (settings location, quitting).
// Each layout case also writes PNG pictures (1x and 1.5x, light and dark) into the build folder.

#include "App.h"
#include "Choices.h"
#include "Dialogs.h"
#include "Platform.h"
#include "SyntheticEpisode.h"
#include "vantorell/TemporaryFiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

using namespace vantorell;
using namespace vantorell::ui;

namespace
{
/** The window content with its own settings file in the given theme. */
struct Content
{
    // The theme is set before the window is built, and the same number is written to the settings
    // file the window reads, so the global and the saved theme agree from the start. The layout
    // cases pass 2 for the light pictures and 3 for the dark ones.
    explicit Content (int theme = 2)
    {
        currentTheme = theme;
        writeViewSettings (folder.folder.file ("window.settings"), theme);
        main = std::make_unique<ScrollableMain> (folder.folder.file ("window.settings"));
    }
    ~Content()
    {
        // The window goes while the theme it was built with still holds; only then is the global
        // put back to 1, the value the next test starts from.
        main.reset();
        currentTheme = 1;
    }

    MainView& view() { return main->view(); }

    // Declared before main, so it is destroyed after it: the settings file and the recordings
    // written here outlive the window that uses them.
    test::PrivateTemporaryDirectory folder;
    std::unique_ptr<ScrollableMain> main;
};

/** The states the layout is checked in. */
enum class State
{
    empty,
    single,
    multi
};

/** The window in one of its states, laid out at a size. */
void prepare (Content& c, bool multi, int width, int height, State state = State::single)
{
    // The state parameter matters only when it is empty, in which case nothing is loaded.
    // Otherwise multi decides, so a call that passes true and leaves state at its default still
    // gets the multi-track window.
    auto& v = c.view();
    if (state == State::empty)
    {
    }
    else if (multi)
    {
        v.startMode (true);
        std::vector<VoiceTrack> tracks;
        for (auto const* name : { "Host - Maren.wav", "Guest - Tobias (remote).wav", "Room microphone.wav" })
        {
            VoiceTrack t;
            // Only the path is set. No audio is written for these three tracks, so their length,
            // rate and overview are filled in by hand and the layout can be checked without
            // decoding anything.
            t.file = c.folder.folder.file (name);
            t.duration = 1800.0;
            t.sampleRate = 48000.0;
            t.channels = 1;
            t.overview.assign (512, 0.3f);
            tracks.push_back (t);
        }
        // The session and the track panel are set one after the other with the same list, because
        // no loading job runs here that would carry the tracks from one to the other.
        v.session.tracks = tracks;
        v.trackPanel.setTracks (v.session.tracks);
        fillAnalysedEpisode (v, "VANTORELL combined original.wav");
        v.session.mixStale = false;
    }
    else
    {
        fillAnalysedEpisode (v);
    }
    // The session was changed directly and not through the controls, so lists and buttons are
    // brought up to date here, before the layout is measured.
    v.refreshLists();
    v.refreshButtons();
    c.main->setSize (width, height);
    // JUCE calls resized by itself only when the size really changes. The explicit call lays the
    // content out again even if the window already had this size.
    c.main->resized();
    pump (30);
}

/** Whether a component is wholly inside the window content's visible area (not only inside a
    parent that may be scrolled away). */
bool inSight (juce::Component& root, juce::Component& c)
{
    // A component counts as showing only when its window is on the desktop, which these layout
    // cases do not do. The second half therefore accepts a visible component that sits somewhere
    // below root.
    if (! c.isShowing() && ! (c.isVisible() && root.isParentOf (&c)))
        return false;
    auto const area = root.getLocalArea (&c, c.getLocalBounds());
    juce::Rectangle<int> visible = root.getLocalBounds();
    // Each parent on the way up clips what can be seen, so the visible area shrinks to the overlap
    // of them all. In a window 720 high, a button from y 700 to 740 fails, because the area ends
    // at 720 and the whole button has to lie within it.
    for (auto* p = c.getParentComponent(); p != nullptr && p != &root; p = p->getParentComponent())
        visible = visible.getIntersection (root.getLocalArea (p, p->getLocalBounds()));
    return visible.contains (area);
}

/** Every text shown by a visible control or label under root that does not fit its space on one
    line at full width (the framework would squeeze or shorten it), as "text (where)". */
juce::StringArray shortenedTexts (juce::Component& root)
{
    juce::StringArray problems;
    auto const check =
        [&problems] (juce::String const& text, juce::Font const& font, float room, juce::Component const& c)
    {
        // Half a pixel of tolerance keeps rounding in the text measurement from being reported.
        // With 100 px of room, a text of 100.4 px passes and one of 100.6 px is listed. Empty
        // texts are skipped.
        if (text.isNotEmpty() && font.getStringWidthFloat (text) > room + 0.5f)
            problems.add (text + " (" + c.getTitle() + ", " + juce::String (juce::roundToInt (room)) +
                          " px)");
    };
    for (auto* c : findAll<juce::Component> (root))
    {
        if (! c->isVisible() || c->getWidth() <= 0)
            continue;
        // The component's own flag stays true when a parent is hidden, so the parents are walked
        // as well. Texts on a hidden panel take no part in the check.
        bool hidden = false;
        for (auto* p = c->getParentComponent(); p != nullptr && p != &root; p = p->getParentComponent())
            hidden = hidden || ! p->isVisible();
        if (hidden)
            continue;
        auto const w = (float) c->getWidth(), h = (float) c->getHeight();
        if (auto* t = dynamic_cast<juce::ToggleButton*> (c))
        {
            // The room is what remains beside the tick box. At a height of 16 the font is 12 and
            // the box takes 13 px, so a toggle 200 px wide has 200 - 13 - 12 = 175 px for its
            // text. These numbers have to follow the way the toggle is drawn.
            float const fontSize = std::min (15.0f, h * 0.75f);
            check (t->getButtonText(), juce::Font (fontSize),
                   w - (float) juce::roundToInt (fontSize * 1.1f) - 12.0f, *c);
        }
        else if (auto* b = dynamic_cast<juce::TextButton*> (c))
        {
            auto const id = b->getComponentID();
            if (id == "transport" || id == "skipback" || id == "skipahead")
                continue; // drawn as symbols
            float const size = id == "compact" ? 11.0f : id == "segment" ? 12.0f : 14.0f;
            // Narrow buttons get a smaller margin. A button 40 px wide leaves 20 px for its text,
            // one 39 px wide leaves 35, and one 100 px wide leaves 80.
            float const inset = b->getWidth() > 39 ? 10.0f : 2.0f;
            check (b->getButtonText(), juce::Font (size, juce::Font::bold), w - 2.0f * inset, *c);
        }
        else if (auto* box = dynamic_cast<juce::ComboBox*> (c))
        {
            // Every entry is measured, not just the selected one, since any of them can end up in
            // the closed box. A box 200 px wide has 150 px of room after the arrow side and the
            // borders are taken off.
            for (int i = 0; i < box->getNumItems(); ++i)
                check (box->getItemText (i), juce::Font (13.0f), w - 40.0f - 2.0f * 5.0f, *c);
        }
        else if (auto* label = dynamic_cast<juce::Label*> (c))
        {
            if (label->getParentComponent() != nullptr &&
                dynamic_cast<juce::ComboBox*> (label->getParentComponent()) != nullptr)
                continue; // checked with its box
            // No null check is needed here, as dynamic_cast turns a null parent into null and the
            // label is then measured like any other.
            if (dynamic_cast<juce::Slider*> (label->getParentComponent()) != nullptr)
                continue; // a slider's value box
            auto const font = label->getFont();
            auto const area = label->getBorderSize().subtractedFrom (label->getLocalBounds());
            // An area 40 px high with a font 15 px high gives 2 lines, so at 300 px wide the text
            // may measure 600 px in total. The lower limit of 1 keeps a label that is flatter than
            // its font from having no room at all.
            int const lines = std::max (1, (int) ((float) area.getHeight() / font.getHeight()));
            // A text of several lines is laid out by words; one line must fit as it is.
            check (label->getText(), font, (float) area.getWidth() * (float) lines, *label);
        }
    }
    return problems;
}

juce::File snapshotFolder()
{
    // The folder is fixed at compile time by a macro, and juce::File expects an absolute path
    // there.
    return juce::File (VANTORELL_WINDOW_SNAPSHOT_DIR);
}

bool writeScaledSnapshot (juce::Component& c, juce::File const& file, float scale)
{
    // The component is drawn again at the given scale rather than enlarged afterwards: 1280 x 720
    // at 1.5 gives a sharp picture of 1920 x 1080.
    auto const image = c.createComponentSnapshot (c.getLocalBounds(), true, scale);
    file.getParentDirectory().createDirectory();
    // A juce::FileOutputStream continues at the end of an existing file. Without the deletion a
    // second run would append its picture behind the old one, and viewers would go on showing the
    // old one.
    file.deleteFile();
    juce::FileOutputStream out (file);
    // A folder that could not be created shows up here too, because the stream then fails to open
    // and the caller's expectation reports it.
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}

struct Size
{
    int width, height;
};
// The smallest size is taken from ScrollableMain itself, so a changed minimum is tested without
// touching this table.
constexpr Size supportedSizes[] = { { 1280, 720 },
                                    { 1920, 1080 },
                                    { ScrollableMain::minimumWidth, ScrollableMain::minimumHeight } };
} // namespace

TEST (WindowLayout, ActionsAndStatusStayInSightAndNoTextIsShortened)
{
    for (int const theme : { 2, 3 })
        for (auto const state : { State::empty, State::single, State::multi })
            for (auto const size : supportedSizes)
            {
                bool const multi = state == State::multi;
                // The name serves both as the trace of a failure and as part of the picture's file
                // name, for instance "single-1280x720-light". It has to differ for each of the 18
                // combinations, or pictures would overwrite each other.
                auto const name = juce::String (state == State::empty ? "empty"
                                                : multi               ? "multi"
                                                                      : "single") +
                                  "-" + juce::String (size.width) + "x" + juce::String (size.height) +
                                  (theme == 3 ? "-dark" : "-light");
                SCOPED_TRACE (name);
                // Every combination gets its own window and settings folder, so no scroll
                // position, session or theme carries over from the one before.
                Content c (theme);
                prepare (c, multi, size.width, size.height, state);
                auto& v = c.view();
                auto& root = *c.main;

                // The page scrolls, the banner does not: at the top and at the bottom of the page the
                // primary actions and the status line are in sight.
                for (int const y : { 0, 100000 })
                {
                    // The viewport limits the position to the page, so 100000 simply means the
                    // bottom. The loop ends there, and the check on the end of the page further
                    // down relies on that.
                    c.main->viewport.setViewPosition (0, y);
                    for (juce::Component* action : std::initializer_list<juce::Component*>{
                             &v.previewButton, &v.exportButton, &v.cancelButton, &v.statusLabel })
                        EXPECT_TRUE (inSight (root, *action)) << action->getTitle() << " at scroll " << y;
                    if (y == 0)
                    {
                        EXPECT_TRUE (writeScaledSnapshot (
                            root, snapshotFolder().getChildFile ("window-" + name + ".png"), 1.0f));
                        // 150 % once per state and theme: the scale is uniform, so one size shows it.
                        if (size.width == 1280)
                        {
                            EXPECT_TRUE (writeScaledSnapshot (
                                root, snapshotFolder().getChildFile ("window-" + name + "-150.png"), 1.5f));
                        }
                    }
                }
                EXPECT_EQ (v.previewButton.getButtonText(),
                           state == State::empty ? "Analyze & Preview" : "Update preview");
                EXPECT_EQ (v.exportButton.getButtonText(), "Export WAV");
                // With the view at the bottom, position plus visible height must equal the page
                // height: a page of 1400 px in a view of 600 px stops at 800. A page shorter than
                // the view would fail here, since its position stays 0.
                EXPECT_EQ (c.main->viewport.getViewPositionY() + c.main->viewport.getViewHeight(),
                           v.getHeight())
                    << "the page scrolls to its end";

                // Scaling the whole window (150 %) scales text and space alike, so a text that fits
                // here fits there.
                auto const shortened = shortenedTexts (root);
                EXPECT_TRUE (shortened.isEmpty()) << shortened.joinIntoString ("\n");

                // The whole page, for looking at every control below the fold.
                if (size.width != ScrollableMain::minimumWidth)
                {
                    // The picture is taken of the page component, not of the viewport around it,
                    // so the parts that are scrolled away are drawn as well.
                    EXPECT_TRUE (writeScaledSnapshot (
                        v, snapshotFolder().getChildFile ("page-" + name + ".png"), 1.0f));
                }
            }
}

TEST (WindowLayout, PauseReviewIsAListWithOneClickListeningAndRestoring)
{
    // 144.83 s is 2 minutes and 24.83 s, shown with one decimal.
    EXPECT_EQ (PauseList::clockText (144.83), "02:24.8");
    // Rows count from 0 and the text counts from 1, so row 1 reads "pause 2". The length is the
    // end minus the start, 146.2 - 144.8 = 1.4 s.
    EXPECT_EQ (PauseList::describe (1, Cut{ 144.8, 146.2, true }), "pause 2 at 02:24.8, 1.4 s, cut");
    // Minutes run on past the hour instead of turning into hours: 3725 s is 62 x 60 + 5, hence
    // 62:05.0.
    EXPECT_EQ (PauseList::describe (0, Cut{ 3725.0, 3726.0, false }), "pause 1 at 62:05.0, 1.0 s, kept");

    // Synthetic rows, as the analysed episode has them.
    {
        Content c;
        prepare (c, false, 1280, 720);
        auto& v = c.view();
        auto& list = v.pauseList;
        ASSERT_EQ (list.getNumRows(), (int) v.session.plan.cuts.size());
        ASSERT_GE (list.getNumRows(), 3);
        for (int row = 0; row < list.getNumRows(); ++row)
        {
            auto const& cut = v.session.plan.cuts[(size_t) row];
            // A ListBox has components only for the rows in its visible part and returns null for
            // the others, so this loop also needs the list to be tall enough to show every row.
            auto* component = list.list.getComponentForRowNumber (row);
            ASSERT_NE (component, nullptr) << row;
            auto buttons = findAll<juce::TextButton> (*component);
            ASSERT_EQ (buttons.size(), 2);
            EXPECT_EQ (buttons[0]->getButtonText(), "Listen");
            EXPECT_EQ (buttons[1]->getButtonText(), cut.active ? "Restore" : "Cut again");
            EXPECT_EQ (list.list.getModel()->getNameForRow (row), PauseList::describe (row, cut));
            EXPECT_TRUE (
                buttons[0]->getTitle().startsWith ("Listen to pause " + juce::String (row + 1) + " at "));
        }
    }

    // A real recording: one click on a row hears the pause, one click restores it.
    ViewFixture f;
    auto& v = *f.view;
    v.load (writeToneGapNoise (f.temporary.folder.file ("pauses.wav"), 14.0, 5.0, 3.5));
    // The synchronous notification runs the listeners before the next line, so both pause settings
    // are in force when the preview is started.
    v.shortenPausesToggle.setToggleState (true, juce::sendNotificationSync);
    v.minimumPauseSlider.setValue (2.0, juce::sendNotificationSync);
    click (v.previewButton);
    ASSERT_TRUE (f.waitForJob());
    ASSERT_EQ (v.pauseList.getNumRows(), 1);
    auto* row = v.pauseList.list.getComponentForRowNumber (0);
    ASSERT_NE (row, nullptr);
    auto buttons = findAll<juce::TextButton> (*row);
    ASSERT_EQ (buttons.size(), 2);
    EXPECT_TRUE (buttons[0]->isEnabled());
    click (*buttons[0]);
    EXPECT_EQ (f.status(), "Reviewing shortened pause with context")
        << "a cut pause is heard as the preview has it";
    click (*buttons[1]);
    EXPECT_FALSE (v.session.plan.cuts[0].active);
    EXPECT_EQ (v.restorePauseButton.getButtonText(), "Use cut");
    // The row and its buttons are fetched again, because the list may have rebuilt or reused its
    // components after the click. The earlier pointers should not be relied on.
    row = v.pauseList.list.getComponentForRowNumber (0);
    ASSERT_NE (row, nullptr);
    buttons = findAll<juce::TextButton> (*row);
    EXPECT_EQ (buttons[1]->getButtonText(), "Cut again");
    click (*buttons[0]);
    EXPECT_EQ (f.status(), "Reviewing full original pause with context")
        << "a kept pause is heard as recorded";
}

TEST (WindowLayout, MouseWheelOverTheTrackListScrollsThePage)
{
    Content c;
    prepare (c, true, 1280, 720);
    auto& v = c.view();
    ASSERT_GT (v.trackPanel.getNumRows(), 1);
    c.main->viewport.setViewPosition (0, 0);
    auto* row = v.trackPanel.getRow (0);
    ASSERT_NE (row, nullptr);
    juce::MouseWheelDetails wheel{};
    // A negative deltaY turns the wheel towards the end of the page.
    wheel.deltaY = -0.5f;
    auto const* source = juce::Desktop::getInstance().getMouseSource (0);
    ASSERT_NE (source, nullptr);
    juce::MouseEvent const e (*source, { 20.0f, 20.0f }, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, row, row,
                              juce::Time::getCurrentTime(), { 20.0f, 20.0f }, juce::Time::getCurrentTime(), 0,
                              false);
    // The event is handed straight to the row, the innermost component, so the page moves only if
    // the row and everything between it and the page's viewport pass the wheel on.
    row->mouseWheelMove (e, wheel);
    EXPECT_GT (c.main->viewport.getViewPositionY(), 0) << "the page moved";
}

TEST (WindowLayout, EveryControlIsReachedByTheKeyboardAndHasAnAccessibleName)
{
    for (bool const multi : { false, true })
    {
        SCOPED_TRACE (multi ? "multi-track" : "single file");
        // A real session after its preview, so that the controls that depend on it are usable.
        Content c;
        c.main->setSize (1280, 720);
        auto& v = c.view();
        // Being idle is not enough: a finished job leaves its result, tracks or status pending
        // until the window takes them over. The lock is held for the whole test, so the values are
        // read as one consistent set.
        auto const settled = [&v]
        {
            std::lock_guard<std::mutex> lock (v.jobLock);
            return ! v.busy && ! v.pendingResult && ! v.pendingTracks && v.pendingStatus.isEmpty();
        };
        auto const host = writeToneGapNoise (c.folder.folder.file ("host.wav"), 14.0, 5.0, 3.5);
        if (multi)
        {
            auto const guest = writeToneGapNoise (c.folder.folder.file ("guest.wav"), 12.0, 4.0, 3.0);
            v.startMode (true);
            v.addTracks ({ host.getFullPathName(), guest.getFullPathName() });
            pump (100);
            ASSERT_TRUE (waitFor (settled, 60000));
        }
        else
        {
            v.load (host);
        }
        v.shortenPausesToggle.setToggleState (true, juce::sendNotificationSync);
        v.minimumPauseSlider.setValue (2.0, juce::sendNotificationSync);
        v.beginPreview();
        pump (100);
        ASSERT_TRUE (waitFor (settled, 60000));
        pump (100);
        ASSERT_TRUE (v.session.previewReady) << v.statusLabel.getText();

        // Accessibility handlers exist only for components in a window on the desktop.
        c.main->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        c.main->setVisible (true);
        pump (30);
        auto traverser = c.main->createKeyboardFocusTraverser();
        auto const order = traverser->getAllComponents (c.main.get());
        // A component that is not in the traversal order gets order.size() as its position, which
        // is why "reached by the keyboard" is checked as being smaller than that size.
        auto const position = [&order] (juce::Component* x)
        { return (int) (std::find (order.begin(), order.end(), x) - order.begin()); };

        int controls = 0;
        for (auto* comp : findAll<juce::Component> (*c.main))
        {
            bool const interactive = dynamic_cast<juce::Button*> (comp) != nullptr ||
                                     dynamic_cast<juce::ComboBox*> (comp) != nullptr ||
                                     dynamic_cast<juce::Slider*> (comp) != nullptr ||
                                     dynamic_cast<juce::ListBox*> (comp) != nullptr;
            bool enabledAndVisible = comp->isEnabled() && comp->isVisible();
            for (auto* p = comp->getParentComponent(); p != nullptr && p != c.main.get();
                 p = p->getParentComponent())
                enabledAndVisible = enabledAndVisible && p->isVisible() && p->isEnabled();
            // Parts of a control (a slider's own buttons, a scroll bar's buttons) belong to it.
            auto* parent = comp->getParentComponent();
            bool const part = dynamic_cast<juce::Slider*> (parent) != nullptr ||
                              dynamic_cast<juce::ScrollBar*> (parent) != nullptr ||
                              dynamic_cast<juce::ComboBox*> (parent) != nullptr;
            if (! interactive || ! enabledAndVisible || part)
                continue;
            // The count guards the loop itself. If the search found too few controls, the checks
            // above would pass without having looked at much.
            ++controls;
            auto* handler = comp->getAccessibilityHandler();
            ASSERT_NE (handler, nullptr) << typeid (*comp).name();
            EXPECT_TRUE (handler->getTitle().trim().isNotEmpty())
                << "unnamed " << typeid (*comp).name() << " at " << comp->getScreenBounds().toString();
            EXPECT_LT (position (comp), (int) order.size())
                << handler->getTitle() << " is not reached by the keyboard";
        }
        EXPECT_GT (controls, multi ? 45 : 35);

        // The page reads column by column: the recording, its listening controls and the pauses
        // before the settings column, and the primary actions in the banner come first.
        std::vector<juce::Component*> const expected{ &v.previewButton,  &v.exportButton,   &v.helperButton,
                                                      &v.sessionTypeBox, &v.fitButton,      &v.playButton,
                                                      &v.seekSlider,     &v.pausePresetBox, &v.pauseList.list,
                                                      &v.targetBox,      &v.strengthSlider, &v.formatBox };
        // Comparing neighbours is enough to fix the whole sequence. Other controls may stand
        // between two entries; only the relative order of the listed ones is held.
        for (size_t i = 1; i < expected.size(); ++i)
            EXPECT_LT (position (expected[i - 1]), position (expected[i])) << "control " << i;
    }
}

TEST (WindowDesktop, SettingsLiveInTheXdgFolderAndTheOldFileIsReadOnce)
{
    test::PrivateTemporaryDirectory folder;
    auto const config = folder.folder.file ("config");
    // The environment belongs to the whole process, so the old value is kept and put back as soon
    // as both paths are worked out. An empty value is treated like an unset one.
    auto const previous = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    ::setenv ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);
    auto const current = MainView::defaultSettingsFile();
    ::setenv ("XDG_CONFIG_HOME", "relative/ignored", 1);
    // The XDG rules allow only absolute paths in this variable. A relative one is ignored and the
    // default below the home folder is used.
    auto const fallback = MainView::defaultSettingsFile();
    if (previous.isNotEmpty())
        ::setenv ("XDG_CONFIG_HOME", previous.toRawUTF8(), 1);
    else
        ::unsetenv ("XDG_CONFIG_HOME");
#if JUCE_LINUX
    EXPECT_EQ (current, config.getChildFile ("vantorell/vantorell.settings"));
    EXPECT_EQ (fallback, juce::File ("~/.config/vantorell/vantorell.settings"));
#endif

    // The old file is copied once; later changes to it are not read again.
    auto const legacy = folder.folder.file ("Dunmerrick/VANTORELL.settings");
    writeSettingsFile (legacy,
                       []
                       {
                           juce::StringPairArray v;
                           v.set ("theme", "3");
                           return v;
                       }());
    // True means that the old file was taken over. The target did not exist until now, and the
    // block below reads it through a settings object of its own that is closed again before the
    // second attempt.
    EXPECT_TRUE (MainView::adoptLegacySettings (current, legacy));
    {
        juce::PropertiesFile adopted (current, MainView::settingsFileOptions());
        EXPECT_EQ (adopted.getIntValue ("theme"), 3);
    }
    EXPECT_FALSE (MainView::adoptLegacySettings (current, legacy));
    EXPECT_TRUE (legacy.existsAsFile()) << "the old file is left alone";
    // With no old file to copy there is nothing to adopt, and the answer is false as well.
    EXPECT_FALSE (MainView::adoptLegacySettings (folder.folder.file ("none/x.settings"),
                                                 folder.folder.file ("missing.settings")));
}

TEST (WindowDesktop, PlaybackWithoutADeviceSaysWhyNothingIsHeard)
{
    Content c;
    c.main->setSize (1280, 720);
    auto& v = c.view();
    auto const wav = test::writeWav (c.folder.folder.file ("short.wav"), 48000.0, 1, 48000,
                                     test::sine (300.0, -20.0, 48000.0));
    v.load (wav);
    // The reason is set by hand after loading, so the message can be tested whether or not the
    // machine has a sound device. The expected text is this reason with a full stop added.
    v.audioError = "no audio output device was found";
    click (v.playButton);
    EXPECT_TRUE (
        v.statusLabel.getText().startsWith ("Nothing can be heard: no audio output device was found."))
        << v.statusLabel.getText();
    click (v.playButton); // pause again
}

TEST (WindowDesktop, ChangingOnlyTheExportFormatKeepsASavedPreset)
{
    ViewFixture f;
    auto& v = *f.view;
    auto preset = v.snapshotPreset();
    preset.id = "show";
    preset.name = "My show";
    ASSERT_TRUE (v.savePresetList ({ preset }));
    v.applyUserPreset (v.presets[0]);
    // Ids of saved presets start at firstUserPresetId, so the only preset in the list has exactly
    // that id.
    ASSERT_EQ (v.presetBox.getSelectedId(), choices::firstUserPresetId);
    for (auto const& format : exportFormats)
    {
        v.formatBox.setSelectedId (choices::formatId (format), juce::sendNotificationSync);
        EXPECT_EQ (v.presetBox.getSelectedId(), choices::firstUserPresetId) << choices::formatText (format);
    }
    // The value has to differ from the strength stored in the preset, since a slider set to the
    // value it already has sends no change and the box would stay on the preset.
    v.strengthSlider.setValue (0.11, juce::sendNotificationSync);
    EXPECT_EQ (v.presetBox.getSelectedId(), choices::customPresetId)
        << "a processing change still makes it Custom";
}

TEST (WindowDesktop, TheExportDialogStartsInTheLastFolderUsed)
{
    ViewFixture f;
    auto& v = *f.view;
    // The recording gets a folder of its own, so a suggestion next to it can be told apart from
    // one in the deliveries folder.
    ASSERT_TRUE (f.temporary.folder.file ("in").createDirectory().wasOk());
    auto const wav = writeToneGapNoise (f.temporary.folder.file ("in/episode.wav"), 2.0, 0.5, 0.2);
    v.load (wav);
    EXPECT_EQ (v.sessionFileForSuggestion(), wav.getSiblingFile ("episode_VANTORELL.wav"))
        << "first time: next to the recording";

    auto const deliveries = f.temporary.folder.file ("deliveries");
    ASSERT_TRUE (deliveries.createDirectory().wasOk());
    v.settingsFile->setValue ("lastExportFolder",
                              deliveries.getFullPathName()); // as a chosen export stores it
    EXPECT_EQ (v.sessionFileForSuggestion(), deliveries.getChildFile ("episode_VANTORELL.wav"));

    // The stored setting still names the deleted folder. The suggestion has to check that the
    // folder exists each time it is asked, and fall back to the recording's own folder.
    ASSERT_TRUE (deliveries.deleteRecursively());
    EXPECT_EQ (v.sessionFileForSuggestion(), wav.getSiblingFile ("episode_VANTORELL.wav"))
        << "a folder that is gone is not suggested";
}

TEST (WindowDesktop, ControlQQuitsAndATerminationSignalIsNoted)
{
    Content c;
    // The command modifier is Ctrl on Linux and Windows. True tells JUCE that the key was used;
    // the plain q below must return false so that it stays free for other handlers.
    EXPECT_TRUE (c.main->keyPressed (juce::KeyPress ('q', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_FALSE (c.main->keyPressed (juce::KeyPress ('q', {}, 'q')));

    // This needs a process in which no termination signal has been noted yet.
    EXPECT_FALSE (terminationRequested());
    watchTerminationSignals();
    // The handler must be installed by now, because the default action of SIGTERM would end the
    // test program. std::raise returns only after the handler has run, so the flag can be read at
    // once.
    std::raise (SIGTERM);
    EXPECT_TRUE (terminationRequested());
    // Both signals get their default action back, so the rest of the test run can be stopped in
    // the usual way.
    std::signal (SIGTERM, SIG_DFL);
    std::signal (SIGINT, SIG_DFL);
}

TEST (WindowDesktop, PreviewFilesGoWithTheWindow)
{
    juce::File preview;
    {
        ViewFixture f;
        auto const wav = writeToneGapNoise (f.temporary.folder.file ("episode.wav"), 6.0, 2.0, 2.5);
        f.view->load (wav);
        click (f.view->previewButton);
        ASSERT_TRUE (f.waitForJob());
        preview = f.view->session.previewFile;
        ASSERT_TRUE (preview.existsAsFile());
        // The view is closed while the fixture and its temporary folder still exist, so the file
        // can only be gone because the window removed it.
        f.view.reset();
        EXPECT_FALSE (preview.existsAsFile()) << "closing the window removes its preview";
    }
}

TEST (WindowDesktop, TheStartHelperOffersOneChoiceAsRadioButtons)
{
    PresetHelperView helper (false, {}, {});
    juce::Array<juce::ToggleButton*> choices;
    // Toggles without a radio group are independent options and are left out; the four that remain
    // are the choices that exclude each other.
    for (auto* toggle : findAll<juce::ToggleButton> (helper))
        if (toggle->getRadioGroupId() != 0)
            choices.add (toggle);
    ASSERT_EQ (choices.size(), 4);
    EXPECT_TRUE (choices[0]->getToggleState());
    click (*choices[2]);
    int ticked = 0;
    // Counting the ticks shows that the click also cleared the first choice, which checking the
    // clicked one alone would not.
    for (auto* choice : choices)
        ticked += choice->getToggleState() ? 1 : 0;
    EXPECT_EQ (ticked, 1);
    EXPECT_TRUE (choices[2]->getToggleState());

    // Drawn as radio marks (round), to be looked at.
    for (int const theme : { 2, 3 })
    {
        // There is no Content here to look after the global theme, so it is set for each picture
        // and put back to 1 after the loop.
        currentTheme = theme;
        helper.repaint();
        EXPECT_TRUE (writeScaledSnapshot (
            helper, snapshotFolder().getChildFile (theme == 3 ? "helper-dark.png" : "helper-light.png"),
            1.0f));
    }
    currentTheme = 1;
}

TEST (WindowDesktop, TheWindowComesBackWhereItWasClosed)
{
    test::PrivateTemporaryDirectory folder;
    auto const previous = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    ::setenv ("XDG_CONFIG_HOME", folder.folder.dir.getFullPathName().toRawUTF8(), 1);
    // The default path depends on the variable set just before, so this must come after it;
    // otherwise the user's own settings file would be written.
    writeSettingsFile (MainView::defaultSettingsFile());
    juce::Rectangle<int> closedAt;
    {
        App::Window window;
        window.setBounds (40, 30, 1300, 760);
        pump (50);
        // The bounds are read back after the events have been handled rather than taken from the
        // call above, since the window manager may have adjusted them.
        closedAt = window.getBounds();
        window.saveWindowState();
    }
    {
        // The first window is gone by now, so this one can know the size only from the settings
        // file. Width and height are compared, not the position.
        App::Window window;
        pump (50);
        EXPECT_EQ (window.getBounds().getWidth(), closedAt.getWidth());
        EXPECT_EQ (window.getBounds().getHeight(), closedAt.getHeight());
        EXPECT_GE (window.getWidth(), ScrollableMain::minimumWidth);
    }
    if (previous.isNotEmpty())
        ::setenv ("XDG_CONFIG_HOME", previous.toRawUTF8(), 1);
    else
        ::unsetenv ("XDG_CONFIG_HOME");
}
