/*
 * Draws the program's buttons, combo boxes, radio marks and sliders in the colours of the chosen
 * theme. The drawing methods keep no state of their own: the framework calls them while painting,
 * and what they show follows from the shared theme number, the component's state and, for buttons,
 * its component id. A button is painted in two passes, background then text, and both test the
 * same ids, so a new style usually needs a branch in each. Colours that the framework reads from
 * the look itself are stored there by the last function, which therefore has to run again after a
 * theme change.
 */
#include "LookAndFeel.h"

namespace vantorell
{

Palette::Palette()
{
    // Values other than 1 and 3 give the light theme, so 2 needs no test of its own.
    dark = currentTheme == 1 ? juce::Desktop::getInstance().isDarkModeActive() : currentTheme == 3;
    background = juce::Colour (dark ? 0xff111817 : 0xfff3f5f2);
    surface = juce::Colour (dark ? 0xff1a2321 : 0xffffffff);
    text = juce::Colour (dark ? 0xffeef5ef : 0xff182c27);
    mutedText = juce::Colour (dark ? 0xff9bada5 : 0xff61746c);
    line = juce::Colour (dark ? 0xff30403a : 0xffe0e7e1);
    accent = juce::Colour (dark ? 0xff99e2bd : 0xff276449);
    // An amber apart from the accent's green, readable on the surface in both themes (4.5:1 and more).
    warning = juce::Colour (dark ? 0xfff2ae6b : 0xffa34a0f);
}

namespace
{
// The whole id has to match, including case. A component has just one id, so styles can't be
// combined: a "compact" button can't also be "primary".
bool hasStyle (juce::Component const& c, char const* style)
{
    return c.getComponentID() == style;
}
} // namespace

void VantorellLook::drawButtonBackground (juce::Graphics& g, juce::Button& button, juce::Colour const&,
                                          bool highlighted, bool down)
{
    Palette const p;
    auto const b = button.getLocalBounds().toFloat();
    bool const enabled = button.isEnabled();

    // The transport circle returns early, so hovering, pressing and the toggle state don't change
    // it.
    if (hasStyle (button, "transport"))
    {
        auto const circle =
            juce::Rectangle<float> (b.getX() + 1.0f, b.getY() + 1.0f, juce::jmax (0.0f, b.getWidth() - 2.0f),
                                    juce::jmax (0.0f, b.getHeight() - 2.0f));
        g.setColour (p.accent.withAlpha (enabled ? 1.0f : 0.3f));
        g.fillEllipse (circle);
        return;
    }

    bool const primary = hasStyle (button, "primary");
    auto fill = primary ? p.accent : p.surface;
    if (! primary && button.getToggleState())
        fill = fill.interpolatedWith (p.accent, 0.12f);
    // The tints build on each other: a toggled button that is hovered and pressed gets the accent
    // tint, then 6% and then 8% of the text colour.
    if (highlighted && enabled)
        fill = fill.interpolatedWith (p.text, 0.06f);
    if (down && enabled)
        fill = fill.interpolatedWith (p.text, 0.08f);
    if (! enabled)
        fill = fill.withAlpha (0.55f);

    // The half-pixel inset centres the one-pixel outline on pixel centres, which keeps it sharp
    // and inside the bounds: a button 100 wide is drawn from 0.5 to 99.5.
    auto const r = juce::Rectangle<float> (b.getX() + 0.5f, b.getY() + 0.5f,
                                           juce::jmax (b.getWidth() - 1.0f, 0.0f), b.getHeight() - 1.0f);
    g.setColour (fill);
    g.fillRoundedRectangle (r, 9.0f);
    if (! primary && ! hasStyle (button, "segment"))
    {
        g.setColour (button.getToggleState() ? p.accent : p.line);
        g.drawRoundedRectangle (r, 9.0f, 1.0f);
    }
}

void VantorellLook::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    Palette const p;
    bool const enabled = button.isEnabled();
    auto const b = button.getLocalBounds();
    float const w = (float) button.getWidth();
    float const h = (float) button.getHeight();

    if (hasStyle (button, "transport"))
    {
        g.setColour (p.onAccent().withAlpha (enabled ? 1.0f : 0.4f));
        float const cx = w / 2.0f, cy = h / 2.0f;
        // The caption is never drawn here but selects the icon: exactly "Pause" gives the two
        // bars, any other text the play triangle. Rewording or translating the caption changes the
        // icon.
        if (button.getButtonText() == "Pause")
        {
            g.fillRoundedRectangle (cx - 7.0f, cy - 9.0f, 5.0f, 18.0f, 1.0f);
            g.fillRoundedRectangle (cx + 2.0f, cy - 9.0f, 5.0f, 18.0f, 1.0f);
        }
        else
        {
            juce::Path triangle;
            // The corners lie at -5, -5 and +10 from the centre, so the triangle's centre of mass
            // falls on cx and it looks centred in the circle.
            triangle.addTriangle (cx - 5.0f, cy - 10.0f, cx - 5.0f, cy + 10.0f, cx + 10.0f, cy);
            g.fillPath (triangle);
        }
        return;
    }

    bool const back = hasStyle (button, "skipback");
    if (back || hasStyle (button, "skipahead"))
    {
        g.setColour (p.text.withAlpha (enabled ? 1.0f : 0.3f));
        // The sign mirrors both arrows around their own x. With a width of 40 the arrows sit at 16
        // and 24; forward, their tips are at 20 and 28, backward at 12 and 20.
        float const d = back ? -1.0f : 1.0f;
        float const m = w / 2.0f;
        for (float const x : { m - 4.0f, m + 4.0f })
        {
            juce::Path triangle;
            triangle.addTriangle (x + 4.0f * d, 14.0f, x - 3.0f * d, 9.0f, x - 3.0f * d, 19.0f);
            g.fillPath (triangle);
        }
        g.setFont (juce::Font (10.0f, juce::Font::bold));
        // Taking the maximum with 3 before subtracting 3 keeps the height from going negative on
        // low buttons. A height of 40 leaves 16 pixels, from 21 to 37.
        g.drawFittedText ("10", b.getX(), b.getY() + 21, b.getWidth(), juce::jmax (b.getHeight() - 21, 3) - 3,
                          juce::Justification::centred, 1);
        return;
    }

    bool const primary = hasStyle (button, "primary");
    g.setColour ((primary ? p.onAccent() : p.text).withAlpha (enabled ? 1.0f : 0.35f));
    float const height = hasStyle (button, "compact") ? 11.0f : hasStyle (button, "segment") ? 12.0f : 14.0f;
    g.setFont (juce::Font (height, juce::Font::bold));
    // Narrow buttons give up their margin to keep the caption readable: a width of 40 leaves 20
    // pixels for text, a width of 39 leaves 35.
    int const inset = button.getWidth() > 39 ? 10 : 2;
    auto const area = b.withTrimmedLeft (inset).withWidth (juce::jmax (0, b.getWidth() - 2 * inset));
    g.drawText (button.getButtonText(), area, juce::Justification::centred, true);
}

void VantorellLook::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                  juce::ComboBox& box)
{
    Palette const p;
    auto const r = juce::Rectangle<float> (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f);
    g.setColour (p.background);
    g.fillRoundedRectangle (r, 8.0f);
    g.setColour (p.line);
    g.drawRoundedRectangle (r, 8.0f, 1.0f);

    juce::Path chevron;
    auto const w = (float) width, h = (float) height;
    // The chevron is placed from the right edge and ignores the button rectangle passed in, so its
    // position must agree with the label width set in positionComboBoxText.
    chevron.startNewSubPath (w - 22.0f, 0.45f * h);
    chevron.lineTo (w - 18.0f, 0.55f * h);
    chevron.lineTo (w - 14.0f, 0.45f * h);
    g.setColour (p.mutedText.withAlpha (box.isEnabled() ? 1.0f : 0.4f));
    g.strokePath (chevron, juce::PathStrokeType (1.5f));
}

juce::Font VantorellLook::getComboBoxFont (juce::ComboBox&)
{
    return juce::Font (13.0f);
}

void VantorellLook::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The label ends 28 pixels before the right edge, 6 pixels short of the chevron.
    label.setBounds (12, 0, box.getWidth() - 40, box.getHeight());
    label.setFont (getComboBoxFont (box));
    // Unlike the painted colours, this one is stored in the label and keeps the theme of this call
    // until it is set again.
    label.setColour (juce::Label::textColourId, Palette().text);
}

void VantorellLook::drawComboBoxTextWhenNothingSelected (juce::Graphics& g, juce::ComboBox& box,
                                                         juce::Label& label)
{
    g.setColour (Palette().mutedText);
    g.setFont (getComboBoxFont (box));
    auto const area = label.getBounds();
    g.drawFittedText (box.getTextWhenNothingSelected(),
                      area.withTrimmedLeft (2).withWidth (juce::jmax (0, area.getWidth() - 4)),
                      juce::Justification::centredLeft, 1);
}

void VantorellLook::drawTickBox (juce::Graphics& g, juce::Component& component, float x, float y, float w,
                                 float h, bool ticked, bool isEnabled, bool highlighted, bool down)
{
    auto const* button = dynamic_cast<juce::Button*> (&component);
    // Group id 0 means the button belongs to no radio group.
    if (button == nullptr || button->getRadioGroupId() == 0)
    {
        LookAndFeel_V4::drawTickBox (g, component, x, y, w, h, ticked, isEnabled, highlighted, down);
        return;
    }
    Palette const p;
    auto const circle = juce::Rectangle<float> (x, y, w, h).reduced (0.5f);
    g.setColour ((ticked ? p.accent : p.mutedText).withAlpha (isEnabled ? 1.0f : 0.4f));
    g.drawEllipse (circle, 1.5f);
    // The dot scales with the mark: a 16-pixel box gives a 15-pixel circle and a dot of about 6.9.
    if (ticked)
        g.fillEllipse (circle.reduced (circle.getWidth() * 0.27f));
}

void VantorellLook::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                      float, float, juce::Slider::SliderStyle, juce::Slider& slider)
{
    Palette const p;
    float const cy = (float) y + (float) height * 0.5f;
    g.setColour (p.line);
    g.fillRoundedRectangle ((float) x, cy - 2.0f, (float) width, 4.0f, 2.0f);
    g.setColour (p.accent.withAlpha (slider.isEnabled() ? 1.0f : 0.35f));
    // sliderPos is a pixel position, not the slider's value, so the filled part is its distance
    // from x, held at zero or more.
    g.fillRoundedRectangle ((float) x, cy - 2.0f, juce::jmax (sliderPos - (float) x, 0.0f), 4.0f, 2.0f);
    auto const thumb = juce::Rectangle<float> (16.0f, 16.0f).withCentre ({ sliderPos, cy });
    g.setColour (p.surface);
    g.fillEllipse (thumb);
    g.setColour (p.accent);
    g.drawEllipse (thumb, 2.0f);
}

Palette applyPaletteTo (VantorellLook& look)
{
    Palette const p;
    // The scheme has to come first, because setting it resets the look's colours and would
    // overwrite the menu and tooltip colours below.
    look.setColourScheme (p.dark ? juce::LookAndFeel_V4::getDarkColourScheme()
                                 : juce::LookAndFeel_V4::getLightColourScheme());
    look.setColour (juce::PopupMenu::backgroundColourId, p.surface);
    look.setColour (juce::PopupMenu::textColourId, p.text);
    look.setColour (juce::PopupMenu::highlightedBackgroundColourId, p.accent);
    look.setColour (juce::PopupMenu::highlightedTextColourId, p.onAccent());
    look.setColour (juce::TooltipWindow::backgroundColourId, p.surface);
    look.setColour (juce::TooltipWindow::textColourId, p.text);
    return p;
}

} // namespace vantorell
