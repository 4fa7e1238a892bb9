#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vantorell
{

/** The theme choice shared by everything that draws: 1 = follow the system, 2 = light, 3 = dark.
    Set once at start from the settings file and afterwards only by the theme box. Message thread
    only. */
inline int currentTheme = 1;

/** The seven theme colours, built afresh from currentTheme wherever something is drawn. Cheap: it
    asks the desktop for its dark mode only when the theme follows the system. */
struct Palette
{
    Palette();

    bool dark = false;
    juce::Colour background; /**< window fill, segment backdrop, combo box fill */
    juce::Colour surface;    /**< cards, banner, ordinary buttons, menus, dialog panels */
    juce::Colour text;       /**< body text, labels, playhead */
    juce::Colour mutedText;  /**< captions, hints, placeholders */
    juce::Colour line;       /**< outlines, separators, slider track */
    juce::Colour accent;     /**< primary and transport buttons, progress, processed values */
    juce::Colour warning;    /**< read-outs that need a look before export (heavy limiting, long cuts) */

    /** Text and icons drawn on the accent colour. */
    juce::Colour onAccent() const noexcept { return dark ? juce::Colour (0xff14291e) : juce::Colours::white; }
};

/** The program's drawing style on top of the V4 look: rounded buttons whose style follows the
    component id ("primary", "transport", "skipback", "skipahead", "segment", "compact", or none),
    flat combo boxes and a thin linear slider. Colours come from a fresh Palette at every call. */
class VantorellLook : public juce::LookAndFeel_V4
{
public:
    void drawButtonBackground (juce::Graphics&, juce::Button&, juce::Colour const& backgroundColour,
                               bool highlighted, bool down) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    void drawComboBoxTextWhenNothingSelected (juce::Graphics&, juce::ComboBox&, juce::Label&) override;
    /** A round radio mark for buttons in a radio group, the usual tick box for other toggles. */
    void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked,
                      bool isEnabled, bool highlighted, bool down) override;
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                           juce::Slider&) override;
};

/** Gives a look the framework's light or dark colour scheme for the current palette, with menus
    and tooltips in the palette's surface, text and accent colours. Returns the palette used. */
Palette applyPaletteTo (VantorellLook& look);

} // namespace vantorell
