/*
 * Builds the application's modal dialogs: help, session confirmation, preset name entry, about and
 * preset helper. Each show function creates a content component and hands it to launchOwned, which
 * gives the window ownership and passes it on to launchStyledDialog for the shared look and exact
 * size. The calls return while the dialog is still open, so answers come back later through
 * callbacks. Dialog contents fill in their labels and buttons, then call refreshColours and
 * resized in their constructors; their paint calls refreshColours again, which is how a light or
 * dark change reaches an open dialog.
 */
#include "Dialogs.h"

#include "vantorell/LibraryVersions.h"

namespace vantorell
{

namespace
{
// The look of the dialog windows themselves (their frame and background), shared by all of them.
// The framework deletes it when it shuts down.
class SharedDialogLook : public VantorellLook, private juce::DeletedAtShutdown
{
public:
    // Resets the singleton pointer, so that nothing can fetch the deleted look through getInstance
    // during the rest of the shutdown.
    ~SharedDialogLook() override { clearSingletonInstance(); }

    // This variant creates the object on the first getInstance call and takes no lock, so the look
    // may only be fetched on the message thread.
    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (SharedDialogLook)
};

JUCE_IMPLEMENT_SINGLETON (SharedDialogLook)

juce::Font plainFont (float height)
{
    return juce::Font (height);
}

juce::Font boldFont (float height)
{
    return juce::Font (height, juce::Font::bold);
}

// Adds the label to owner as a visible child but does not pass ownership: the caller keeps the
// label alive, as a member or in an array. Colours are left out here, because they follow the
// palette and are set by the applyColours or paint code.
void setUpLabel (juce::Component& owner, juce::Label& label, juce::String const& text, juce::Font const& font,
                 juce::Justification justification = juce::Justification::centredLeft)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (font);
    label.setJustificationType (justification);
    // Wrap long texts instead of squeezing them narrower.
    label.setMinimumHorizontalScale (1.0f);
    // Clicks on the text fall through to the component behind it, so a label never swallows a
    // mouse event.
    label.setInterceptsMouseClicks (false, false);
    owner.addAndMakeVisible (label);
}

void setTextColour (juce::Label& label, juce::Colour colour)
{
    label.setColour (juce::Label::textColourId, colour);
}

void setToggleColours (juce::ToggleButton& toggle, Palette const& p)
{
    toggle.setColour (juce::ToggleButton::textColourId, p.text);
    toggle.setColour (juce::ToggleButton::tickColourId, p.accent);
    toggle.setColour (juce::ToggleButton::tickDisabledColourId, p.mutedText);
}

// Escape closes, native title bar, fixed size, content owned by the window.
juce::DialogWindow* launchOwned (juce::String const& title, juce::Component* content,
                                 juce::Component* centreAround)
{
    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = title;
    // The window deletes the content when it goes, so callers pass a freshly created component and
    // keep no owning pointer to it.
    options.content.setOwned (content);
    options.componentToCentreAround = centreAround;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    return launchStyledDialog (options);
}

// Dialogs are centred on the whole window rather than on the button or panel that opened them. A
// null component gives null, which leaves the position to the framework.
juce::Component* topLevelOf (juce::Component* c)
{
    return c != nullptr ? c->getTopLevelComponent() : nullptr;
}

// One help card. The position in helpCards is also the position on screen: card i starts at
// cardSpacing * i. With ten cards the last starts at 1296 and ends at 1432, so
// HelpCards::totalHeight must reach at least that far for it to be scrolled into view.
struct HelpCard
{
    char const* title;
    char const* body;
};

// clang-format off
HelpCard const helpCards[] = {
    { "Open a recording",
      "Drop a mono or stereo WAV, MP3, FLAC, Ogg, Opus or M4A file on the window, use Choose audio, or open it "
      "with VANTORELL from the file manager. Preset helper suggests starting settings; Analyze & Preview "
      "measures and levels it. The original file is never changed." },
    { "Balance uneven voices",
      "For voices only, choose the voice preset. Adjust Leveling strength and Naturalness. Strong "
      "leveling can raise background noise as well as speech." },
    { "Combine participant recordings",
      "Choose Multiple tracks or drop up to 32 recordings. Set offsets, mute unused microphones and adjust "
      "volume. Analyze & Preview levels each voice, then masters one combined track with your chosen preset." },
    { "Check timing",
      "Align tracks searches the whole overlap of the tracks, up to ten minutes from the current offsets, "
      "and corrects recorders whose clocks drift apart (shown as ppm on the track). No reliable match means "
      "timing is unchanged. Undo alignment restores previous offsets and drift." },
    { "Reduce duplicate microphone pickup",
      "Align first, then try Gentle and Update preview. Bleed reduction looks for quieter copies, "
      "including changing network delays up to 700 ms. Very quiet tracks get limited boost. Strong may "
      "affect quiet or overlapping voices. Mute tracks one at a time and update to locate echo." },
    { "Clean noise and hum",
      "Noise reduction learns steady hiss from the pauses, Hum removal finds 50 or 60 Hz mains hum and "
      "High-pass takes out rumble, all before leveling raises them. The preview's status gives the noise "
      "floor before and after." },
    { "Mark music and speech",
      "Drag across the waveform, then right-click: Protect as music keeps a passage out of leveling, Treat "
      "as speech levels it as a voice. Right-click a mark to remove it. Update preview to hear the change." },
    { "Shorten long pauses",
      "Enable Shorten pauses and choose a pacing preset; amber marks show cuts, and cuts that remove more "
      "than 15 % of the programme are flagged. Restore pause keeps one gap; the last figures stay, marked out "
      "of date, until Update preview." },
    { "Deliver and export",
      "Pick the loudness target (Podcast, Audiobook, ACX...) and, under Delivery, WAV, FLAC or MP3, the "
      "true-peak ceiling and sample rate. Amber read-outs, such as heavy limiting, need a listen. Export "
      "writes tags, cover and chapters; Show in folder finds the file." },
    { "Start again / reuse settings",
      "New session clears recordings, previews and episode decisions while keeping settings and presets. "
      "Save preset remembers your settings; Manage exports and imports them. Save report draws the loudness "
      "before and after as a picture." },
};
// clang-format on

constexpr int cardSpacing = 144;
// Eight pixels less than cardSpacing, which is the gap between two cards.
constexpr int cardHeight = 136;

// One starting point of the preset helper. The order of helperChoices matters beyond the display:
// index + 1 is the number given to onApply, so moving an entry changes what its number means to
// the receiver.
struct HelperChoice
{
    char const* text;
    char const* description;
};

// clang-format off
HelperChoice const helperChoices[] = {
    { "Polish a finished podcast",
      "Already mixed with intro, outro or music. Gentle leveling, high naturalness and music protection." },
    { "Balance a voice recording",
      "Voices only, with uneven levels. Maximum leveling, low naturalness; speech-aware and music "
      "protection off." },
    { "Separate participant recordings",
      "Combine separate voice tracks. Check timing offsets, then level each participant before mixing." },
    { "Let me choose",
      "Open the full view with balanced default settings." },
};
// clang-format on

constexpr int helperRadioGroup = 201;
// An 80 pixel panel plus a gap of 8. Four panels from y = 103 end at 447, above the pause toggle
// at 468.
constexpr int choiceSpacing = 88;
} // namespace

// Launches the dialog without waiting for it and returns the window, which the framework deletes
// once it is dismissed; callers must not delete it or keep the pointer beyond that. The options
// are changed in place.
juce::DialogWindow* launchStyledDialog (juce::DialogWindow::LaunchOptions& options)
{
    auto& look = *SharedDialogLook::getInstance();
    // Done at each launch, since the look outlives the dialogs and the palette may have changed
    // since the last one.
    applyPaletteTo (look);

    // Read before launching, because launchAsync takes the content out of the options and the
    // window may resize it.
    int const width = options.content != nullptr ? options.content->getWidth() : 0;
    int const height = options.content != nullptr ? options.content->getHeight() : 0;
    options.useNativeTitleBar = true;
    options.dialogBackgroundColour = Palette().background;
    auto* window = options.launchAsync();
    window->setLookAndFeel (&look);

    // The window sizes itself to the content before it switches to the native title bar, so the
    // room it kept for its own title bar would otherwise be handed to the content.
    if (width > 0 && height > 0)
    {
        // Puts back the size the content asked for, for example 480 x 284 for the preset name
        // dialog, whose layout uses fixed coordinates.
        window->setContentComponentSize (width, height);
        // The launch centred the window at its earlier size, so it is centred again at the final
        // one.
        window->centreAroundComponent (options.componentToCentreAround, window->getWidth(),
                                       window->getHeight());
    }
    return window;
}

//==============================================================================
DialogContent::DialogContent (int width, int height)
{
    // The look is a member of the content, separate from the window's shared one, and the child
    // components inherit it.
    setLookAndFeel (&look);
    // While the base is being constructed this cannot reach a derived resized(). That is why the
    // derived constructors call resized() themselves, after their children are set up.
    setSize (width, height);
}

// The look is a member and is destroyed before the Component base, so it has to be detached first.
DialogContent::~DialogContent()
{
    setLookAndFeel (nullptr);
}

// Ends the modal state of the enclosing dialog with result, which is handed to any attached modal
// callback. Outside a DialogWindow it does nothing. The window is deleted later from the message
// loop, so a button handler that calls this can still return normally.
void DialogContent::closeDialog (int result)
{
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        window->exitModalState (result);
}

// Brings the look and the derived class's colours up to date and returns the current palette for
// painting. It calls the virtual applyColours, so it must run from the most derived constructor,
// once the children exist, and not from this base's constructor.
Palette DialogContent::refreshColours()
{
    Palette const p;
    // schemeDark remembers the scheme last applied, 1 for dark and 0 for light. Without this test
    // each paint would recolour the children, which can in turn ask for another repaint.
    if (schemeDark != (p.dark ? 1 : 0))
    {
        schemeDark = p.dark ? 1 : 0;
        applyPaletteTo (look);
        applyColours (p);
    }
    return p;
}

//==============================================================================
HelpCards::HelpCards()
{
    // Titles and bodies grow together, so the same index in both arrays belongs to the same card;
    // paint and resized rely on this.
    for (auto const& card : helpCards)
    {
        setUpLabel (*this, *titles.add (new juce::Label()), card.title, boldFont (16.0f));
        setUpLabel (*this, *bodies.add (new juce::Label()), card.body, plainFont (13.0f),
                    juce::Justification::topLeft);
    }
    // Comes last because it triggers resized(), which places the labels just added. The width of
    // 400 is provisional: HelpView::resized sets the one used.
    setSize (400, totalHeight);
}

void HelpCards::paint (juce::Graphics& g)
{
    Palette const p;
    // This component is not a DialogContent and has no refreshColours, so it sets the label
    // colours at each paint. Children are painted after their parent, so the new colours already
    // show in the same pass.
    for (auto* label : titles)
        setTextColour (*label, p.text);
    for (auto* label : bodies)
        setTextColour (*label, p.mutedText);

    g.fillAll (p.background);
    for (int i = 0; i < titles.size(); ++i)
    {
        auto const card =
            juce::Rectangle<float> (0.0f, (float) (cardSpacing * i), (float) getWidth(), (float) cardHeight);
        g.setColour (p.surface);
        g.fillRoundedRectangle (card, 12.0f);
        g.setColour (p.line);
        // Half a pixel inwards, so that the one pixel outline lies fully inside the card's edge.
        g.drawRoundedRectangle (card.reduced (0.5f), 12.0f, 1.0f);
    }
}

void HelpCards::resized()
{
    int const w = getWidth();
    for (int i = 0; i < titles.size(); ++i)
    {
        // Offsets are relative to the card drawn in paint. Card 2 starts at 288: its title is at
        // 300, its body runs from 332 to 420, and the card ends at 424.
        titles[i]->setBounds (20, cardSpacing * i + 12, w - 40, 28);
        bodies[i]->setBounds (20, cardSpacing * i + 44, w - 40, 88);
    }
}

//==============================================================================
HelpView::HelpView()
    : DialogContent (680, 620)
{
    setUpLabel (*this, title, "Make your podcast ready to share", boldFont (23.0f));
    setUpLabel (*this, subtitle, "From a recording to a delivered file: what each part of the window does.",
                plainFont (13.0f));

    // The false keeps ownership here: the cards are a member, so the viewport must not delete
    // them.
    viewport.setViewedComponent (&cards, false);
    viewport.setScrollBarsShown (true, false);
    addAndMakeVisible (viewport);

    doneButton.setComponentID ("primary");
    doneButton.onClick = [this] { closeDialog (0); };
    addAndMakeVisible (doneButton);

    refreshColours();
    resized();
}

void HelpView::applyColours (Palette const& p)
{
    setTextColour (title, p.text);
    setTextColour (subtitle, p.mutedText);
    viewport.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, p.mutedText.withAlpha (0.5f));
}

void HelpView::paint (juce::Graphics& g)
{
    auto const p = refreshColours();
    g.fillAll (p.background);
    g.setColour (p.line);
    // At the height of 620 the line is at 555, between the viewport's end at 541 and the button's
    // top at 571. A change to one of these offsets in resized needs the others to follow.
    float const y = (float) getHeight() - 65.0f;
    g.drawLine (24.0f, y, (float) getWidth() - 24.0f, y, 1.0f);
}

void HelpView::resized()
{
    int const w = getWidth(), h = getHeight();
    title.setBounds (24, 20, w - 48, 34);
    subtitle.setBounds (24, 59, w - 48, 26);
    viewport.setBounds (24, 101, w - 48, h - 180);
    // The cards stay 18 pixels narrower than the viewport to leave room for the vertical scroll
    // bar: 680 gives a viewport of 632 and cards of 614. The width has to be set by hand, as the
    // viewport does not fit its content.
    cards.setSize (viewport.getWidth() - 18, HelpCards::totalHeight);
    doneButton.setBounds (w - 144, h - 49, 120, 34);
}

//==============================================================================
SessionConfirmView::SessionConfirmView (juce::String const& title, juce::String const& message,
                                        juce::String const& confirmText)
    : DialogContent (540, 260)
{
    setUpLabel (*this, titleLabel, title, boldFont (23.0f));
    setUpLabel (*this, messageLabel, message, plainFont (14.0f));
    setUpLabel (*this, noteLabel, "Your original recordings and saved presets are kept.", plainFont (12.0f));

    // Result 0 means that nothing is to happen; confirmSession acts on 1 alone.
    keepButton.onClick = [this] { closeDialog (0); };
    addAndMakeVisible (keepButton);
    confirmButton.setButtonText (confirmText);
    confirmButton.setComponentID ("primary");
    confirmButton.onClick = [this] { closeDialog (1); };
    addAndMakeVisible (confirmButton);

    refreshColours();
    resized();
}

void SessionConfirmView::applyColours (Palette const& p)
{
    setTextColour (titleLabel, p.text);
    setTextColour (messageLabel, p.text);
    setTextColour (noteLabel, p.mutedText);
}

void SessionConfirmView::paint (juce::Graphics& g)
{
    auto const p = refreshColours();
    g.fillAll (p.background);
    // The panel spans 16 to 186 and holds the three labels, the last of which ends at 171; the
    // buttons at 208 lie below it.
    auto const panel = juce::Rectangle<float> (16.0f, 16.0f, (float) getWidth() - 32.0f, 170.0f);
    g.setColour (p.surface);
    g.fillRoundedRectangle (panel, 12.0f);
    g.setColour (p.line);
    g.drawRoundedRectangle (panel, 12.0f, 1.0f);
}

void SessionConfirmView::resized()
{
    // Fixed coordinates for the 540 x 260 size given to the constructor. The right button ends at
    // 524, in line with the panel's right edge.
    titleLabel.setBounds (32, 30, 476, 36);
    messageLabel.setBounds (32, 76, 476, 62);
    noteLabel.setBounds (32, 143, 476, 28);
    keepButton.setBounds (190, 208, 146, 36);
    confirmButton.setBounds (348, 208, 176, 36);
}

// Returns while the question is still open. onConfirm runs later, on the message thread, so
// whatever it captures must still be alive then.
juce::DialogWindow* confirmSession (juce::String const& title, juce::String const& message,
                                    juce::String const& confirmText, juce::Component* parent,
                                    std::function<void()> onConfirm)
{
    auto* window = launchOwned ("VANTORELL / Session", new SessionConfirmView (title, message, confirmText),
                                topLevelOf (parent));
    // Attached after the launch, because the manager keeps callbacks only for a component that is
    // already modal. The manager takes ownership of the callback object.
    juce::ModalComponentManager::getInstance()->attachCallback (
        window, juce::ModalCallbackFunction::create (
                    [onConfirm = std::move (onConfirm)] (int result)
                    {
                        // Other ways of closing, such as the keep button or Escape, give 0 and
                        // leave onConfirm uncalled. An empty function is tolerated.
                        if (result == 1 && onConfirm)
                            onConfirm();
                    }));
    return window;
}

//==============================================================================
PresetNameView::PresetNameView (juce::String const& title, juce::String const& initialText,
                                std::function<juce::String (juce::String const&)> submitFunction,
                                juce::String const& subtitle, juce::String const& placeholderText,
                                juce::String const& buttonText)
    : DialogContent (480, 284)
    , submit (std::move (submitFunction))
    , placeholder (placeholderText)
{
    setUpLabel (*this, titleLabel, title, boldFont (22.0f));
    setUpLabel (*this, subtitleLabel, subtitle, plainFont (12.0f));
    // The placeholder doubles as the field's caption, as the editor's accessible title and as the
    // hint shown while the editor is empty.
    setUpLabel (*this, fieldLabel, placeholder, boldFont (13.0f));
    // Starts empty; its place under the editor is reserved in resized, so a message appears
    // without moving anything.
    setUpLabel (*this, errorLabel, {}, plainFont (15.0f));

    editor.setInputRestrictions (maxLength);
    editor.setText (initialText, false);
    editor.setTitle (placeholder);
    editor.setJustification (juce::Justification::centredLeft);
    editor.setIndents (10, 0);
    editor.setFont (plainFont (15.0f));
    // Return goes through the button, so typing and clicking share the one path into submitText.
    editor.onReturnKey = [this] { submitButton.triggerClick(); };
    // The focused editor handles Escape before the window can, so it needs its own way to close
    // the dialog.
    editor.onEscapeKey = [this] { closeDialog (0); };
    addAndMakeVisible (editor);

    cancelButton.onClick = [this] { closeDialog (0); };
    addAndMakeVisible (cancelButton);
    submitButton.setButtonText (buttonText);
    submitButton.setComponentID ("primary");
    submitButton.onClick = [this] { submitText(); };
    addAndMakeVisible (submitButton);

    // Runs after the initial text is in the editor, so that applyColours can recolour that text
    // too.
    refreshColours();
    resized();
}

void PresetNameView::applyColours (Palette const& p)
{
    setTextColour (titleLabel, p.text);
    setTextColour (subtitleLabel, p.mutedText);
    setTextColour (fieldLabel, p.text);
    setTextColour (errorLabel, p.text);
    editor.setColour (juce::TextEditor::backgroundColourId, p.background);
    editor.setColour (juce::TextEditor::textColourId, p.text);
    editor.applyColourToAllText (p.text); // the text already there keeps the colour it was typed in
    editor.setColour (juce::TextEditor::outlineColourId, p.line);
    editor.setColour (juce::TextEditor::focusedOutlineColourId, p.accent);
    editor.setColour (juce::TextEditor::highlightColourId, p.accent.withAlpha (0.3f));
    editor.setColour (juce::TextEditor::highlightedTextColourId, p.text);
    editor.setColour (juce::CaretComponent::caretColourId, p.text);
    // The hint's colour is stored along with its text, so both are passed again when the scheme
    // changes.
    editor.setTextToShowWhenEmpty (placeholder, p.mutedText);
}

void PresetNameView::paint (juce::Graphics& g)
{
    auto const p = refreshColours();
    g.fillAll (p.surface);
}

void PresetNameView::resized()
{
    titleLabel.setBounds (24, 18, 432, 32);
    subtitleLabel.setBounds (24, 53, 432, 45);
    fieldLabel.setBounds (24, 106, 432, 20);
    editor.setBounds (24, 130, 432, 36);
    errorLabel.setBounds (24, 172, 432, 30);
    cancelButton.setBounds (220, 226, 106, 34);
    submitButton.setBounds (338, 226, 118, 34);
}

// The constructor is too early for keyboard focus, as the view is not in a window yet. This is
// called at each change of the ancestors and acts once, the first time a dialog window is among
// them.
void PresetNameView::parentHierarchyChanged()
{
    if (focusRequested || findParentComponentOfClass<juce::DialogWindow>() == nullptr)
        return;
    // Set before the call is posted, so that further hierarchy changes in the meantime do not
    // queue a second one.
    focusRequested = true;
    // Asynchronously, so that it comes after whatever focus the launch itself gives the window.
    juce::MessageManager::callAsync (
        [safe = juce::Component::SafePointer<PresetNameView> (this)]
        {
            // The dialog may have been closed before the message arrives, which the safe pointer
            // turns into null. Focus can only be given to a component that is showing.
            if (safe != nullptr && safe->editor.isShowing())
                safe->editor.grabKeyboardFocus();
        });
}

// Hands the trimmed text to submit, which answers with an error message, or with an empty string
// when it accepts. On an error the dialog stays open with the text intact for another try. The
// modal result is 0 for cancel and success alike, so the caller learns the outcome through submit
// alone.
void PresetNameView::submitText()
{
    // "  Interview  " is submitted as "Interview"; a name of spaces alone arrives as an empty
    // string, and submit decides what to do with it.
    auto const text = editor.getText().trim();
    auto const error = submit ? submit (text) : juce::String();
    // Set in both cases, so a message from an earlier attempt disappears when the next one
    // succeeds.
    errorLabel.setText (error, juce::dontSendNotification);
    if (error.isEmpty())
        closeDialog (0);
}

juce::DialogWindow* showPresetName (juce::Component* parent, juce::String const& title,
                                    juce::String const& initialText, juce::String const& subtitle,
                                    juce::String const& placeholder, juce::String const& buttonText,
                                    std::function<juce::String (juce::String const&)> submit)
{
    // The title serves both the window's bar and the heading inside. The view's constructor takes
    // submit third, whereas this function takes it last.
    return launchOwned (
        title, new PresetNameView (title, initialText, std::move (submit), subtitle, placeholder, buttonText),
        topLevelOf (parent));
}

//==============================================================================
AboutView::AboutView()
    : DialogContent (480, 334)
{
    setUpLabel (*this, titleLabel, "VANTORELL", boldFont (26.0f));
    setUpLabel (*this, versionLabel,
                juce::String ("Version ") + VANTORELL_VERSION_TEXT + " / Offline podcast mastering",
                plainFont (15.0f));
    setUpLabel (*this, noticeLabel, noticeText(), plainFont (12.0f), juce::Justification::topLeft);

    closeButton.onClick = [this] { closeDialog (0); };
    addAndMakeVisible (closeButton);

    refreshColours();
    resized();
}

// Gives one line for each library, nine in all, with the version numbers from
// linkedLibraryVersions. The label in resized is 170 pixels high, about 18 for a line, so a longer
// list needs more room there.
juce::String AboutView::noticeText()
{
    auto const v = linkedLibraryVersions();
    return "Built with JUCE " + v.juce + " (GPLv3)\n" + "Loudness measurement: libebur128 " + v.ebur128 +
           " (MIT)\n" + "Pitch-preserved monitoring: Rubber Band " + v.rubberBand + " (GPLv2+)\n" +
           "MP3 encoding: LAME " + v.lame + " (LGPLv2+)\n" +
           "Sample-rate conversion and drift correction: libsoxr " + v.soxr + " (LGPLv2.1+)\n" +
           "Tags: TagLib " + v.taglib + " (LGPLv2.1/MPL1.1)\n" + "FLAC, Ogg, Opus: libsndfile " + v.sndfile +
           " (LGPLv2.1+)\n" + "M4A: FFmpeg " + v.ffmpeg + " (GPLv2+ as Debian builds it)\n" + "FFTW " +
           v.fftw + " (GPLv2+); licence texts accompany the source.";
}

void AboutView::applyColours (Palette const& p)
{
    for (auto* label : { &titleLabel, &versionLabel, &noticeLabel })
        setTextColour (*label, p.text);
}

void AboutView::paint (juce::Graphics& g)
{
    auto const p = refreshColours();
    g.fillAll (p.surface);
}

void AboutView::resized()
{
    titleLabel.setBounds (24, 20, 432, 36);
    versionLabel.setBounds (24, 60, 432, 25);
    noticeLabel.setBounds (24, 100, 432, 170);
    closeButton.setBounds (340, 284, 112, 32);
}

//==============================================================================
PresetHelperView::PresetHelperView (bool showOnStartup, std::function<void (int, bool)> applyFunction,
                                    std::function<void (bool)> showOnStartupChanged)
    : DialogContent (620, 618)
    , onApply (std::move (applyFunction))
    , onShowOnStartupChanged (std::move (showOnStartupChanged))
{
    setUpLabel (*this, titleLabel, "How would you like to start?", boldFont (25.0f));
    setUpLabel (*this, subtitleLabel, "Pick a starting point. You can adjust every setting in the full view.",
                plainFont (15.0f));

    // The count of four is shared by helperChoices, the buttons and the descriptions, and recurs
    // in paint, resized and chosenNumber.
    for (int i = 0; i < 4; ++i)
    {
        auto& choice = choices[i];
        choice.setButtonText (helperChoices[i].text);
        // The common group makes the buttons exclusive: switching one on switches the others off.
        choice.setRadioGroupId (helperRadioGroup, juce::dontSendNotification);
        choice.setClickingTogglesState (true);
        // The highlight behind a choice is drawn by this view and not by the button, so the whole
        // view is repainted to move it from the old choice to the new.
        choice.onClick = [this] { repaint(); };
        addAndMakeVisible (choice);
        setUpLabel (*this, descriptions[i], helperChoices[i].description, plainFont (13.0f),
                    juce::Justification::topLeft);
    }
    // One choice is on from the start, so Apply has a selection even if the user clicks nothing
    // else.
    choices[0].setToggleState (true, juce::dontSendNotification);

    shortenPauses.setTooltip (
        "Use the Natural pause preset: shorten quiet pauses of at least 2 seconds, keeping 0.6 "
        "seconds. Review the result before export.");
    addAndMakeVisible (shortenPauses);

    showOnStartupToggle.setToggleState (showOnStartup, juce::dontSendNotification);
    // Reported at once, so the startup preference takes effect even when the dialog is closed
    // without Apply.
    showOnStartupToggle.onClick = [this]
    {
        if (onShowOnStartupChanged)
            onShowOnStartupChanged (showOnStartupToggle.getToggleState());
    };
    addAndMakeVisible (showOnStartupToggle);

    applyButton.setComponentID ("primary");
    applyButton.onClick = [this]
    {
        // Called before closing, with the choice number from 1 to 4 and whether pauses are to be
        // shortened. Closing the dialog in another way leaves the settings alone, since onApply is
        // not called.
        if (onApply)
            onApply (chosenNumber(), shortenPauses.getToggleState());
        closeDialog (0);
    };
    addAndMakeVisible (applyButton);

    refreshColours();
    resized();
}

// Turns the selected button into its number: with index 2 on, the result is 3. The loop leaves out
// index 0, because the final return covers it as well as the case of no selection.
int PresetHelperView::chosenNumber() const
{
    for (int i = 3; i >= 1; --i)
        if (choices[i].getToggleState())
            return i + 1;
    return 1;
}

void PresetHelperView::applyColours (Palette const& p)
{
    setTextColour (titleLabel, p.text);
    setTextColour (subtitleLabel, p.mutedText);
    for (auto& description : descriptions)
        setTextColour (description, p.mutedText);
    for (auto& choice : choices)
        setToggleColours (choice, p);
    setToggleColours (shortenPauses, p);
    setToggleColours (showOnStartupToggle, p);
}

void PresetHelperView::paint (juce::Graphics& g)
{
    auto const p = refreshColours();
    g.fillAll (p.surface);
    for (int i = 0; i < 4; ++i)
    {
        g.setColour (choices[i].getToggleState() ? p.accent.withAlpha (0.1f) : p.background);
        // Panel i must enclose the button and description placed in resized. For i = 2 it spans
        // 279 to 359, with the button from 285 to 312 and the description from 313 to 353.
        g.fillRoundedRectangle (24.0f, (float) (103 + choiceSpacing * i), 572.0f, 80.0f, 10.0f);
    }
}

void PresetHelperView::resized()
{
    titleLabel.setBounds (24, 24, 572, 35);
    subtitleLabel.setBounds (24, 65, 572, 30);
    for (int i = 0; i < 4; ++i)
    {
        choices[i].setBounds (36, 109 + choiceSpacing * i, 548, 27);
        descriptions[i].setBounds (61, 137 + choiceSpacing * i, 511, 40);
    }
    shortenPauses.setBounds (32, 468, 540, 30);
    showOnStartupToggle.setBounds (32, 551, 340, 30);
    applyButton.setBounds (406, 549, 190, 38);
}

juce::DialogWindow* showPresetHelper (juce::Component* parent, bool showOnStartup,
                                      std::function<void (int, bool)> onApply,
                                      std::function<void (bool)> onShowOnStartupChanged)
{
    return launchOwned (
        "VANTORELL / Preset helper",
        new PresetHelperView (showOnStartup, std::move (onApply), std::move (onShowOnStartupChanged)),
        topLevelOf (parent));
}

//==============================================================================
juce::DialogWindow* showHelp (juce::Component*)
{
    // The parent is ignored: passing null leaves the centring to the framework.
    return launchOwned ("VANTORELL Help", new HelpView(), nullptr);
}

juce::DialogWindow* showAbout (juce::Component*)
{
    return launchOwned ("About VANTORELL", new AboutView(), nullptr);
}

} // namespace vantorell
