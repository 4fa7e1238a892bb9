/*
 * Renders single buttons offscreen through the look-and-feel and reads pixels back, and checks
 * which colours a palette picks for each theme. The theme comes from the global currentTheme, so a
 * ThemeScope is opened before a Palette is built or a button is drawn. Expected colours are mostly
 * taken from a Palette made under the same scope, and pixels are compared with a tolerance because
 * blending and antialiasing shift the channels.
 */
#include "LookAndFeel.h"
#include "UiHarness.h"

#include <gtest/gtest.h>

using namespace vantorell;

namespace
{
// The destructor sets theme 1 rather than the earlier value, so scopes must follow one another: a
// nested one would leave the outer scope running under theme 1.
struct ThemeScope
{
    explicit ThemeScope (int theme) { currentTheme = theme; }
    ~ThemeScope() { currentTheme = 1; }
};

juce::Image render (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

// A button drawn by the look at a given size, id and state.
struct StyledButton
{
    StyledButton (juce::String const& id, juce::String const& text, int w, int h)
    {
        button.setLookAndFeel (&look);
        button.setComponentID (id);
        button.setButtonText (text);
        button.setSize (w, h);
    }
    // The button refers to the look without owning it, so it lets go before either member is
    // destroyed.
    ~StyledButton() { button.setLookAndFeel (nullptr); }

    VantorellLook look;
    juce::TextButton button;
};

bool near (juce::Colour a, juce::Colour b, int tolerance = 2)
{
    // The channels are uint8 and promote to int, so 3 - 5 gives -2 here and not a wrapped 254.
    return std::abs (a.getRed() - b.getRed()) <= tolerance &&
           std::abs (a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs (a.getBlue() - b.getBlue()) <= tolerance &&
           std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
}
} // namespace

TEST (Palette, ThemesChooseTheirColours)
{
    {
        ThemeScope light (2);
        Palette const p;
        EXPECT_FALSE (p.dark);
        EXPECT_EQ (p.background.getARGB(), 0xfff3f5f2u);
        EXPECT_EQ (p.accent.getARGB(), 0xff276449u);
        EXPECT_EQ (p.onAccent().getARGB(), 0xffffffffu);
    }
    {
        ThemeScope dark (3);
        Palette const p;
        EXPECT_TRUE (p.dark);
        EXPECT_EQ (p.surface.getARGB(), 0xff1a2321u);
        EXPECT_EQ (p.text.getARGB(), 0xffeef5efu);
        EXPECT_EQ (p.onAccent().getARGB(), 0xff14291eu);
    }
    {
        ThemeScope system (1);
        EXPECT_EQ (Palette().dark, juce::Desktop::getInstance().isDarkModeActive());
    }
}

TEST (VantorellLook, DisabledPrimaryButtonIsFadedAccent)
{
    ThemeScope light (2);
    StyledButton b ("primary", "", 120, 34);
    b.button.setEnabled (false);
    auto const image = render (b.button);
    // Nothing is painted behind the button, so the fade stays in the alpha channel: 0.55 is about
    // 140 of 255. The empty text keeps letters off the centre pixel.
    auto const expected = Palette().accent.withAlpha (0.55f);
    EXPECT_TRUE (near (image.getPixelAt (60, 17), expected)) << image.getPixelAt (60, 17).toString();
}

TEST (VantorellLook, ToggledSegmentIsTintedWithoutOutline)
{
    ThemeScope light (2);
    StyledButton segment ("segment", "", 100, 30);
    segment.button.setClickingTogglesState (true);
    segment.button.setToggleState (true, juce::dontSendNotification);
    auto const image = render (segment.button);
    Palette const p;
    EXPECT_TRUE (near (image.getPixelAt (50, 15), p.surface.interpolatedWith (p.accent, 0.12f)));
    // An ordinary toggled button has an accent outline where the segment has none.
    StyledButton ordinary ("", "", 100, 30);
    ordinary.button.setToggleState (true, juce::dontSendNotification);
    auto const outlined = render (ordinary.button);
    EXPECT_GT (outlined.getPixelAt (50, 0).getAlpha(), 60);
    EXPECT_FALSE (near (image.getPixelAt (50, 0), p.accent, 60));
}

TEST (VantorellLook, PlayButtonShowsBarsOnlyForPause)
{
    ThemeScope light (2);
    StyledButton play ("transport", "Play", 48, 48);
    StyledButton pause ("transport", "Pause", 48, 48);
    // Between the two pause bars (x = 22..25) lies the play triangle's body.
    auto const onAccent = Palette().onAccent();
    EXPECT_TRUE (near (render (play.button).getPixelAt (24, 24), onAccent, 40));
    EXPECT_FALSE (near (render (pause.button).getPixelAt (24, 24), onAccent, 40));
    EXPECT_TRUE (near (render (pause.button).getPixelAt (19, 24), onAccent, 40));
}

TEST (VantorellLook, SkipLabelNeedsMoreThan24Pixels)
{
    ThemeScope light (2);
    auto labelInk = [] (int height)
    {
        StyledButton skip ("skipahead", "", 44, height);
        auto const image = render (skip.button);
        int ink = 0;
        // At height 40 this scans rows 21 to 37, at height 24 row 21 alone.
        for (int y = 21; y < height - 2; ++y)
            for (int x = 4; x < 40; ++x)
                ink += image.getPixelAt (x, y).getBrightness() < 0.5f ? 1 : 0;
        return ink;
    };
    EXPECT_GT (labelInk (40), 5);
    EXPECT_EQ (labelInk (24), 0);
}
