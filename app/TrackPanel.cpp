/*
 * Shows the voice tracks of a session as a scrolling list of rows, each with its controls and an
 * overview drawn on one common time axis. setTracks builds the rows and gives each its index and
 * the session's end; a control's change then runs from the row's reportChange through the panel's
 * lambda to the owner's callback. Nothing here writes an edit back into a track: the owner hands
 * the new state to updateDisplay, which changes the drawing and leaves the controls alone. Rows
 * report the index they were built with, so a list whose order or length changes needs setTracks
 * again.
 */
#include "TrackPanel.h"
#include "vantorell/Catalog.h"

#include <algorithm>

namespace vantorell
{

namespace
{
constexpr int rowHeight = 128;
constexpr float centreY = 96.0f;
// Around centreY the overview spans y 74 to 118 of the 128-pixel row, starting just where
// driftLabel ends (62 + 12 = 74). Change these three constants together with the bounds in
// resized.
constexpr float overviewReach = 22.0f;

double sessionEndOf (std::vector<VoiceTrack> const& tracks)
{
    // Starting from zero gives an empty list an end of 0, which paint takes as "no time scale".
    double end = 0.0;
    for (auto const& t : tracks)
        end = std::max (end, t.offset + t.duration);
    return end;
}

juce::Font labelFont()
{
    return juce::Font (13.0f);
}
} // namespace

//==============================================================================
TrackRow::TrackRow (VoiceTrack const& shown, double end, std::function<void (double, bool, double)> changed,
                    std::function<void()> removed)
    : track (shown)
    , sessionEnd (end)
    , onChange (std::move (changed))
    , onRemoveClicked (std::move (removed))
{
    name.setText (track.file.getFileName(), juce::dontSendNotification);
    name.setFont (juce::Font (14.0f, juce::Font::bold));
    // At full scale a long file name is cut short with an ellipsis instead of being squeezed.
    name.setMinimumHorizontalScale (1.0f);
    volumeLabel.setFont (labelFont());
    offsetLabel.setFont (labelFont());
    offsetLabel.setJustificationType (juce::Justification::centredRight);
    driftLabel.setFont (juce::Font (11.0f));
    driftLabel.setJustificationType (juce::Justification::centredRight);
    driftLabel.setTooltip (
        "Alignment found that this recorder's clock runs at another speed; the mix "
        "resamples the track so that it keeps time. Undo alignment removes the correction.");
    showDrift();

    mute.setToggleState (track.muted, juce::dontSendNotification);
    mute.onClick = [this] { reportChange(); };

    volumeSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    // The range has to come before the value, because setValue clamps: in a slider's default range
    // of 0 to 10, a volume of -6 dB would turn into 0.
    volumeSlider.setRange (-24.0, 12.0, 0.1);
    volumeSlider.setValue (track.volumeDb, juce::dontSendNotification);
    volumeSlider.setTextValueSuffix (" dB");
    volumeSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 65, 24);
    // With its own wheel handling off, the slider passes the wheel on to its parents, so scrolling
    // across a row cannot alter a level by accident.
    volumeSlider.setScrollWheelEnabled (false);
    volumeSlider.onValueChange = [this] { reportChange(); };

    // The tooltip goes first: the slider hands it to its text box and buttons when it builds them.
    offsetSlider.setTooltip (
        "Positive offsets delay this track. Negative offsets trim its beginning. Align tracks "
        "can estimate timing from shared audio.");
    offsetSlider.setSliderStyle (juce::Slider::IncDecButtons);
    offsetSlider.setRange (-3600.0, 3600.0, 0.001);
    offsetSlider.setValue (track.offset, juce::dontSendNotification);
    offsetSlider.setTextValueSuffix (" s");
    offsetSlider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 95, 24);
    offsetSlider.setScrollWheelEnabled (false);
    offsetSlider.onValueChange = [this] { reportChange(); };

    auto const trackName = track.file.getFileName();
    // Every row has the same controls, so the file name in these titles lets a screen reader user
    // tell them apart.
    mute.setTitle ("Mute " + trackName);
    volumeSlider.setTitle ("Volume of " + trackName);
    offsetSlider.setTitle ("Timing offset of " + trackName);
    remove.setTitle ("Remove " + trackName);
    // JUCE sliders do not take keyboard focus unless asked to.
    for (auto* slider : { &volumeSlider, &offsetSlider })
        slider->setWantsKeyboardFocus (true);

    remove.setComponentID ("compact");
    remove.onClick = [this]
    {
        if (onRemoveClicked)
            onRemoveClicked();
    };

    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &name, &mute, &volumeSlider, &offsetSlider, &volumeLabel, &offsetLabel, &remove })
        addAndMakeVisible (c);
    // Added without being made visible, since showDrift has already decided that above;
    // addAndMakeVisible would show the label for tracks without drift too.
    addChildComponent (driftLabel);

    // Installed last so that the children rebuild their parts (slider text boxes and buttons) with it.
    setLookAndFeel (&look);
}

TrackRow::~TrackRow()
{
    // JUCE requires that no component still uses a look when it is destroyed, and look is a member
    // of this row.
    setLookAndFeel (nullptr);
}

void TrackRow::setDisplay (VoiceTrack const& shown, double newSessionEnd)
{
    track = shown;
    sessionEnd = newSessionEnd;
    // Reads track, so it must follow the assignment.
    showDrift();
}

juce::String TrackRow::driftText (VoiceTrack const& track)
{
    // Exactly zero stands for "no drift". A tiny value still gives a line: 0.04 reads "+0.0 ppm",
    // and -12.34 reads "-12.3 ppm" with the sign from the number itself.
    if (track.driftPpm == 0.0)
        return {};
    return "Drift corrected: " + juce::String (track.driftPpm > 0.0 ? "+" : "") +
           juce::String (track.driftPpm, 1) + " ppm";
}

void TrackRow::showDrift()
{
    auto const text = driftText (track);
    driftLabel.setText (text, juce::dontSendNotification);
    driftLabel.setVisible (text.isNotEmpty());
}

void TrackRow::reportChange()
{
    // Sends all three values whichever control moved, and takes them from the controls because
    // track may be older than what the user sees.
    if (onChange)
        onChange (volumeSlider.getValue(), mute.getToggleState(), offsetSlider.getValue());
}

// Also runs at the end of the constructor, through setLookAndFeel, which is how a new row gets its
// first colours.
void TrackRow::lookAndFeelChanged()
{
    // Runs before the children hear of the change, so the sliders rebuild their text boxes in
    // these colours.
    auto const p = applyPaletteTo (look);
    look.setColour (juce::Slider::textBoxTextColourId, p.text);
    look.setColour (juce::Slider::textBoxBackgroundColourId, p.background);
    look.setColour (juce::Slider::textBoxOutlineColourId, p.line);
    look.setColour (juce::Slider::textBoxHighlightColourId, p.accent.withAlpha (0.3f));
    look.setColour (juce::ToggleButton::tickDisabledColourId, p.mutedText);
}

void TrackRow::resized()
{
    int const w = getWidth();
    name.setBounds (16, 6, w - 120, 25);
    remove.setBounds (w - 93, 6, 78, 25);
    mute.setBounds (12, 36, 80, 26);
    volumeLabel.setBounds (100, 36, 55, 26);
    // The slider ends 10 pixels before offsetLabel: at w = 600 it is 175 wide and ends at 330,
    // with the label at 340. Below 546 it stays at 120.
    volumeSlider.setBounds (155, 36, w < 546 ? 120 : w - 425, 26);
    offsetLabel.setBounds (w - 260, 36, 95, 26);
    offsetSlider.setBounds (w - 160, 36, 144, 26);
    driftLabel.setBounds (w - 260, 62, 244, 12); // above the overview's reach
}

void TrackRow::paint (juce::Graphics& g)
{
    Palette const p;
    int const w = getWidth(), h = getHeight();
    g.fillAll (p.surface);

    // Setting colours while painting does not loop, as JUCE reacts to setColour only when the
    // colour differs from the one set before.
    for (auto* label : { &name, &volumeLabel, &offsetLabel })
        label->setColour (juce::Label::textColourId, p.text);
    driftLabel.setColour (juce::Label::textColourId, p.mutedText);
    mute.setColour (juce::ToggleButton::textColourId, p.text);
    mute.setColour (juce::ToggleButton::tickColourId, p.accent);

    g.setColour (p.line);
    g.drawLine (16.0f, centreY, (float) w - 16.0f, centreY);

    g.setColour (track.muted ? p.mutedText.withAlpha (0.3f) : p.accent.withAlpha (0.6f));
    // The end is the divisor for x below, so without a positive one only the centre line is drawn.
    if (sessionEnd > 0.0)
    {
        auto const n = (double) track.overview.size();
        for (size_t i = 0; i < track.overview.size(); ++i)
        {
            // Overview points are spread evenly over the recorder's own time, and dividing by the
            // clock's speed turns that into session time. At +40 ppm, 3600 recorded seconds cover
            // 3599.856 s of the session.
            double const t = track.offset + ((double) i / n) * track.duration / (1.0 + track.driftPpm * 1e-6);
            // A negative offset puts the first points before the session's start: at -5 s, those
            // of the first five seconds are left out.
            if (t < 0.0 || t > sessionEnd)
                continue;
            // Maps 0 to the centre line's left end and sessionEnd to its right end: at w = 600,
            // half the session lands on 16 + 0.5 * 568 = 300.
            int const x = (int) (16.0 + (t / sessionEnd) * (w - 32));
            // Capped at 1 so that a louder peak cannot run into the drift label or the separator.
            float const a = std::min (track.overview[i], 1.0f) * overviewReach;
            g.drawVerticalLine (x, centreY - a, centreY + a);
        }
    }

    g.setColour (p.line);
    g.drawLine (0.0f, (float) h - 1.0f, (float) w, (float) h - 1.0f);
}

//==============================================================================
void TrackPanel::PageFirstViewport::mouseWheelMove (juce::MouseEvent const& e,
                                                    juce::MouseWheelDetails const& wheel)
{
    // The search starts above the panel. The page reports true only if it used the wheel, so at
    // its end, or with no page around, the event falls through to the list.
    if (auto* page = getParentComponent() != nullptr
                         ? getParentComponent()->findParentComponentOfClass<juce::Viewport>()
                         : nullptr)
        if (page->useMouseWheelMoveIfNeeded (e, wheel))
            return;
    juce::Viewport::mouseWheelMove (e, wheel);
}

TrackPanel::TrackPanel()
{
    // False keeps ownership here: rowContainer is a member and must not be deleted by the
    // viewport.
    viewport.setViewedComponent (&rowContainer, false);
    viewport.setScrollBarsShown (true, false);

    title.setFont (juce::Font (13.0f, juce::Font::bold));
    hint.setFont (juce::Font (11.0f));
    bleedLabel.setFont (juce::Font (12.0f));

    // Ids are shifted by one because ComboBox keeps 0 for "nothing selected".
    for (auto const& entry : bleedReductions)
        bleedChoice.addItem (entry.label, entry.strength + 1);
    bleedChoice.setSelectedId (Settings{}.bleedReduction + 1, juce::dontSendNotification);
    bleedChoice.setTitle ("Echo / bleed reduction");
    bleedChoice.setTooltip (
        "Reduces lower-level copies of another microphone's audio, including changing delays up "
        "to 700 ms. Start with Gentle. Update preview to listen. Strong can affect overlapping "
        "voices. Room reverberation inside a microphone remains.");
    bleedChoice.onChange = [this]
    {
        // Carries no value; the receiver reads the selection from bleedChoice.
        if (onBleedChange)
            onBleedChange();
    };

    alignButton.onClick = [this]
    {
        if (onAlign)
            onAlign();
    };
    undoButton.onClick = [this]
    {
        if (onUndoAlignment)
            onUndoAlignment();
    };

    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &title, &hint, &bleedLabel, &bleedChoice, &alignButton, &undoButton, &viewport })
        addAndMakeVisible (c);
}

TrackPanel::~TrackPanel()
{
    rows.clear();
    // viewport is declared before rowContainer and so outlives it; this lets go of the container
    // while it still exists.
    viewport.setViewedComponent (nullptr, false);
}

void TrackPanel::setTracks (std::vector<VoiceTrack> const& tracks)
{
    JUCE_ASSERT_MESSAGE_THREAD
    rows.clear();
    double const end = sessionEndOf (tracks);
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        // Captured by value, so the row keeps this index for its whole life.
        int const j = (int) i;
        auto* row = rows.add (std::make_unique<TrackRow> (
            tracks[i], end,
            [this, j] (double volumeDb, bool muted, double offset)
            {
                if (onTrackChange)
                    onTrackChange (j, volumeDb, muted, offset);
            },
            [this, j]
            {
                if (onRemove)
                    onRemove (j);
            }));
        // The container only displays the row; rows owns it, and deleting a row also takes it out
        // of the container.
        rowContainer.addAndMakeVisible (row);
    }
    // The panel's own size has not changed, so JUCE would not call this; without it the new rows
    // would have no bounds.
    resized();
    // Makes the empty-list text appear or vanish.
    repaint();
}

void TrackPanel::updateDisplay (std::vector<VoiceTrack> const& tracks)
{
    JUCE_ASSERT_MESSAGE_THREAD
    double const end = sessionEndOf (tracks);
    int const count = std::min (rows.size(), (int) tracks.size());
    for (int i = 0; i < count; ++i)
    {
        // Each row gets the new end even if only one track moved, since a longer session shrinks
        // every overview.
        rows[i]->setDisplay (tracks[(size_t) i], end);
        rows[i]->repaint();
    }
}

void TrackPanel::resized()
{
    int const w = getWidth(), h = getHeight();
    title.setBounds (20, 8, w - 310, 22);
    alignButton.setBounds (w - 275, 8, 120, 28);
    undoButton.setBounds (w - 150, 8, 130, 28);
    hint.setBounds (20, 30, w - 40, 20);
    bleedLabel.setBounds (20, 57, 170, 28);
    bleedChoice.setBounds (195, 57, 150, 28);
    viewport.setBounds (8, 94, w - 16, h - 102);

    // From 617 on, the rows leave 16 pixels free at the right, where the vertical scroll bar sits
    // (617 gives 601); below that they stay at 600, which keeps the controls from overlapping.
    int const containerWidth = viewport.getWidth() < 617 ? 600 : viewport.getWidth() - 16;
    // Three rows need 384 pixels; a shorter list still fills the viewport.
    rowContainer.setSize (containerWidth, std::max (rowHeight * rows.size(), viewport.getHeight()));
    for (int i = 0; i < rows.size(); ++i)
        rows[i]->setBounds (0, rowHeight * i, containerWidth, rowHeight);
}

void TrackPanel::paint (juce::Graphics& g)
{
    Palette const p;
    auto const bounds = getLocalBounds().toFloat();
    g.setColour (p.surface);
    g.fillRoundedRectangle (bounds, 14.0f);
    g.setColour (p.line);
    // The half-pixel inset puts the one-pixel outline wholly inside the bounds, and the limits at
    // zero avoid a negative size before the panel has been laid out.
    g.drawRoundedRectangle (bounds.getX() + 0.5f, bounds.getY() + 0.5f,
                            std::max (bounds.getWidth() - 1.0f, 0.0f),
                            std::max (bounds.getHeight() - 1.0f, 0.0f), 14.0f, 1.0f);

    title.setColour (juce::Label::textColourId, p.text);
    bleedLabel.setColour (juce::Label::textColourId, p.text);
    hint.setColour (juce::Label::textColourId, p.mutedText);

    if (rows.isEmpty())
    {
        g.setColour (p.mutedText);
        g.setFont (juce::Font (14.0f));
        // Painted by the panel behind the viewport, and visible because an empty rowContainer
        // draws nothing over it.
        g.drawText ("Drop participant recordings here or choose Add tracks", viewport.getBounds(),
                    juce::Justification::centred, true);
    }
}

} // namespace vantorell
