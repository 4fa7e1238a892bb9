/*
 * Opens the program's dialogs as real modal windows, drives them with clicks, keys and text, and
 * checks how they end and what their callbacks receive. In the Dialogs fixture, open() launches a
 * window, waits until it is in front and attaches an outcome recorder; the test then acts, and
 * closed() waits until the window has been deleted. The DialogViews tests build the content views
 * without a window and examine their snapshots, labels and layout. Colours depend on the global
 * currentTheme, so a test sets it before it builds a view or a Palette. The remaining checks
 * compare library version strings with the libraries' own macros and with the About text.
 */
#include "Dialogs.h"
#include "UiHarness.h"
#include "vantorell/LibraryVersions.h"

#include <ebur128.h>
#include <rubberband/RubberBandStretcher.h>
#include <taglib/taglib.h>

#include <gtest/gtest.h>

#include <memory>

using namespace vantorell;
using namespace vantorell::ui;

namespace
{
// Sets the global theme for one scope. The destructor always puts back 1, not the theme that was
// active before, so scopes must not be nested: leaving an inner one would also end the outer one's
// theme.
struct ThemeScope
{
    explicit ThemeScope (int theme) { currentTheme = theme; }
    ~ThemeScope() { currentTheme = 1; }
};

// How a dialog ended, seen from a modal callback attached after it was launched.
struct Outcome
{
    // Starts at -1 because the tests expect 0 or 1, so an outcome that was never filled in cannot
    // pass for a dismissal.
    int result = -1;
    // Counts the endings, so a dialog that reports its end twice is noticed.
    int calls = 0;
};

// Attaches a second modal callback beside whatever the dialog installed itself. The window must
// already be modal, since the manager attaches callbacks only to components on its modal stack.
// The lambda holds its own shared_ptr, so the record stays valid for as long as either the
// callback or the test needs it.
std::shared_ptr<Outcome> watch (juce::DialogWindow* window)
{
    auto outcome = std::make_shared<Outcome>();
    auto record = [outcome] (int result)
    {
        outcome->result = result;
        ++outcome->calls;
    };
    juce::ModalComponentManager::getInstance()->attachCallback (window,
                                                                juce::ModalCallbackFunction::create (record));
    return outcome;
}

// What the callbacks of the dialogs under test received.
struct Calls
{
    int confirmed = 0;
    juce::StringArray submitted;
    // What the submit callback returns to the name dialog. Empty accepts the text and lets the
    // dialog close; anything else refuses it and is shown as the message.
    juce::String submitAnswer;
    // Choice number and pause shortening, in the order the helper's apply callback passes them.
    juce::Array<std::pair<int, bool>> applied;
    juce::Array<bool> startupChanges;
};

// The Calls parameter goes unused here and in openAbout; it is there so that every opener fits the
// one Opener signature and can sit in a table.
juce::DialogWindow* openHelp (Calls&)
{
    return showHelp();
}
juce::DialogWindow* openAbout (Calls&)
{
    return showAbout();
}

// The action captures calls by reference, so the dialog must be gone before the Calls object is
// destroyed. In the fixture, TearDown sees to that.
juce::DialogWindow* openConfirm (Calls& calls)
{
    return confirmSession (
        "Start a new session?",
        "Clear recordings, preview, timing changes and pause decisions? Current processing "
        "settings are kept.",
        "Start new session", nullptr, [&calls] { ++calls.confirmed; });
}

juce::DialogWindow* openName (Calls& calls)
{
    return showPresetName (nullptr, "Save your preset", {},
                           "Keep processing, pause, loudness-target and export settings.\n"
                           "File-specific pause restorations are excluded.",
                           "Preset name", "Save",
                           [&calls] (juce::String const& text)
                           {
                               // Recorded before the answer is given, so a refused text is listed
                               // in submitted as well as an accepted one.
                               calls.submitted.add (text);
                               return calls.submitAnswer;
                           });
}

juce::DialogWindow* openHelper (Calls& calls)
{
    return showPresetHelper (
        nullptr, true,
        [&calls] (int choice, bool shorten) {
            calls.applied.add ({ choice, shorten });
        },
        [&calls] (bool show) { calls.startupChanges.add (show); });
}

using Opener = juce::DialogWindow* (*) (Calls&);

// A key goes to the focused component inside the dialog or, when nothing there has the focus,
// to the window itself, as the window's peer would deliver it.
void pressEscapeIn (juce::DialogWindow& dialog)
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    auto* target =
        focused != nullptr && (focused == &dialog || dialog.isParentOf (focused)) ? focused : &dialog;
    pressKey (*target, juce::KeyPress (juce::KeyPress::escapeKey));
}

// Requires exactly one editor below root. The count is checked with EXPECT because gtest's ASSERT
// macros need a function that returns void; the first editor is dereferenced whatever the count
// was.
juce::TextEditor& editorIn (juce::Component& root)
{
    auto editors = findAll<juce::TextEditor> (root);
    EXPECT_EQ (editors.size(), 1);
    return *editors.getFirst();
}

// For buttons that must exist, since the result is dereferenced. Tests that allow for a missing
// button call findButton and look at the pointer.
juce::Button& buttonIn (juce::Component& root, juce::String const& text)
{
    auto* b = findButton (root, text);
    EXPECT_NE (b, nullptr) << text;
    return *b;
}

// Compares the channels one by one and ignores alpha. With the default tolerance a red of 100
// matches 103 but not 104, which leaves room for rounding when colours are blended.
bool near (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance &&
           std::abs (a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

// Gives each test its own Calls and follows one open dialog at a time. A second call to open()
// replaces both outcome and current, so a test finishes with one dialog before it opens the next.
class Dialogs : public testing::Test
{
protected:
    // Opens a dialog and waits until it is the front one.
    juce::DialogWindow& open (Opener opener)
    {
        // The SafePointer turns null when the window is deleted, which keeps the wait below from
        // touching a window that has already gone and later lets closed() notice the end.
        juce::Component::SafePointer<juce::DialogWindow> window (opener (calls));
        EXPECT_TRUE (waitFor ([&] { return window != nullptr && frontDialog() == window.getComponent(); }));
        outcome = watch (window);
        current = window;
        return *window;
    }

    // Waits for the window to be deleted, not merely hidden, and returns false if that does not
    // happen in time. Tests call it before they read outcome or calls, so that anything reported
    // while the dialog goes away is included.
    bool closed()
    {
        return waitFor ([this] { return current == nullptr; });
    }

    // Also runs after a failed ASSERT has left a dialog open. Each round dismisses the front
    // dialog and pumps messages so that its deletion can take place; the limit of ten keeps a
    // dialog that refuses to close from hanging the run.
    void TearDown() override
    {
        for (int i = 0; i < 10 && frontDialog() != nullptr; ++i)
        {
            frontDialog()->exitModalState (0);
            pump (50);
        }
    }

    // New for each test but not for each pass of a loop inside one, which is why looping tests
    // reset the part they are about to check.
    Calls calls;
    std::shared_ptr<Outcome> outcome;
    juce::Component::SafePointer<juce::DialogWindow> current;
};
} // namespace

TEST_F (Dialogs, OpenAtTheirSizesWithTitlesAndSharedWindowLook)
{
    struct Case
    {
        Opener open;
        char const* title;
        // The size of the content component, without the native title bar.
        int width, height;
    };
    Case const cases[] = {
        { openHelp, "VANTORELL Help", 680, 620 },
        { openConfirm, "VANTORELL / Session", 540, 260 },
        { openName, "Save your preset", 480, 284 },
        { openAbout, "About VANTORELL", 480, 334 },
        { openHelper, "VANTORELL / Preset helper", 620, 618 },
    };
    ThemeScope light (2);
    juce::LookAndFeel* windowLook = nullptr;
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.title);
        auto& dialog = open (c.open);
        auto* content = dialog.getContentComponent();
        ASSERT_NE (content, nullptr);
        EXPECT_EQ (content->getWidth(), c.width);
        EXPECT_EQ (content->getHeight(), c.height);
        EXPECT_EQ (dialog.getName(), c.title);
        EXPECT_TRUE (dialog.isUsingNativeTitleBar());
        EXPECT_FALSE (dialog.isResizable());
        EXPECT_EQ (dialog.getBackgroundColour(), Palette().background);

        // Every window shares one look; each content view has a look of its own.
        EXPECT_NE (dynamic_cast<VantorellLook*> (&dialog.getLookAndFeel()), nullptr);
        // The first dialog has nothing to be compared with; each later one must use the very same
        // look object as the one before it.
        if (windowLook != nullptr)
        {
            EXPECT_EQ (&dialog.getLookAndFeel(), windowLook);
        }
        windowLook = &dialog.getLookAndFeel();
        EXPECT_NE (&content->getLookAndFeel(), windowLook);

        dialog.exitModalState (0);
        EXPECT_TRUE (closed());
    }
}

TEST_F (Dialogs, TaskDialogsAreCentredOnTheMainWindow)
{
    juce::Component mainWindow, inner;
    // With these bounds the window's centre lies at (640, 470), while that of inner lies at (140 +
    // 650, 90 + 550) = (790, 640). A dialog centred on the component it was given, instead of on
    // that component's window, would miss by 150 and 170 pixels.
    mainWindow.setBounds (140, 90, 1000, 760);
    mainWindow.addAndMakeVisible (inner);
    inner.setBounds (600, 500, 100, 100);
    mainWindow.addToDesktop (0);
    mainWindow.setVisible (true);
    pump (50);

    Calls unused;
    using Centred = juce::DialogWindow* (*) (juce::Component*, Calls&);
    // These openers take a parent, which Opener has no room for, so the test launches and closes
    // its windows itself instead of using open().
    Centred const openers[] = {
        [] (juce::Component* parent, Calls&) { return confirmSession ("t", "m", "Confirm", parent, {}); },
        [] (juce::Component* parent, Calls&)
        { return showPresetName (parent, "Custom loudness target", "-16", "s", "Target LUFS", "Apply", {}); },
        [] (juce::Component* parent, Calls&) { return showPresetHelper (parent, false, {}, {}); },
    };
    for (auto const opener : openers)
    {
        juce::Component::SafePointer<juce::DialogWindow> window (opener (&inner, unused));
        ASSERT_TRUE (waitFor ([&] { return window != nullptr && window->isShowing(); }));
        auto const centre = window->getScreenBounds().getCentre();
        // Read back from the window, not computed from the bounds requested above, because the
        // desktop may place a window elsewhere.
        auto const expected = mainWindow.getScreenBounds().getCentre();
        // Halving an odd size rounds to a whole pixel, hence the small tolerance.
        EXPECT_LE (std::abs (centre.x - expected.x), 2) << window->getName();
        EXPECT_LE (std::abs (centre.y - expected.y), 2) << window->getName();
        window->exitModalState (0);
        EXPECT_TRUE (waitFor ([&] { return window == nullptr; }));
    }
    mainWindow.removeFromDesktop();
}

TEST_F (Dialogs, EscapeDismissesEveryDialogWithoutReportingAChoice)
{
    Opener const openers[] = { openHelp, openConfirm, openName, openAbout, openHelper };
    for (auto const opener : openers)
    {
        auto& dialog = open (opener);
        SCOPED_TRACE (dialog.getName());
        if (auto* startup = findButton (dialog, "Show this on startup"))
            click (*startup);
        // The name dialog gets some text first, so that Escape has something to discard, and the
        // key goes to the editor itself: an editor that kept Escape for its own use would leave
        // the dialog open.
        if (opener == openName)
        {
            typeText (editorIn (dialog), "Morning show");
            pressKey (editorIn (dialog), juce::KeyPress (juce::KeyPress::escapeKey));
        }
        else
        {
            pressEscapeIn (dialog);
        }
        ASSERT_TRUE (closed());
        // 0 is the dismissed result, and a single callback shows that the dialog ended once.
        EXPECT_EQ (outcome->result, 0);
        EXPECT_EQ (outcome->calls, 1);
    }
    EXPECT_EQ (calls.confirmed, 0);
    EXPECT_TRUE (calls.submitted.isEmpty());
    EXPECT_TRUE (calls.applied.isEmpty());
    // The startup preference was reported when it was clicked, before Escape.
    ASSERT_EQ (calls.startupChanges.size(), 1);
    // The box starts ticked, so one click reports false.
    EXPECT_FALSE (calls.startupChanges[0]);
}

TEST_F (Dialogs, ConfirmationRunsTheActionOnlyWhenConfirmed)
{
    struct Case
    {
        char const* button;
        int result;
        int confirmations;
    };
    for (auto const& c : { Case{ "Keep session", 0, 0 }, Case{ "Start new session", 1, 1 } })
    {
        SCOPED_TRACE (c.button);
        // Both passes use the same Calls, so a count from one must not carry over into the next.
        calls.confirmed = 0;
        auto& dialog = open (openConfirm);
        click (buttonIn (dialog, c.button));
        ASSERT_TRUE (closed());
        // Only the confirming button ends the dialog with 1; keeping the session gives 0, the same
        // as Escape.
        EXPECT_EQ (outcome->result, c.result);
        EXPECT_EQ (calls.confirmed, c.confirmations);
    }
}

TEST_F (Dialogs, TextEntrySubmitsTrimmedTextAndClosesWhenAccepted)
{
    struct Case
    {
        char const* typed;
        bool byReturnKey;
        char const* expected;
    };
    // The two cases cover both ways to submit, the button and the Return key, and blanks on both
    // sides: a tab before and two spaces after News must leave just the four letters.
    for (auto const& c :
         { Case{ " Morning show ", false, "Morning show" }, Case{ "\tNews  ", true, "News" } })
    {
        SCOPED_TRACE (c.typed);
        calls.submitted.clear();
        auto& dialog = open (openName);
        auto& editor = editorIn (dialog);
        // Inserted directly, so the tab in the second case arrives as text and not as a key press.
        editor.insertTextAtCaret (c.typed);
        if (c.byReturnKey)
            pressKey (editor, juce::KeyPress (juce::KeyPress::returnKey));
        else
            click (buttonIn (dialog, "Save"));
        ASSERT_TRUE (closed());
        // Saving ends with 0 just as Escape does, so the result cannot tell them apart; only the
        // submit callback shows that a text was accepted.
        EXPECT_EQ (outcome->result, 0);
        EXPECT_EQ (calls.submitted, juce::StringArray (c.expected));
    }
}

TEST_F (Dialogs, RejectedTextKeepsTheEntryOpenWithTheMessage)
{
    // A non-empty answer makes the dialog treat the text as refused.
    calls.submitAnswer = "A preset with this name already exists.";
    auto& dialog = open (openName);
    typeText (editorIn (dialog), "Morning show");
    pressKey (editorIn (dialog), juce::KeyPress (juce::KeyPress::returnKey));
    // Gives a dialog that closes by mistake the time to disappear; without the pause, the check on
    // current could pass too early.
    pump (200);
    ASSERT_NE (current, nullptr);
    EXPECT_EQ (calls.submitted, juce::StringArray ("Morning show"));
    EXPECT_NE (findLabel (dialog, calls.submitAnswer), nullptr);
    EXPECT_EQ (outcome->calls, 0);

    // Accepted the second time: the dialog closes.
    calls.submitAnswer = {};
    click (buttonIn (dialog, "Save"));
    ASSERT_TRUE (closed());
    // One entry from the refused attempt and one from the accepted attempt.
    EXPECT_EQ (calls.submitted.size(), 2);
}

TEST_F (Dialogs, TextEntryTakesAtMost64Characters)
{
    auto& dialog = open (openName);
    auto& editor = editorIn (dialog);
    // Seven times ten letters makes 70 characters, six more than the editor takes.
    auto const seventy = juce::String::repeatedString ("abcdefghij", 7);

    typeText (editor, seventy);
    EXPECT_EQ (editor.getText(), seventy.substring (0, 64));

    // Pasting goes through the same insertion and is cut at the limit.
    editor.setText ("Weekly round-up, episode ", false);
    editor.moveCaretToEnd();
    // The 25 characters already there leave room for 39 of the 70, so the start of the pasted text
    // survives and its tail is dropped.
    editor.insertTextAtCaret (seventy);
    EXPECT_EQ (editor.getTotalNumChars(), 64);
    EXPECT_TRUE (editor.getText().startsWith ("Weekly round-up, episode abc"));
}

TEST_F (Dialogs, TextEntryShowsThePlaceholderAndButtonOfItsUse)
{
    ThemeScope dark (3);
    auto& dialog = open (
        [] (Calls&)
        { return showPresetName (nullptr, "Custom loudness target", {}, "s", "Target LUFS", "Apply", {}); });
    auto& editor = editorIn (dialog);
    EXPECT_EQ (editor.getTextToShowWhenEmpty(), "Target LUFS");
    EXPECT_EQ (editor.getTitle(), "Target LUFS");
    // The button carries the text passed in, in place of the Save used for presets.
    EXPECT_EQ (findButton (dialog, "Save"), nullptr);
    EXPECT_EQ (buttonIn (dialog, "Apply").getComponentID(), "primary");
    EXPECT_EQ (editor.findColour (juce::TextEditor::backgroundColourId), Palette().background);
    EXPECT_EQ (editor.findColour (juce::TextEditor::textColourId), Palette().text);
}

TEST_F (Dialogs, PresetHelperReportsTheChosenStartingPoint)
{
    struct Case
    {
        juce::StringArray clicks;
        bool shorten;
        int expected;
    };
    // Choices are reported from 1 to 4 in the order they are listed. The fifth case shows that a
    // later click replaces the earlier choice (4, then 1, gives 1), and the last that clicking the
    // selected choice again leaves it selected instead of clearing it.
    Case const cases[] = {
        { {}, false, 1 },
        { { "Let me choose" }, false, 4 },
        { { "Balance a voice recording" }, true, 2 },
        { { "Separate participant recordings" }, true, 3 },
        { { "Let me choose", "Polish a finished podcast" }, false, 1 },
        { { "Let me choose", "Let me choose" }, false, 4 },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.clicks.joinIntoString (", ") + (c.shorten ? " + shorten" : ""));
        calls.applied.clear();
        auto& dialog = open (openHelper);

        // The first starting point is selected when the helper opens, and only it.
        auto toggles = findAll<juce::ToggleButton> (dialog);
        // Four starting points, the pause option and the startup box. The startup box is left out
        // of the loop below because it starts ticked.
        ASSERT_EQ (toggles.size(), 6);
        EXPECT_TRUE (buttonIn (dialog, "Polish a finished podcast").getToggleState());
        for (auto const* other : { "Balance a voice recording", "Separate participant recordings",
                                   "Let me choose", "Shorten long pauses" })
            EXPECT_FALSE (buttonIn (dialog, other).getToggleState()) << other;

        for (auto const& text : c.clicks)
            click (buttonIn (dialog, text));
        if (c.shorten)
            click (buttonIn (dialog, "Shorten long pauses"));
        click (buttonIn (dialog, "Apply settings"));
        ASSERT_TRUE (closed());
        // Applying also ends with 0, so the applied list is what tells it from a dismissal.
        EXPECT_EQ (outcome->result, 0);
        ASSERT_EQ (calls.applied.size(), 1);
        EXPECT_EQ (calls.applied[0].first, c.expected);
        EXPECT_EQ (calls.applied[0].second, c.shorten);
    }
    // The startup box was never clicked, so applying settings must not report it.
    EXPECT_TRUE (calls.startupChanges.isEmpty());
}

TEST_F (Dialogs, PresetHelperTintsTheSelectedChoice)
{
    ThemeScope light (2);
    auto& dialog = open (openHelper);
    auto& view = *dialog.getContentComponent();
    click (buttonIn (dialog, "Let me choose"));
    // At scale 1 a pixel in the image has the same coordinates as in the view, which the sample
    // points below rely on.
    auto const image = view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f);
    Palette const p;
    // A point on each backdrop that no text covers: the right end of the choice's row.
    auto backdrop = [&] (int i) { return image.getPixelAt (590, 103 + 88 * i + 40); };
    // The selected row is the surface colour under a ten percent layer of accent. With the
    // sampling formula, row 3 is read at y = 103 + 264 + 40 = 407.
    EXPECT_TRUE (near (backdrop (3), p.surface.overlaidWith (p.accent.withAlpha (0.1f))))
        << backdrop (3).toString();
    // Row 0, read at y = 143, was the selected one when the helper opened, so this also shows that
    // its tint goes away once another choice is made.
    EXPECT_TRUE (near (backdrop (0), p.background)) << backdrop (0).toString();
}

TEST_F (Dialogs, StartupPreferenceIsReportedAtEveryClick)
{
    auto& dialog = open (openHelper);
    auto& startup = buttonIn (dialog, "Show this on startup");
    EXPECT_TRUE (startup.getToggleState());
    click (startup);
    click (startup);
    // From ticked, the first click reports false and the second true; each is reported at once,
    // without waiting for Apply settings.
    EXPECT_EQ (calls.startupChanges, juce::Array<bool> ({ false, true }));
    click (buttonIn (dialog, "Apply settings"));
    ASSERT_TRUE (closed());
    EXPECT_EQ (calls.applied.size(), 1);
}

TEST (LibraryVersions, AreTheNumbersTheLibrariesReport)
{
    auto const v = linkedLibraryVersions();
    EXPECT_EQ (v.juce, juce::String (JUCE_MAJOR_VERSION) + "." + juce::String (JUCE_MINOR_VERSION) + "." +
                           juce::String (JUCE_BUILDNUMBER));
    EXPECT_EQ (v.ebur128, juce::String (EBUR128_VERSION_MAJOR) + "." + juce::String (EBUR128_VERSION_MINOR) +
                              "." + juce::String (EBUR128_VERSION_PATCH));
    EXPECT_EQ (v.rubberBand, RUBBERBAND_VERSION);
    EXPECT_EQ (v.taglib, juce::String (TAGLIB_MAJOR_VERSION) + "." + juce::String (TAGLIB_MINOR_VERSION) +
                             "." + juce::String (TAGLIB_PATCH_VERSION));
    // LAME, FFTW, libsoxr, libsndfile and FFmpeg report their versions at run time: their strings
    // must come down to a bare number ("3.100", "3.3.10", "0.1.3"), with no name or build suffix
    // left over.
    for (auto const& number : { v.lame, v.fftw, v.soxr, v.sndfile, v.ffmpeg })
    {
        EXPECT_TRUE (number.containsOnly ("0123456789.")) << number;
        // containsOnly also accepts an empty string, so this check is what rules out a version
        // that came back empty.
        EXPECT_TRUE (number.contains (".")) << number;
        EXPECT_FALSE (number.startsWith (".") || number.endsWith (".")) << number;
    }
}

TEST_F (Dialogs, AboutNamesTheLinkedLibrariesOnLinesThatFit)
{
    auto& dialog = open (openAbout);
    auto const v = linkedLibraryVersions();
    auto const notice = AboutView::noticeText();
    // Looked up by the whole notice, so the lines examined below are the ones the dialog really
    // shows.
    auto* label = findLabel (dialog, notice);
    ASSERT_NE (label, nullptr);

    auto const lines = juce::StringArray::fromLines (notice);
    // Stops here if the count differs, since the checks below address the lines by position.
    ASSERT_EQ (lines.size(), 9);
    EXPECT_EQ (lines[0], "Built with JUCE " + v.juce + " (GPLv3)");
    EXPECT_EQ (lines[1], "Loudness measurement: libebur128 " + v.ebur128 + " (MIT)");
    EXPECT_EQ (lines[2], "Pitch-preserved monitoring: Rubber Band " + v.rubberBand + " (GPLv2+)");
    EXPECT_EQ (lines[3], "MP3 encoding: LAME " + v.lame + " (LGPLv2+)");
    EXPECT_EQ (lines[4], "Sample-rate conversion and drift correction: libsoxr " + v.soxr + " (LGPLv2.1+)");
    EXPECT_EQ (lines[5], "Tags: TagLib " + v.taglib + " (LGPLv2.1/MPL1.1)");
    EXPECT_EQ (lines[6], "FLAC, Ogg, Opus: libsndfile " + v.sndfile + " (LGPLv2.1+)");
    EXPECT_EQ (lines[7], "M4A: FFmpeg " + v.ffmpeg + " (GPLv2+ as Debian builds it)");
    EXPECT_EQ (lines[8], "FFTW " + v.fftw + " (GPLv2+); licence texts accompany the source.");

    // Each line must fit the label's text area on one line, and all nine lines its height, or the
    // label would wrap or squeeze them.
    auto const area = label->getBorderSize().subtractedFrom (label->getLocalBounds());
    auto const font = label->getFont();
    EXPECT_FLOAT_EQ (font.getHeight(), 12.0f);
    float widest = 0.0f;
    for (auto const& line : lines)
        widest = juce::jmax (widest, font.getStringWidthFloat (line));
    EXPECT_LE (widest, (float) area.getWidth());
    // Nine lines at a height of 12 need 108 pixels inside the label's border.
    EXPECT_LE (font.getHeight() * (float) lines.size(), (float) area.getHeight());

    EXPECT_NE (findLabel (dialog, juce::String ("Version ") + VANTORELL_VERSION_TEXT +
                                      " / Offline podcast mastering"),
               nullptr);
}

TEST_F (Dialogs, AboutTakesTheFrameworkSchemeOfTheTheme)
{
    struct Case
    {
        int theme;
        juce::LookAndFeel_V4::ColourScheme scheme;
    };
    for (auto const& c : { Case{ 2, juce::LookAndFeel_V4::getLightColourScheme() },
                           Case{ 3, juce::LookAndFeel_V4::getDarkColourScheme() } })
    {
        // Declared inside the loop, before open(), so the view is built under its own theme and
        // the scope ends before the next one begins.
        ThemeScope theme (c.theme);
        auto& dialog = open (openAbout);
        // Taken from the content view, because the window itself uses the look that all dialogs
        // share.
        auto* look = dynamic_cast<juce::LookAndFeel_V4*> (&dialog.getContentComponent()->getLookAndFeel());
        ASSERT_NE (look, nullptr);
        EXPECT_TRUE (look->getCurrentColourScheme() == c.scheme) << c.theme;
        auto const windowColour = c.scheme.getUIColour (juce::LookAndFeel_V4::ColourScheme::windowBackground);
        EXPECT_EQ (
            look->getCurrentColourScheme().getUIColour (juce::LookAndFeel_V4::ColourScheme::windowBackground),
            windowColour);
        dialog.exitModalState (0);
        ASSERT_TRUE (closed());
    }
}

TEST (DialogViews, FollowTheThemeWhenTheyRepaint)
{
    // Each view in the light theme, then the dark theme switched on while it exists: its next
    // paint uses the dark palette for its fill and its text.
    struct Case
    {
        char const* name;
        std::function<std::unique_ptr<juce::Component>()> make;
        // Which palette colour fills the view: surface if true, background if false.
        bool surfaceFill;
        char const* someText;
    };
    Case const cases[] = {
        { "help", [] { return std::make_unique<HelpView>(); }, false, "Make your podcast ready to share" },
        { "confirm",
          [] { return std::make_unique<SessionConfirmView> ("Change session type?", "m", "Change session"); },
          false, "Change session type?" },
        { "name",
          [] { return std::make_unique<PresetNameView> ("Rename preset", "", nullptr, "s", "p", "Save"); },
          true, "Rename preset" },
        { "about", [] { return std::make_unique<AboutView>(); }, true, "VANTORELL" },
        { "helper", [] { return std::make_unique<PresetHelperView> (true, nullptr, nullptr); }, true,
          "How would you like to start?" },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Assigned directly because the ThemeScope further down takes over within the same pass;
        // its destructor does the cleaning up for both themes.
        currentTheme = 2;
        auto view = c.make();
        auto const light = view->createComponentSnapshot (view->getLocalBounds(), true, 1.0f);
        Palette const lightPalette;
        // A point close to the corner shows the fill and no text.
        EXPECT_EQ (light.getPixelAt (3, 3), c.surfaceFill ? lightPalette.surface : lightPalette.background);

        ThemeScope dark (3);
        Palette const p;
        auto const image = view->createComponentSnapshot (view->getLocalBounds(), true, 1.0f);
        EXPECT_EQ (image.getPixelAt (3, 3), c.surfaceFill ? p.surface : p.background);
        // Examined after the second snapshot, since it is that paint which brings the view over to
        // the dark palette.
        auto* label = findLabel (*view, c.someText);
        ASSERT_NE (label, nullptr);
        EXPECT_EQ (label->findColour (juce::Label::textColourId), p.text);
        auto* look = dynamic_cast<juce::LookAndFeel_V4*> (&view->getLookAndFeel());
        ASSERT_NE (look, nullptr);
        EXPECT_TRUE (look->getCurrentColourScheme() == juce::LookAndFeel_V4::getDarkColourScheme());
    }
}

TEST (DialogViews, HelpScrollsItsTenCardsVertically)
{
    HelpView help;
    auto viewports = findAll<juce::Viewport> (help);
    ASSERT_EQ (viewports.size(), 1);
    auto& viewport = *viewports.getFirst();
    auto* cards = viewport.getViewedComponent();
    ASSERT_NE (cards, nullptr);
    EXPECT_EQ (cards->getWidth(), viewport.getWidth() - 18);
    // Ten cards of 144 pixels each, 1440 in all.
    EXPECT_EQ (cards->getHeight(), 10 * 144);
    // The vertical bar takes its room; no horizontal bar takes any.
    EXPECT_EQ (viewport.getMaximumVisibleWidth(), viewport.getWidth() - viewport.getScrollBarThickness());
    EXPECT_EQ (viewport.getMaximumVisibleHeight(), viewport.getHeight());
    EXPECT_FALSE (viewport.isHorizontalScrollBarShown());
    // Two labels for each of the ten cards.
    EXPECT_EQ (findAll<juce::Label> (*cards).size(), 20);
    for (auto const* title : { "Open a recording", "Deliver and export", "Start again / reuse settings" })
        EXPECT_NE (findLabel (*cards, title), nullptr) << title;

    // It describes the program as it is: every input format it reads, every format it delivers.
    juce::String all;
    // Collects the labels of the whole view, not just those on the cards, so the words looked for
    // may stand anywhere in the help.
    for (auto* label : findAll<juce::Label> (help))
        all << label->getText() << "\n";
    EXPECT_FALSE (all.contains ("Choose the scenario"));
    EXPECT_FALSE (all.contains ("WAV / MP3 files"));
    for (auto const* word :
         { "WAV", "MP3", "FLAC", "Ogg", "Opus", "M4A", "Delivery", "Noise reduction", "Protect as music" })
        EXPECT_TRUE (all.contains (word)) << word;
}

TEST (DialogViews, TextEntryDrawsItsInitialTextInTheThemeTextColour)
{
    for (int const theme : { 2, 3 })
    {
        ThemeScope scope (theme);
        PresetNameView view ("Save your preset", "MMMMMMMM", nullptr, "s", "Preset name", "Save");
        auto& editor = editorIn (view);
        // Limited to the editor's bounds, so that the title and other labels in the same colour do
        // not add to the count.
        auto const image = view.createComponentSnapshot (editor.getBounds(), true, 1.0f);
        Palette const p;
        int ink = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                ink += near (image.getPixelAt (x, y), p.text, 24) ? 1 : 0;
        // Eight wide letters give far more than 20 matching pixels when drawn in the text colour,
        // while a few chance matches stay below that.
        EXPECT_GT (ink, 20) << "theme " << theme;
    }
}

TEST (DialogViews, EveryTextFitsItsPlace)
{
    // Labels wrap within their box (never squeezed, never cut); button texts stay on one line
    // within the 10-pixel insets the look draws them in.
    ThemeScope light (2);
    // The name view appears twice because its hint, placeholder and button texts differ with its
    // use, and each set has to fit.
    std::unique_ptr<juce::Component> views[] = {
        std::make_unique<HelpView>(),
        std::make_unique<SessionConfirmView> ("Change session type?",
                                              "Switching clears this session, its preview and episode "
                                              "decisions. Current processing settings are kept.",
                                              "Change session"),
        std::make_unique<PresetNameView> ("Custom loudness target", "-16.0", nullptr,
                                          "Enter a target from -60 to -6 LUFS. Very loud targets may\n"
                                          "require heavy limiting; the peak ceiling takes priority.",
                                          "Target LUFS", "Apply"),
        std::make_unique<PresetNameView> ("Rename preset", "", nullptr,
                                          "Keep processing, pause, loudness-target and export settings.\n"
                                          "File-specific pause restorations are excluded.",
                                          "Preset name", "Save"),
        std::make_unique<AboutView>(),
        std::make_unique<PresetHelperView> (true, nullptr, nullptr),
    };
    for (auto const& view : views)
    {
        for (auto* label : findAll<juce::Label> (*view))
        {
            SCOPED_TRACE (label->getText());
            // A minimum scale of 1 forbids the label to squeeze its glyphs, so text that is too
            // wide has to wrap.
            EXPECT_FLOAT_EQ (label->getMinimumHorizontalScale(), 1.0f);
            auto const area = label->getBorderSize().subtractedFrom (label->getLocalBounds());
            auto const font = label->getFont();
            // Lays the text out again at the label's inner width to find the height it takes once
            // wrapped.
            juce::GlyphArrangement wrapped;
            wrapped.addJustifiedText (font, label->getText(), 0.0f, 0.0f, (float) area.getWidth(),
                                      juce::Justification::left);
            // Whole lines that fit, but at least one. An area 40 pixels high with a 12-pixel font
            // gives 40 / 12 = 3.33, so 3 lines, and the wrapped text may be at most 36.5 pixels
            // high.
            int const linesAllowed = juce::jmax (1, (int) ((float) area.getHeight() / font.getHeight()));
            EXPECT_LE (wrapped.getBoundingBox (0, -1, true).getHeight(),
                       (float) linesAllowed * font.getHeight() + 0.5f);
        }
        for (auto* button : findAll<juce::TextButton> (*view))
        {
            SCOPED_TRACE (button->getButtonText());
            // The two insets of 10 pixels take 20 off the width: a button 120 pixels wide has room
            // for 100 pixels of text.
            EXPECT_LE (juce::Font (14.0f, juce::Font::bold).getStringWidthFloat (button->getButtonText()),
                       (float) button->getWidth() - 20.0f);
        }
    }
}
