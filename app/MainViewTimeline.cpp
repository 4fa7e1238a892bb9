// The main view's drawing and its waveform timeline: cards, read-outs, settings headings, the
// empty-state drop area, and zooming, panning, seeking and the content tooltip.

#include "Choices.h"
#include "MainView.h"

#include <cmath>

namespace vantorell
{

namespace
{
// Zoom is the whole duration divided by the stretch on show, so 1 fits everything and at 64 a
// 64-minute recording shows one minute.
constexpr double maxZoom = 64.0;
constexpr float timelineLeft = 56.0f;

constexpr juce::uint32 amber = 0xffca9158;
constexpr juce::uint32 originalWaveColour = 0xff91aaa5;

/** Draws one line of text into box, shortened with an ellipsis when it does not fit. */
void drawText (juce::Graphics& g, juce::String const& text, juce::Rectangle<float> box, float height,
               juce::Colour colour, juce::Justification justification = juce::Justification::left,
               bool bold = false)
{
    g.setFont (juce::Font (height, bold ? juce::Font::bold : juce::Font::plain));
    g.setColour (colour);
    g.drawText (text, box, justification, true);
}

// An empty plan (no spans) would send every time to its end; the timelines are then the same.
double planToSource (EditPlan const& edits, double t)
{
    return edits.spans.empty() ? t : edits.toSource (t);
}

double planToOutput (EditPlan const& edits, double t)
{
    return edits.spans.empty() ? t : edits.toOutput (t);
}

/** The source time under view x: the timeline spans x 56 .. 56 + width and shows visible
    seconds from start; points beyond either end count as that end. */
double timeAt (float x, int viewWidth, double start, double visible)
{
    // The 424 pixels outside the timeline are 56 on the left and 368 on the right, the same
    // figures the painting uses. In a view 1424 wide w is 1000, so x = 306 lies a quarter of the
    // way in: with start 10 and visible 40 that is 20 s.
    auto const w = (float) std::max (viewWidth - 424, 0);
    // A view too narrow for a timeline has w = 0 and yields start instead of a division by zero.
    return start + (w > 0.0f ? juce::jlimit (0.0f, 1.0f, (x - timelineLeft) / w) : 0.0f) * visible;
}

/** The geometry of the recording card for one paint, all in view pixels and source seconds. */
struct Timeline
{
    float top = 0.0f;
    float height = 0.0f;
    float x0 = timelineLeft;
    float width = 0.0f;
    double start = 0.0;
    double visible = 0.0;
    float y0 = 0.0f;
    float laneHeight = 0.0f;
    float half = 0.0f;

    // Inverse of timeAt for times on show, but without its clamping: a time outside the span gives
    // an x outside the timeline. Drawing code must therefore cut the time to the span, as fillSpan
    // does, or test it, or set a clip region, as paintWaveform does.
    float xOf (double t) const { return visible > 0.0 ? x0 + width * (float) ((t - start) / visible) : x0; }

    /** Fills the part of [a, b) that lies inside the visible span, from y over h pixels. */
    void fillSpan (juce::Graphics& g, double a, double b, float y, float h) const
    {
        double const from = std::max (a, start);
        double const to = std::min (b, start + visible);
        if (to <= from)
            return;
        float const left = xOf (from);
        // The half-pixel minimum keeps a very short span visible when the view is zoomed out.
        g.fillRect (juce::Rectangle<float> (left, y, std::max (xOf (to) - left, 0.5f), h));
    }
};
} // namespace

//==============================================================================
juce::String MainView::timeText (double seconds)
{
    // The finite test comes before the cast because converting NaN or infinity to an integer is
    // undefined. Fractions are dropped: 59.9 gives 00:59, 3725 gives 1:02:05, and zero or less
    // gives 00:00.
    auto const s = std::isfinite (seconds) && seconds > 0.0 ? (juce::int64) seconds : (juce::int64) 0;
    auto const two = [] (juce::int64 v) { return juce::String (v).paddedLeft ('0', 2); };
    if (s < 3600)
        return two (s / 60) + ":" + two (s % 60);
    return juce::String (s / 3600) + ":" + two (s / 60 % 60) + ":" + two (s % 60);
}

int MainView::cardTop() const noexcept
{
    // 492 is 176 + 316, and cardHeight takes off the same 316, so the card's bottom edge stays at
    // getHeight() - 658 in both modes. Change the two methods together, or the card runs into the
    // read-outs that start at getHeight() - 636.
    return session.multiTrack ? 492 : 176;
}

int MainView::cardHeight() const noexcept
{
    // The result is negative in a view shorter than 834 pixels, or 1150 with multiple tracks;
    // dropArea clamps it for its own use.
    return getHeight() - 834 - (session.multiTrack ? 316 : 0);
}

double MainView::visibleSeconds() const noexcept
{
    // Clamps zoom itself, so the answer holds even before updateWaveView has corrected the field.
    // An hour at zoom 4 shows 900 seconds; a duration of zero shows none.
    return session.original.duration / juce::jlimit (1.0, maxZoom, zoom);
}

bool MainView::overCard (juce::Point<float> p, int left) const noexcept
{
    // The card sits 32 pixels in from the left and 344 from the right; the timeline inside it is
    // inset by the same amount on both sides, so one left edge fixes both.
    auto const top = (float) cardTop();
    // With left = 32 the right limit is getWidth() - 344, the whole card; with left = 56 it is
    // getWidth() - 368, the timeline alone. The right and bottom edges themselves are outside.
    return p.x >= (float) left && p.x < (float) (getWidth() - 312 - left) && p.y >= top &&
           p.y < top + (float) cardHeight();
}

double MainView::playheadSource() const
{
    // The player counts output time, with the cuts taken out, only while a preview is ready and
    // not being reviewed; its position is then mapped back to source time, which everything drawn
    // on the timeline uses. mouseDown makes the opposite conversion under the same condition, so
    // the two must stay alike.
    double const position = player.getPosition();
    return session.previewReady && ! session.reviewing ? planToSource (session.plan, position) : position;
}

// Zooms so that the anchor, a source time, keeps its place on screen. With 100 s at zoom 1, anchor
// 60 and factor 2, rel is 0.6 and the new span 50 s, so the view starts at 60 - 0.6 * 50 = 30 and
// the anchor is again 0.6 of the way across.
void MainView::zoomAround (double anchor, double factor)
{
    double const duration = session.original.duration;
    if (duration > 0.0)
    {
        double const visible = visibleSeconds();
        // An anchor outside the view, such as a playhead scrolled out of sight, counts as the
        // nearer edge, so zooming does not jump to another part of the recording.
        double const a = juce::jlimit (viewStart, viewStart + visible, anchor);
        // Must be worked out from the old span, before zoom changes. The duration test above keeps
        // visible from being zero here.
        double const rel = (a - viewStart) / visible;
        zoom = juce::jlimit (1.0, maxZoom, zoom * factor);
        viewStart = juce::jlimit (0.0, std::max (duration - duration / zoom, 0.0), a - rel * duration / zoom);
    }
    updateWaveView();
}

void MainView::zoomWave (double factor)
{
    // Zooms about the playhead rather than the pointer; mouseMagnify is the one that zooms about
    // the pointer.
    zoomAround (playheadSource(), factor);
}

void MainView::fitWave()
{
    viewStart = 0.0;
    zoom = 1.0;
    updateWaveView();
}

// Brings the view back within its limits and passes it on to the scroll bar and the buttons. Code
// that changes zoom or viewStart ends with this call; scrollBarMoved is the exception, because
// there the bar already has the new position.
void MainView::updateWaveView()
{
    double const duration = session.original.duration;
    zoom = juce::jlimit (1.0, maxZoom, zoom);
    // Comes after the zoom clamp because the latest start depends on zoom: 100 s at zoom 4 shows
    // 25 s, so viewStart is at most 75.
    viewStart = juce::jlimit (0.0, std::max (duration - duration / zoom, 0.0), viewStart);
    // The limits go in before the current range, which the scroll bar confines to them. The
    // minimum of 1 here and 0.001 below keep both ranges from being empty while the duration is
    // zero. Without dontSendNotification the bar would report back to scrollBarMoved.
    timelineBar.setRangeLimits (0.0, std::max (duration, 1.0), juce::dontSendNotification);
    timelineBar.setCurrentRange (viewStart, std::max (duration / zoom, 0.001), juce::dontSendNotification);
    fitButton.setEnabled (session.hasAnalysis);
    zoomInButton.setEnabled (session.hasAnalysis && zoom < maxZoom);
    zoomOutButton.setEnabled (session.hasAnalysis && zoom > 1.0);
    timelineBar.setEnabled (session.hasAnalysis && zoom > 1.0);
    repaint();
}

void MainView::scrollBarMoved (juce::ScrollBar*, double newRangeStart)
{
    double const duration = session.original.duration;
    zoom = juce::jlimit (1.0, maxZoom, zoom);
    // The bar's range is set in source seconds by updateWaveView, so its new start is a view start
    // without conversion.
    viewStart = juce::jlimit (0.0, std::max (duration - duration / zoom, 0.0), newRangeStart);
    repaint();
}

//==============================================================================
void MainView::mouseWheelMove (juce::MouseEvent const& e, juce::MouseWheelDetails const& wheel)
{
    // An event that is not for the timeline goes to the base class, which hands it to the parent,
    // so the page keeps scrolling when the pointer is elsewhere or nothing is analyzed.
    if (! session.hasAnalysis || ! overCard (e.position, 32) ||
        (wheel.deltaX == 0.0f && wheel.deltaY == 0.0f))
    {
        Component::mouseWheelMove (e, wheel);
        return;
    }

    if (e.mods.isCommandDown() || e.mods.isCtrlDown())
    {
        // A wheel movement of 0.25 gives d = 1 and doubles the zoom, -0.25 halves it. Both
        // directions are capped, so a single event changes the zoom by a factor of four at most.
        // The sideways movement stands in when there is no vertical one.
        double const d = 4.0 * (wheel.deltaY != 0.0f ? wheel.deltaY : wheel.deltaX);
        zoomWave (d < -2.0 ? 0.25 : std::pow (2.0, std::min (d, 2.0)));
        return;
    }

    bool const shift = e.mods.isShiftDown();
    // Without Shift, only a clearly sideways movement pans: deltaX must exceed deltaY by more than
    // a fifth. With deltaX 0.3, a deltaY of 0.2 pans (0.24 < 0.3) but 0.26 does not (0.312), and
    // the page scrolls instead.
    if (zoom > 1.0 && (shift || 1.2f * std::abs (wheel.deltaY) < std::abs (wheel.deltaX)))
    {
        double const before = viewStart;
        double const delta = shift && wheel.deltaY != 0.0f ? wheel.deltaY : wheel.deltaX;
        // One unit of wheel movement shifts the view by a quarter of what it shows, so panning
        // feels alike at each zoom. A positive movement goes towards the start.
        viewStart -= 0.25 * visibleSeconds() * delta;
        updateWaveView();
        // Compared only after updateWaveView has clamped viewStart: at either end the clamp undoes
        // the step, the values match and the event falls through to the page.
        if (viewStart != before)
            return;
    }

    // Not ours (or the timeline is already at its end): let the surrounding viewport scroll.
    Component::mouseWheelMove (e, wheel);
}

void MainView::mouseMagnify (juce::MouseEvent const& e, float scaleFactor)
{
    // A NaN factor would pass through the zoom clamp unchanged and spoil both zoom and viewStart,
    // so odd factors are turned away before zoomAround.
    if (! session.hasAnalysis || ! std::isfinite (scaleFactor) || scaleFactor <= 0.0f ||
        ! overCard (e.position, 32))
    {
        Component::mouseMagnify (e, scaleFactor);
        return;
    }
    zoomAround (timeAt (e.position.x, getWidth(), viewStart, visibleSeconds()), scaleFactor);
}

void MainView::mouseDown (juce::MouseEvent const& e)
{
    grabKeyboardFocus();
    // Cleared first, so a press that returns early, outside the timeline or for the menu, leaves
    // no anchor and the mouseDrag calls that follow do nothing.
    dragAnchor = -1.0;
    if (! session.hasAnalysis)
        return;

    auto const w = (float) std::max (getWidth() - 424, 0);
    auto const top = (float) cardTop();
    auto const p = e.position;
    // The band that reacts starts at the content strip, painted from top + 101, and ends 8 pixels
    // above the dividing line that paint draws at top + height - 100. The right edge is included,
    // so the last moment on show can be picked.
    if (p.x < timelineLeft || p.x > timelineLeft + w || p.y <= top + 100.0f ||
        p.y >= top + (float) cardHeight() - 108.0f)
        return;

    double t = timeAt (p.x, getWidth(), viewStart, visibleSeconds());
    if (e.mods.isPopupMenu())
    {
        // The menu answers later, when the view may be gone; the SafePointer is then null and the
        // choice is dropped. The time is captured by value, so the choice applies to the spot that
        // was clicked even if the view has moved since.
        waveMenu (t).showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea (
                                        juce::Rectangle<int> (e.getScreenX(), e.getScreenY(), 1, 1)),
                                    [safe = juce::Component::SafePointer<MainView> (this), t] (int result)
                                    {
                                        if (safe != nullptr)
                                            safe->waveMenuChoice (result, t);
                                    });
        return;
    }
    // The anchor and the selection are in source time, so both are set before t is converted for
    // the player.
    dragAnchor = t;
    select (t, t);
    if (session.previewReady && ! session.reviewing)
        t = planToOutput (session.plan, t); // the player runs on the output timeline
    player.seek (t);
}

void MainView::mouseDrag (juce::MouseEvent const& e)
{
    if (! session.hasAnalysis || dragAnchor < 0.0 || e.mods.isPopupMenu())
        return;
    // timeAt clamps, so dragging past either side selects up to the edge of the view. The anchor
    // is passed first even when the drag runs to the left, so the second time can be the smaller
    // one.
    select (dragAnchor, timeAt (e.position.x, getWidth(), viewStart, visibleSeconds()));
}

void MainView::mouseMove (juce::MouseEvent const& e)
{
    // Starts empty and is set on each move, so leaving the timeline or reaching a stretch with
    // nothing to say clears the previous tip.
    juce::String tip;
    if (session.hasAnalysis && overCard (e.position, (int) timelineLeft))
    {
        double const t = timeAt (e.position.x, getWidth(), viewStart, visibleSeconds());
        for (auto const& region : session.original.regions)
        {
            // The end is excluded, so where two regions meet the time belongs to the later one.
            // The first match ends the search.
            if (region.start <= t && t < region.end)
            {
                // The percentage is cut off, not rounded: a confidence of 0.876 reads 87%.
                tip = juce::String (contentName (region.content)) + ", estimated with " +
                      juce::String ((int) (region.confidence * 100.0)) +
                      "% confidence (how sure the content estimate is here; uncertain stretches get "
                      "gentler leveling)." +
                      (region.isProtected ? " Leveling protected." : "") + " Click the waveform to seek.";
                break;
            }
        }
        if (auto const mark = session.markAt (t))
            tip << (mark->second ? " Marked: protect as music" : " Marked: treat as speech")
                << " (right-click to remove).";
    }
    setTooltip (tip);
}

//==============================================================================
void MainView::paintContentLegend (juce::Graphics& g, juce::Rectangle<float> area)
{
    // One swatch per kind of content the strip shows, right-aligned; kinds that do not occur are left
    // out, and whatever does not fit the area is dropped rather than overlapping the facts.
    Palette const p;
    // Indexed by the content value, hence the range test below. A new kind of content needs this
    // size, that test and the loop's starting value raised together, or it is missing from the
    // legend.
    bool present[6] = {};
    for (auto const& region : session.original.regions)
        if ((int) region.content >= 0 && (int) region.content < 6)
            present[(int) region.content] = true;
    juce::Font const font (11.0f);
    float right = area.getRight();
    // Swatches are placed from the right edge leftwards, so the kinds are visited from last to
    // first and read in ascending order from left to right.
    for (int type = 5; type >= 0; --type)
    {
        if (! present[type])
            continue;
        juce::String const name = contentName ((ContentType) type);
        // The extra 22 pixels are the 10-pixel swatch, a 4-pixel gap and 8 pixels of space before
        // the next entry; a 50-pixel name takes 72.
        float const width = font.getStringWidthFloat (name) + 22.0f;
        // Stops at the first name that does not fit, so the kinds before it are dropped too, even
        // a shorter one.
        if (right - width < area.getX())
            break;
        right -= width;
        g.setColour (juce::Colour (contentColour ((ContentType) type)));
        g.fillRoundedRectangle (right, area.getCentreY() - 4.0f, 10.0f, 8.0f, 2.0f);
        drawText (g, name, { right + 14.0f, area.getY(), width - 14.0f, area.getHeight() }, 11.0f,
                  p.mutedText);
    }
}

juce::Rectangle<int> MainView::dropArea() const noexcept
{
    // Three pixels inside the card on each side: 32 + 3 from the left, and a width of getWidth() -
    // 376 - 6.
    return { 35, cardTop() + 3, std::max (getWidth() - 382, 0), std::max (cardHeight() - 6, 0) };
}

void MainView::paint (juce::Graphics& g)
{
    Palette const p;
    int const W = getWidth();
    int const top = cardTop();
    int const height = cardHeight();

    // paintCards fills the whole background, so it has to run before all other drawing. The
    // controls' colours are also set during painting, from the palette of the moment, so a change
    // of palette reaches them with the next repaint.
    paintCards (g);
    paintWaveform (g);

    g.setColour (p.line);
    g.drawLine (56.0f, (float) (top + height - 100), (float) (W - 368), (float) (top + height - 100), 1.0f);

    juce::Rectangle<int> segments;
    // A button that has no bounds is left out, so the backdrop fits whichever of the two is laid
    // out and is not drawn when neither is. The buttons are child components and appear on top of
    // it.
    for (auto const* b : { &originalButton, &processedButton })
        if (! b->getBounds().isEmpty())
            segments = segments.isEmpty() ? b->getBounds() : segments.getUnion (b->getBounds());
    if (! segments.isEmpty())
    {
        auto const backdrop = segments.expanded (3).toFloat();
        g.setColour (p.background);
        g.fillRoundedRectangle (backdrop, 10.0f);
        g.setColour (p.line);
        g.drawRoundedRectangle (backdrop, 10.0f, 1.0f);
    }

    timeLabel.setColour (juce::Label::textColourId, p.mutedText);

    paintSettingsCard (g);

    drawText (g, "Source timeline / amber: shortened pause / click to seek.",
              { 56.0f, (float) (top + height - 179), (float) (W - 606), 18.0f }, 10.0f, p.mutedText);

    for (auto* s : { &minimumPauseSlider, &keepPauseSlider })
    {
        s->setColour (juce::Slider::textBoxTextColourId, p.text);
        s->setColour (juce::Slider::textBoxBackgroundColourId, p.background);
        s->setColour (juce::Slider::textBoxOutlineColourId, p.line);
    }
    for (auto* box : { &targetBox, &presetBox, &preservationBox, &pausePresetBox, &themeBox, &formatBox,
                       &ceilingBox, &sampleRateBox, &speedBox, &noiseBox, &humBox, &highPassBox })
        box->setColour (juce::ComboBox::textColourId, p.text);
    for (auto* toggle :
         { &matchToggle, &loopToggle, &speechAwareToggle, &protectToggle, &shortenPausesToggle, &trimToggle })
    {
        toggle->setColour (juce::ToggleButton::textColourId, p.text);
        toggle->setColour (juce::ToggleButton::tickColourId, p.accent);
        toggle->setColour (juce::ToggleButton::tickDisabledColourId, p.mutedText);
    }

    paintReadouts (g);
}

void MainView::paintCards (juce::Graphics& g)
{
    Palette const p;
    auto const W = (float) getWidth();
    auto const top = (float) cardTop();
    auto const height = (float) cardHeight();

    g.fillAll (p.background);
    timelineBar.setColour (juce::ScrollBar::thumbColourId, p.accent.withAlpha (0.45f));
    timelineBar.setColour (juce::ScrollBar::backgroundColourId, p.background);
    titleLabel.setColour (juce::Label::textColourId, p.text);
    deliveryHeading.setColour (juce::Label::textColourId, p.text);
    statusLabel.setColour (juce::Label::textColourId, p.text);
    taglineLabel.setColour (juce::Label::textColourId, p.mutedText);
    statusLabel.setFont (juce::Font (13.0f));

    g.setColour (p.accent);
    // Five bars, each centred on y = 41: the first runs from 36 over 10 pixels, the third from 25
    // over 32. Keep y + h / 2 at 41 when changing a height.
    for (auto const& [x, y, h] : { std::array<float, 3>{ 33, 36, 10 }, std::array<float, 3>{ 39, 30, 22 },
                                   std::array<float, 3>{ 45, 25, 32 }, std::array<float, 3>{ 51, 32, 18 },
                                   std::array<float, 3>{ 57, 28, 26 } })
        g.fillRoundedRectangle (x, y, 3.0f, h, 1.5f);

    g.setColour (p.line);
    g.drawLine (32.0f, 155.0f, W - 32.0f, 155.0f, 1.0f);

    g.setColour (p.surface);
    g.fillRoundedRectangle (32.0f, top, W - 376.0f, height, 14.0f);
    g.setColour (p.line);
    // The half-pixel inset puts the one-pixel outline on whole pixels instead of blurring it over
    // two; the other cards do the same.
    g.drawRoundedRectangle (32.5f, top + 0.5f, std::max (W - 377.0f, 0.0f), height - 1.0f, 14.0f, 1.0f);

    g.setColour (p.surface);
    g.fillRoundedRectangle (W - 320.0f, 176.0f, 288.0f, 754.0f, 14.0f);
    g.setColour (p.line);
    g.drawRoundedRectangle (W - 319.5f, 176.5f, 287.0f, 753.0f, 14.0f, 1.0f);

    // Noise & hum: a card of its own under the settings.
    auto const noiseTop = (float) noiseCardTop;
    g.setColour (p.surface);
    g.fillRoundedRectangle (W - 320.0f, noiseTop, 288.0f, 176.0f, 14.0f);
    g.setColour (p.line);
    g.drawRoundedRectangle (W - 319.5f, noiseTop + 0.5f, 287.0f, 175.0f, 14.0f, 1.0f);
    drawText (g, "NOISE & HUM", { W - 296.0f, noiseTop + 20.0f, 240.0f, 20.0f }, 10.0f, p.mutedText,
              juce::Justification::left, true);
    for (auto [label, row] :
         { std::pair{ "Noise reduction", 0 }, std::pair{ "Hum removal", 1 }, std::pair{ "High-pass", 2 } })
        drawText (g, label, { W - 296.0f, noiseTop + 55.0f + 40.0f * (float) row, 116.0f, 24.0f }, 14.0f,
                  p.text, juce::Justification::left, true);

    drawText (g, "YOUR RECORDING", { timelineLeft, top + 21.0f, std::max (W - 424.0f, 0.0f), 18.0f }, 10.0f,
              p.mutedText, juce::Justification::left, true);
}

// Without an analysis this draws the drop area and its texts and returns. Otherwise it works from
// back to front: file facts, content strip, marks, the two waveforms, the tint over the cuts, the
// playhead and the time scale. Everything is placed by source time, including the preview, so that
// the two waveforms line up.
void MainView::paintWaveform (juce::Graphics& g)
{
    Palette const p;
    int const W = getWidth();

    Timeline tl;
    tl.top = (float) cardTop();
    tl.height = (float) cardHeight();
    tl.width = (float) std::max (W - 424, 0);
    tl.start = viewStart;
    tl.visible = visibleSeconds();
    auto const w = tl.width;

    if (! session.hasAnalysis)
    {
        if (dragHover)
        {
            auto const area = dropArea().toFloat();
            g.setColour (p.accent.withAlpha (0.08f));
            g.fillRoundedRectangle (area, 12.0f);
            g.setColour (p.accent);
            g.drawRoundedRectangle (area, 12.0f, 2.0f);
        }

        // The centre of the card, which starts at 32 and is W - 376 wide. The heading starts at
        // cy, 75 pixels above the card's middle, and the arrow sits above it.
        float const cx = (float) (W - 376) / 2.0f + 32.0f;
        float const cy = tl.top + tl.height / 2.0f - 75.0f;
        g.setColour (p.accent.withAlpha (0.08f));
        g.fillEllipse (cx - 28.0f, cy - 72.0f, 56.0f, 56.0f);
        juce::Path arrow;
        arrow.startNewSubPath (cx, cy - 58.0f);
        arrow.lineTo (cx, cy - 35.0f);
        arrow.startNewSubPath (cx - 7.0f, cy - 42.0f);
        arrow.lineTo (cx, cy - 35.0f);
        arrow.lineTo (cx + 7.0f, cy - 42.0f);
        g.setColour (p.accent);
        g.strokePath (
            arrow, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

        juce::String heading, subline;
        // Tested before the file, so in multi-track mode the track count decides the text even if
        // a single file is also set.
        if (session.multiTrack)
        {
            heading =
                session.tracks.empty()
                    ? juce::String ("Add participant recordings")
                    : "Ready to combine " + juce::String ((int) session.tracks.size()) + " voice tracks";
            subline = "Analyze & Preview prepares your combined result.";
        }
        else if (session.file != juce::File())
        {
            heading = session.file.getFileName();
            subline = "Ready to analyze and optimize";
        }
        else
        {
            heading = "Drop your podcast here";
#if JUCE_MAC
            subline = "Mono or stereo WAV, MP3, FLAC, Ogg, Opus or M4A. Everything stays on your Mac.";
#else
            subline = "Mono or stereo WAV, MP3, FLAC, Ogg, Opus or M4A. Everything stays on your computer.";
#endif
        }
        drawText (g, heading, { timelineLeft, cy, w, 32.0f }, 22.0f, p.text, juce::Justification::centred,
                  true);
        drawText (g, subline, { timelineLeft, cy + 38.0f, w, 24.0f }, 13.0f, p.mutedText,
                  juce::Justification::centred);
        return;
    }

    juce::String const name =
        session.multiTrack ? juce::String ("Combined voice mix") : session.file.getFileName();
    drawText (g, name,
              { timelineLeft, tl.top + 43.0f, (float) (W - 376 - (session.multiTrack ? 48 : 208)), 27.0f },
              17.0f, p.text, juce::Justification::left, true);

    // The sample rate is given in kHz with one decimal, 44100 as 44.1. Any channel count other
    // than 1 reads as stereo.
    juce::String const facts = juce::RelativeTime (session.original.duration).getDescription ("0") + "  /  " +
                               juce::String (session.original.sampleRate / 1000.0, 1) + " kHz  /  " +
                               (session.original.channels == 1 ? "Mono" : "Stereo");
    drawText (g, facts, { timelineLeft, tl.top + 75.0f, w, 20.0f }, 12.0f, p.mutedText);
    // Measured in the font size the facts are drawn in, plus a 24-pixel gap, so the legend gets
    // only the space they leave. In a narrow view that is zero, and the legend draws nothing.
    auto const factsWidth = juce::Font (12.0f).getStringWidthFloat (facts) + 24.0f;
    paintContentLegend (
        g, { timelineLeft + factsWidth, tl.top + 77.0f, std::max (w - factsWidth, 0.0f), 16.0f });

    for (auto const& region : session.original.regions)
    {
        g.setColour (juce::Colour (contentColour (region.content)));
        tl.fillSpan (g, region.start, region.end, tl.top + 101.0f, 5.0f);
    }

    tl.y0 = tl.top + 120.0f;
    // The lanes leave 120 pixels above and 230 below for the texts and the time scale. A card 600
    // high gives laneHeight 250 and half 125. These values must be set before paintMarks and lane,
    // which use them.
    tl.laneHeight = tl.height - 350.0f;
    tl.half = tl.laneHeight / 2.0f;
    paintMarks (g, tl.x0, tl.width, tl.top + 101.0f, tl.y0, tl.laneHeight);

    auto lane = [&] (std::vector<float> const& values, float centre, juce::Colour colour, bool isPreview)
    {
        g.setColour (p.line);
        g.drawLine (tl.x0, centre, tl.x0 + w, centre, 0.7f);

        // Puts the clip region back when lane returns, also on the early return, so the labels
        // drawn next are not cut off.
        juce::Graphics::ScopedSaveState const saved (g);
        g.reduceClipRegion (
            juce::Rectangle<float> (tl.x0, tl.y0, w, tl.laneHeight).getSmallestIntegerContainer());
        if (values.empty())
            return;

        // Without a plan the preview has nothing cut and lies on the source timeline as it is.
        bool const mapped = isPreview && ! session.plan.spans.empty();
        // The bars share this duration evenly, so it must be that of the timeline the values were
        // measured on: the output for a preview with cuts, which is then mapped bar by bar to the
        // source.
        double const base = isPreview ? (mapped ? session.plan.outputDuration : session.processed.duration)
                                      : session.original.duration;
        double const block = base / (double) values.size();
        // With 1000 values over 100 s a block is 0.1 s; in a 1000-pixel timeline showing 50 s each
        // bar is 2 pixels wide. When zoomed out, bars overlap at 1 pixel instead of vanishing.
        float const barWidth = tl.visible > 0.0 ? std::max (1.0f, w * (float) (block / tl.visible)) : 1.0f;
        g.setColour (colour);
        for (size_t i = 0; i < values.size(); ++i)
        {
            double t = block * (double) i;
            if (mapped)
                t = session.plan.toSource (t); // a cut pause leaves a gap that its amber mark covers
            float const x = tl.xOf (t);
            // Skips bars wholly outside the view; those that cross an edge are drawn and trimmed
            // by the clip region.
            if (x + barWidth < tl.x0 || x > tl.x0 + w)
                continue;
            // Each lane has half * 0.5 on either side of its centre line, so 0.42 leaves a margin:
            // with half = 125 a full-scale value reaches 52.5 of 62.5 pixels. Values above 1 are
            // held there, and silence still gets a half-pixel line.
            float const a = std::min (values[i], 1.0f) * tl.half * 0.42f;
            g.fillRect (juce::Rectangle<float> (x, centre - a, barWidth, std::max (2.0f * a, 0.5f)));
        }
    };

    drawText (g, "ORIGINAL", { timelineLeft, tl.y0 - 12.0f, 160.0f, 16.0f }, 9.0f, p.mutedText,
              juce::Justification::left, true);
    lane (session.original.overview, tl.y0 + tl.half * 0.5f, juce::Colour (originalWaveColour), false);
    drawText (g, "PREVIEW", { timelineLeft, tl.y0 + tl.half - 6.0f, 160.0f, 16.0f }, 9.0f, p.accent,
              juce::Justification::left, true);
    lane (session.processed.overview, tl.y0 + tl.half * 1.5f, p.accent, true);

    // Drawn over both lanes after the bars, translucent so that they show through. Cuts that are
    // not active stay untinted.
    g.setColour (juce::Colour (amber).withAlpha (0.18f));
    for (auto const& cut : session.plan.cuts)
        if (cut.active)
            tl.fillSpan (g, cut.start, cut.end, tl.y0, tl.laneHeight);

    if (session.processed.overview.empty())
        drawText (g, "The full preview will appear here", { timelineLeft, tl.y0 + tl.half + 18.0f, w, 30.0f },
                  12.0f, p.mutedText, juce::Justification::centred);

    if (session.original.duration > 0.0)
    {
        double const playhead = playheadSource();
        // xOf does not clamp, so a playhead outside the view would otherwise be drawn beyond the
        // timeline.
        if (playhead >= tl.start && playhead <= tl.start + tl.visible)
        {
            float const x = tl.xOf (playhead);
            g.setColour (p.text);
            g.drawLine (x, tl.y0, x, tl.y0 + tl.laneHeight, 1.0f);
        }
    }

    float const tickTop = tl.y0 + tl.laneHeight;
    for (int k = 0; k <= 4; ++k)
    {
        float const x = tl.x0 + w * (float) k / 4.0f;
        g.setColour (p.line);
        g.drawLine (x, tickTop, x, tickTop + 4.0f, 1.0f);
        // Labels are 54 wide and centred on their tick, but held inside the timeline: with w =
        // 1000 the last starts at 946 rather than 973. The inner maximum keeps the limits in order
        // when w is below 54.
        float const labelX = juce::jlimit (tl.x0, std::max (tl.x0 + w - 54.0f, tl.x0), x - 27.0f);
        drawText (g, timeText (tl.start + tl.visible * k / 4.0), { labelX, tickTop + 5.0f, 54.0f, 16.0f },
                  10.0f, p.mutedText, juce::Justification::centred);
    }
}

void MainView::paintSettingsCard (juce::Graphics& g)
{
    Palette const p;
    auto const x = (float) (getWidth() - 296);
    // The percentages end at x + 240, flush with the headings' boxes: 185 pixels for the name and
    // 55 for the figure.
    auto const right = (float) (getWidth() - 111);
    auto const left = juce::Justification::left;

    drawText (g, "MAKE IT YOURS", { x, 198.0f, 240.0f, 20.0f }, 10.0f, p.mutedText, left, true);
    drawText (g, "Loudness target", { x, 233.0f, 240.0f, 24.0f }, 14.0f, p.text, left, true);
    drawText (g, "Processing preset", { x, 319.0f, 240.0f, 24.0f }, 14.0f, p.text, left, true);

    double const strength = strengthSlider.getValue();
    drawText (g, "Leveling strength", { x, 442.0f, 185.0f, 24.0f }, 14.0f, p.text, left, true);
    drawText (g, juce::String (juce::roundToInt (strength * 100.0)) + "%", { right, 442.0f, 55.0f, 24.0f },
              13.0f, p.accent, juce::Justification::right, true);
    // The slider's own caption, right under it.
    drawText (g,
              strength < 0.8    ? "Gentle"
              : strength < 0.95 ? "Balanced"
                                : "Strong",
              { x, 494.0f, 240.0f, 16.0f }, 12.0f, p.mutedText);

    drawText (g, "Naturalness", { x, 580.0f, 185.0f, 22.0f }, 14.0f, p.text, left, true);
    // This slider already holds a percentage, unlike the strength slider, whose value is
    // multiplied by 100.
    drawText (g, juce::String (juce::roundToInt (naturalnessSlider.getValue())) + "%",
              { right, 580.0f, 55.0f, 22.0f }, 13.0f, p.accent, juce::Justification::right, true);
    drawText (g, "Mix preservation", { x, 652.0f, 240.0f, 20.0f }, 12.0f, p.mutedText);
}

// Places its two cards from the bottom edge, so they keep their distance from the recording card,
// whose bottom also follows the view's height. Besides drawing, it fills the read-out labels from
// the session.
void MainView::paintReadouts (juce::Graphics& g)
{
    Palette const p;
    auto const W = (float) getWidth();
    auto const H = (float) getHeight();
    auto const cardWidth = W - 376.0f;

    g.setColour (p.surface);
    g.fillRoundedRectangle (32.0f, H - 636.0f, cardWidth, 120.0f, 14.0f);
    g.setColour (p.line);
    g.drawRoundedRectangle (32.5f, H - 635.5f, std::max (W - 377.0f, 0.0f), 119.0f, 14.0f, 1.0f);

    // Peak and range describe the preview once there is one, the recording before that. An
    // outdated preview's figures stay, marked, beside the original's until the next preview.
    bool const current = session.processed.duration > 0.0;
    auto const* last = session.lastFigures.get();
    // Implies that last is not null, which the choice of measured below relies on.
    bool const stale = ! current && last != nullptr && session.hasAnalysis;
    bool const processed = current || stale;
    auto const& measured = current ? session.processed : stale ? last->processed : session.original;
    juce::String const side = current ? "processed" : stale ? "out of date" : "original";
    struct Readout
    {
        juce::String caption;
        bool known;
        double value;
        char const* unit;
        juce::String meaning;
    };
    // The order matters to the loop below, which treats index 0 as the original's own figure and
    // index 1 as the accented one. There must be an entry for each of valueLabels. Without a
    // preview the second entry refers to the original's loudness, but known is false and it shows
    // as a dash pair.
    Readout const readouts[] = {
        { "ORIGINAL LOUDNESS", session.hasAnalysis, session.original.integratedLufs, "LUFS",
          "Integrated loudness of the recording as it is" },
        { stale ? "PROCESSED LOUDNESS (OUT OF DATE)" : "PROCESSED LOUDNESS", processed,
          measured.integratedLufs, "LUFS",
          stale ? "Integrated loudness of the last preview, made before the latest change"
                : "Integrated loudness of the verified preview" },
        { "TRUE PEAK (" + side.toUpperCase() + ")", session.hasAnalysis, measured.truePeakDb, "dBTP",
          "Highest peak between samples, " + side },
        { "LOUDNESS RANGE (" + side.toUpperCase() + ")", session.hasAnalysis, measured.loudnessRange, "LU",
          "How much the loudness varies over the programme, " + side },
    };
    for (size_t i = 0; i < valueLabels.size(); ++i)
    {
        auto const& r = readouts[i];
        auto const value = r.known ? juce::String (r.value, 1) + " " + r.unit : juce::String ("--");
        captionLabels[i].setText (r.caption, juce::dontSendNotification);
        captionLabels[i].setColour (juce::Label::textColourId, p.mutedText);
        valueLabels[i].setText (value, juce::dontSendNotification);
        // The first figure belongs to the recording itself and does not go out of date with the
        // preview.
        bool const outdated = stale && i > 0;
        valueLabels[i].setColour (juce::Label::textColourId, outdated ? p.mutedText
                                                             : i == 1 ? p.accent
                                                                      : p.text);
        valueLabels[i].setTitle (r.caption.toLowerCase());
        valueLabels[i].setTooltip (r.meaning + (r.known ? ": " + value + "." : ": not measured yet."));
    }

    g.setColour (p.line);
    for (int k = 1; k <= 3; ++k)
    {
        float const x = 32.0f + (float) k * cardWidth / 4.0f;
        g.drawLine (x, H - 614.0f, x, H - 560.0f, 1.0f);
    }
    // The colour depends on the label's wording: a text that no longer starts with "Meets" loses
    // the accent.
    standardLabel.setColour (juce::Label::textColourId,
                             standardLabel.getText().startsWith ("Meets") && ! stale ? p.accent
                                                                                     : p.mutedText);
    // The limiting result comes from lastFigures for a current preview as well as an outdated one;
    // while that is null the label stays muted.
    bool const heavy = processed && last != nullptr && last->limiting.heavy;
    limitingLabel.setColour (juce::Label::textColourId, heavy ? p.warning : p.mutedText);

    g.setColour (p.surface);
    g.fillRoundedRectangle (32.0f, H - 496.0f, cardWidth, 410.0f, 14.0f);
    g.setColour (p.line);
    g.drawRoundedRectangle (32.5f, H - 495.5f, std::max (W - 377.0f, 0.0f), 409.0f, 14.0f, 1.0f);

    float const inner = W - 424.0f;
    // The integer division keeps the second column on a whole pixel: a width of 1001 gives 288,
    // not 288.5.
    float const halfInner = (float) ((getWidth() - 424) / 2);
    drawText (g, "PAUSES & SILENCE", { 56.0f, H - 478.0f, inner, 20.0f }, 10.0f, p.mutedText,
              juce::Justification::left, true);
    cutShareLabel.setColour (juce::Label::textColourId, p.warning);
    drawText (g, "Minimum pause", { 56.0f, H - 365.0f, halfInner - 10.0f, 18.0f }, 11.0f, p.mutedText);
    drawText (g, "Keep pause", { 56.0f + halfInner, H - 365.0f, halfInner, 18.0f }, 11.0f, p.mutedText);
    drawText (g,
              session.previewReady ? "Original monitoring uses the same cuts as Processed."
                                   : "Analyze & Preview prepares the complete result before export.",
              { 56.0f, H - 110.0f, inner, 18.0f }, 11.0f, p.mutedText);
}

} // namespace vantorell
