// The waveform's manual content marks: a selection dragged on the lanes, "Protect as music" and
// "Treat as speech" from the right-click menu, the marks under the content strip, and their removal.

#include "MainView.h"

namespace vantorell
{

namespace
{
constexpr int protectChoice = 1;
constexpr int speechChoice = 2;
constexpr int removeChoice = 3;
constexpr float markHeight = 3.0f;              // pixels: the mark bar under the content strip
constexpr float markGap = 1.0f;                 // pixels between the strip and the mark bar
constexpr float selectionAlpha = 0.14f;         // the selection's tint over the lanes
constexpr juce::uint32 musicMark = 0xff9376c9;  // the content strip's Music colour
constexpr juce::uint32 speechMark = 0xff41936b; // the content strip's Speech colour
} // namespace

void MainView::select (double start, double end)
{
    double const duration = std::max (session.original.duration, 0.0);
    selectionStart = juce::jlimit (0.0, duration, std::min (start, end));
    selectionEnd = juce::jlimit (0.0, duration, std::max (start, end));
    repaint();
}

void MainView::markSelection (bool protect)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (changeMarks ([this, protect] (std::function<void()> const& reload)
                     { return session.markSpan (selection(), protect, reload); }))
        select (0.0, 0.0);
}

void MainView::removeMarkAt (double t)
{
    JUCE_ASSERT_MESSAGE_THREAD
    changeMarks ([this, t] (std::function<void()> const& reload) { return session.unmarkAt (t, reload); });
}

bool MainView::changeMarks (std::function<bool (std::function<void()> const&)> const& change)
{
    if (busy)
        return false;
    player.pause();
    // The preview no longer matches the marks: the player goes back to the recording.
    bool const changed = change (
        [this]
        {
            if (session.file.existsAsFile())
                player.load (session.file, juce::File(), nullptr, {});
        });
    if (! changed)
        return false;
    statusLabel.setText ("Preview out of date. Click Update preview to hear the current settings.",
                         juce::dontSendNotification);
    repaint();
    return true;
}

juce::PopupMenu MainView::waveMenu (double t) const
{
    bool const selected = selectionEnd - selectionStart >= 0.1 && ! busy;
    juce::PopupMenu menu;
    menu.addItem (protectChoice, "Protect as music", selected);
    menu.addItem (speechChoice, "Treat as speech", selected);
    menu.addSeparator();
    menu.addItem (removeChoice, "Remove mark", session.markAt (t).has_value() && ! busy);
    return menu;
}

void MainView::waveMenuChoice (int result, double t)
{
    if (result == protectChoice || result == speechChoice)
        markSelection (result == protectChoice);
    else if (result == removeChoice)
        removeMarkAt (t);
}

void MainView::paintMarks (juce::Graphics& g, float x0, float width, float stripY, float lanesY,
                           float lanesHeight)
{
    double const visible = visibleSeconds();
    if (visible <= 0.0)
        return;
    auto span = [&] (TimeRange r, float y, float h)
    {
        double const from = std::max (r.start, viewStart), to = std::min (r.end, viewStart + visible);
        if (to <= from)
            return;
        float const left = x0 + width * (float) ((from - viewStart) / visible);
        float const right = x0 + width * (float) ((to - viewStart) / visible);
        g.fillRect (juce::Rectangle<float> (left, y, std::max (right - left, 1.0f), h));
    };
    float const markY = stripY + 5.0f + markGap;
    g.setColour (juce::Colour (musicMark));
    for (auto const& r : session.settings.protectedRanges)
        span (r, markY, markHeight);
    g.setColour (juce::Colour (speechMark));
    for (auto const& r : session.settings.speechRanges)
        span (r, markY, markHeight);
    if (selectionEnd > selectionStart)
    {
        g.setColour (Palette().accent.withAlpha (selectionAlpha));
        span (selection(), lanesY, lanesHeight);
    }
}

} // namespace vantorell
