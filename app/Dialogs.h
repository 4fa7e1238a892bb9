#pragma once

// The small modal windows of the program: Help, the session confirmation, the one-line text
// entry, About and the Preset helper. Each content view draws itself from a fresh Palette, owns
// its own look and ends its window's modal state with 0 (dismissed) or 1 (confirmed). Dialogs
// never change settings themselves; they report through the callbacks their caller supplies.

#include "LookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace vantorell
{

/** Launches a dialog asynchronously with the program's native title bar, the theme's background
    colour and the look shared by all dialog windows (created on first use, deleted when the
    framework shuts down). The window deletes itself when its modal state ends.
    @returns the launched window. */
juce::DialogWindow* launchStyledDialog (juce::DialogWindow::LaunchOptions& options);

/** What every dialog content view has in common: its own look in the current theme, colours
    brought up to date whenever it paints, and a way to end the enclosing window's modal state. */
class DialogContent : public juce::Component
{
public:
    /** Ends the modal state of the dialog window this view sits in with the result (0 dismissed,
        1 confirmed). Does nothing outside a dialog window. */
    void closeDialog (int result);

protected:
    /** Sizes the view and makes its look the look of everything in it. */
    DialogContent (int width, int height);
    ~DialogContent() override;

    /** Builds a fresh palette and, when the theme changed since the last call, gives the look the
        matching colour scheme and lets the view re-colour its children. Called at the end of the
        constructor and at the start of every paint. @returns the palette. */
    Palette refreshColours();

    /** Sets the children's colours from the palette. */
    virtual void applyColours (Palette const& palette) = 0;

    /** This view's own look, used by everything in it. */
    VantorellLook look;

private:
    int schemeDark = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DialogContent)
};

/** The ten task cards inside the Help dialog's scroll area: each card a rounded surface
    panel with a bold title and a muted body text, 144 pixels apart. */
class HelpCards : public juce::Component
{
public:
    /** Builds the cards; the width is set by the Help view, the height is fixed. */
    HelpCards();

    /** Height of the whole card stack, pixels. */
    static constexpr int totalHeight = 1440;

    /** Fills the background and draws the card panels. */
    void paint (juce::Graphics&) override;
    /** Lays the labels out on their cards. */
    void resized() override;

private:
    juce::OwnedArray<juce::Label> titles, bodies;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelpCards)
};

/** The Help dialog's content (680 x 620): a title, a subtitle, the scrolling task cards and a
    "Done" button. */
class HelpView : public DialogContent
{
public:
    /** Builds the view at its dialog size. */
    HelpView();

    /** Fills the background and draws the separator above the button. */
    void paint (juce::Graphics&) override;
    /** Places the title, subtitle, card viewport and button. */
    void resized() override;

private:
    void applyColours (Palette const&) override;

    juce::Label title, subtitle;
    juce::Viewport viewport;
    HelpCards cards;
    juce::TextButton doneButton{ "Done" };
};

/** The session confirmation's content (540 x 260): a title, a message and a note on a panel, a
    "Keep session" button (result 0) and a primary confirm button (result 1). */
class SessionConfirmView : public DialogContent
{
public:
    /** Builds the view with the question's title, message and the confirm button's text. */
    SessionConfirmView (juce::String const& title, juce::String const& message,
                        juce::String const& confirmText);

    /** Fills the background and draws the panel. */
    void paint (juce::Graphics&) override;
    /** Places the labels and buttons. */
    void resized() override;

private:
    void applyColours (Palette const&) override;

    juce::Label titleLabel, messageLabel, noteLabel;
    juce::TextButton keepButton{ "Keep session" }, confirmButton;
};

/** The one-line text entry's content (480 x 284), used for preset names and the custom loudness
    target; the field has its name (the placeholder's text) as a label above it. Submitting (the submit button
   or Return) passes the trimmed text to the submit function: an empty answer closes the dialog, any other
   answer is shown under the field and keeps it open. Escape and "Cancel" close without submitting. */
class PresetNameView : public DialogContent
{
public:
    /** Most characters the field accepts. */
    static constexpr int maxLength = 64;

    /** Builds the view.
        @param title        the large heading
        @param initialText  what the field holds at first
        @param submit       receives the trimmed text; returns an error text, empty when accepted
        @param subtitle     the muted explanation under the title ("\n" breaks the line)
        @param placeholder  shown in the empty field, as its label above it and as its accessible title
        @param buttonText   the submit button's text */
    PresetNameView (juce::String const& title, juce::String const& initialText,
                    std::function<juce::String (juce::String const&)> submit, juce::String const& subtitle,
                    juce::String const& placeholder, juce::String const& buttonText);

    /** Fills the surface colour. */
    void paint (juce::Graphics&) override;
    /** Places the labels, field and buttons. */
    void resized() override;
    /** Gives the field the keyboard focus once the view is in its window. */
    void parentHierarchyChanged() override;

private:
    void applyColours (Palette const&) override;
    void submitText();

    std::function<juce::String (juce::String const&)> submit;
    juce::String placeholder;
    juce::Label titleLabel, subtitleLabel, errorLabel;
    juce::Label fieldLabel; /**< names the field (the placeholder's text), above it */
    juce::TextEditor editor;
    juce::TextButton cancelButton{ "Cancel" }, submitButton{ "Save" };
    bool focusRequested = false;
};

/** The About dialog's content (480 x 320): name, version, the linked libraries with their
    versions and licences, and a "Close" button. */
class AboutView : public DialogContent
{
public:
    /** Builds the view; the library versions are asked for here. */
    AboutView();

    /** The notice text: one line per linked library, with its version and licence. */
    static juce::String noticeText();

    /** Fills the surface colour. */
    void paint (juce::Graphics&) override;
    /** Places the labels and the button. */
    void resized() override;

private:
    void applyColours (Palette const&) override;

    juce::Label titleLabel, versionLabel, noticeLabel;
    juce::TextButton closeButton{ "Close" };
};

/** The Preset helper's content (620 x 618): four starting points to choose from (the first
    selected), a pause-shortening option, the "Show this on startup" preference (reported at once
    when clicked) and "Apply settings", which reports the choice number (1 to 4) and the pause
    option and closes. */
class PresetHelperView : public DialogContent
{
public:
    /** Builds the view.
        @param showOnStartup          the initial state of "Show this on startup"
        @param onApply                receives the choice number (1 to 4) and whether to shorten pauses
        @param onShowOnStartupChanged receives the new state of "Show this on startup" */
    PresetHelperView (bool showOnStartup, std::function<void (int, bool)> onApply,
                      std::function<void (bool)> onShowOnStartupChanged);

    /** Fills the surface colour and draws the backdrop of each choice, tinted when selected. */
    void paint (juce::Graphics&) override;
    /** Places the title, choices, descriptions, toggles and button. */
    void resized() override;

private:
    void applyColours (Palette const&) override;
    int chosenNumber() const;

    std::function<void (int, bool)> onApply;
    std::function<void (bool)> onShowOnStartupChanged;
    juce::Label titleLabel, subtitleLabel;
    juce::ToggleButton choices[4];
    juce::Label descriptions[4];
    juce::ToggleButton shortenPauses{ "Shorten long pauses" }, showOnStartupToggle{ "Show this on startup" };
    juce::TextButton applyButton{ "Apply settings" };
};

/** Opens Help, centred on the screen. parent is where it was asked for; Help belongs to no task
    of the window, so it is not placed over it. @returns the dialog window. */
juce::DialogWindow* showHelp (juce::Component* parent = nullptr);

/** Opens About, centred on the screen (parent as for showHelp). @returns the dialog window. */
juce::DialogWindow* showAbout (juce::Component* parent = nullptr);

/** Asks for confirmation before the session is cleared, centred on parent's top-level window;
    onConfirm runs only when the user confirms. @returns the dialog window. */
juce::DialogWindow* confirmSession (juce::String const& title, juce::String const& message,
                                    juce::String const& confirmText, juce::Component* parent,
                                    std::function<void()> onConfirm);

/** Opens the one-line text entry with the title as window title, centred on parent's top-level
    window (see PresetNameView for the arguments). @returns the dialog window. */
juce::DialogWindow* showPresetName (juce::Component* parent, juce::String const& title,
                                    juce::String const& initialText, juce::String const& subtitle,
                                    juce::String const& placeholder, juce::String const& buttonText,
                                    std::function<juce::String (juce::String const&)> submit);

/** Opens the Preset helper centred on parent's top-level window (see PresetHelperView for the
    arguments). @returns the dialog window. */
juce::DialogWindow* showPresetHelper (juce::Component* parent, bool showOnStartup,
                                      std::function<void (int, bool)> onApply,
                                      std::function<void (bool)> onShowOnStartupChanged);

} // namespace vantorell
