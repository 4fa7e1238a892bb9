/*
 * Paints a loudness report onto one image of fixed size and turns that image into PNG bytes or a
 * new file. Saving calls the encoder, the encoder calls the drawing function, and nothing is kept
 * between calls. The curves, content bar and over marks get their horizontal position from one
 * shared time mapping, so a moment sits at the same x in each plot. The vertical scales are worked
 * out from the report first, and the small helpers then paint panels, legend entries, labels and
 * series. Painting order matters, because later shapes cover earlier ones.
 */
#include "ReportPicture.h"

#include "vantorell/Catalog.h"
#include "vantorell/Engine.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <stdexcept>

namespace vantorell
{

namespace
{
// The window's light theme and its timeline's colours, so that the report reads like the window.
constexpr juce::uint32 paperColour = 0xfff3f5f2;  // window background
constexpr juce::uint32 panelColour = 0xffffffff;  // cards
constexpr juce::uint32 textColour = 0xff182c27;   // body text
constexpr juce::uint32 mutedColour = 0xff61746c;  // captions
constexpr juce::uint32 gridColour = 0xffe0e7e1;   // outlines and separators
constexpr juce::uint32 afterColour = 0xff276449;  // the accent: processed values
constexpr juce::uint32 beforeColour = 0xff91aaa5; // the timeline's original waveform
constexpr juce::uint32 targetColour = 0xffca9158; // the timeline's amber
constexpr juce::uint32 gainColour = 0xff35618f;   // apart from every content colour
constexpr juce::uint32 overColour = 0xffc8463c;   // a warning red, apart from the content colours
constexpr juce::uint32 heavyColour = 0xffa34a0f;  // the window's warning amber: look before delivering

// Layout, pixels.
constexpr float plotLeft = 110.0f;
constexpr float plotRight = (float) reportWidth - 40.0f;
// The bands are placed by hand and leave room for titles that start 20 or 22 pixels above their
// plot. The gain title, for example, starts at 700 - 22 = 678, below the content bar's end at 664.
// Moving one band means checking the gap to its neighbours.
constexpr float loudnessTop = 196.0f, loudnessBottom = 606.0f;
constexpr float contentTop = 640.0f, contentBottom = 664.0f;
constexpr float gainTop = 700.0f, gainBottom = 856.0f;
constexpr float oversTop = 890.0f, overRow = 14.0f, overGap = 6.0f;
// The time labels go below both rows of overs: 890 + 2 * 14 + 6 + 6 = 930. They are 18 pixels high
// and end at 948, above the footnote that starts at 960.
constexpr float axisTop = oversTop + 2.0f * overRow + overGap + 6.0f;

/** The loudness axis shows this much below the target at least, LU: the quiet parts a leveler lifts. */
constexpr double loudnessBelowTarget = 30.0;
/** The lowest lower end of the loudness axis, LUFS. */
constexpr double loudnessAxisFloor = -50.0;
/** The gain axis shows at least +-this, dB, and grows in steps of it. */
constexpr double gainAxisStep = 6.0;
// Both limits are multiples of the 6 dB step, so the clamped range still halves to a whole number
// for the labels, as in 48, 24, 0.
constexpr double gainAxisMinimum = 12.0;
constexpr double gainAxisMaximum = 48.0;
/** An over stays visible however short, pixels. */
constexpr float smallestMark = 2.0f;

// The last argument of drawText() lets JUCE shorten text that is too wide for its box with an
// ellipsis, so a long report name stays inside the heading.
void text (juce::Graphics& g, juce::String const& s, juce::Rectangle<float> box, float height,
           juce::uint32 colour, juce::Justification justification = juce::Justification::left,
           bool bold = false)
{
    g.setFont (juce::Font (height, bold ? juce::Font::bold : juce::Font::plain));
    g.setColour (juce::Colour (colour));
    g.drawText (s, box, justification, true);
}

// Rounds to whole seconds before splitting, so 59.6 s becomes 1:00 and not 0:60. Hours appear from
// 3600 s on: 125 s gives 2:05 and 3725 s gives 1:02:05.
juce::String timeLabel (double seconds)
{
    auto const total = (int) std::lround (seconds);
    auto const two = [] (int v) { return juce::String (v).paddedLeft ('0', 2); };
    if (total >= 3600)
        return juce::String (total / 3600) + ":" + two (total / 60 % 60) + ":" + two (total % 60);
    return juce::String (total / 60) + ":" + two (total % 60);
}

/** A tick spacing that puts at most ten ticks over duration, s. */
double tickStep (double duration)
{
    static constexpr double steps[] = { 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200 };
    // The list rises, so the first spacing that fits is the finest one. 600 s takes steps of 60 s
    // (exactly ten), 601 s already takes 120 s. The tick at zero comes on top of the ten steps.
    // Beyond 72000 s nothing in the list fits and the largest spacing is used.
    for (double s : steps)
        if (duration / s <= 10.0)
            return s;
    return steps[std::size (steps) - 1];
}

juce::String db (double v, char const* unit)
{
    return juce::String (v, 1) + " " + unit;
}

juce::String capitalised (char const* word)
{
    juce::String const s (word);
    return s.substring (0, 1).toUpperCase() + s.substring (1);
}

struct Axes
{
    double duration;
    float x (double t) const
    {
        return plotLeft + (duration > 0.0 ? (float) (t / duration) : 0.0f) * (plotRight - plotLeft);
    }
};

/** One series as a path through (times[i], y (value)), broken where a value is missing or below low. */
template <typename Value>
juce::Path seriesPath (std::vector<double> const& times, std::vector<Value> const& values, double low,
                       Axes const& axes, std::function<float (double)> const& y)
{
    juce::Path path;
    bool drawing = false;
    // Stops at the shorter of the two lists, so a series with fewer values than times is drawn as
    // far as it goes.
    for (size_t i = 0; i < times.size() && i < values.size(); ++i)
    {
        // The conversion lets one template serve plain numbers and optional ones; a plain number
        // simply counts as present.
        std::optional<double> const v = values[i];
        // A value equal to low also breaks the line. Otherwise silence would be drawn as a flat
        // line along the bottom edge of the plot.
        if (! v || *v <= low)
        {
            drawing = false;
            continue;
        }
        juce::Point<float> const p (axes.x (times[i]), y (*v));
        if (drawing)
            path.lineTo (p);
        else
            path.startNewSubPath (p);
        // The next value continues this piece. After a gap the flag is false, so the path starts a
        // new piece there and does not bridge the gap.
        drawing = true;
    }
    return path;
}

void panel (juce::Graphics& g, float top, float bottom)
{
    // The fill is opaque, so curves and bars are drawn after their panel.
    juce::Rectangle<float> const box (plotLeft, top, plotRight - plotLeft, bottom - top);
    g.setColour (juce::Colour (panelColour));
    g.fillRect (box);
    g.setColour (juce::Colour (gridColour));
    g.drawRect (box, 1.0f);
}

// Draws one entry at x and moves x past it, so the order of the calls is the order in the legend.
// The label starts 34 pixels in and x advances by 58 plus the label's width, which leaves 24
// pixels before the next entry. The width is measured at height 14, the height the label is drawn
// with; the two must change together.
void legendLine (juce::Graphics& g, float& x, float y, juce::uint32 colour, juce::String const& label,
                 bool dashed)
{
    g.setColour (juce::Colour (colour));
    if (dashed)
    {
        float const dashes[] = { 6.0f, 4.0f };
        g.drawDashedLine ({ x, y, x + 28.0f, y }, dashes, 2, 2.0f);
    }
    else
        g.drawLine (x, y, x + 28.0f, y, 2.5f);
    text (g, label, { x + 34.0f, y - 10.0f, 160.0f, 20.0f }, 14.0f, textColour);
    x += 40.0f + juce::Font (14.0f).getStringWidthFloat (label) + 18.0f;
}

// Works like legendLine() with a filled swatch, and advances the same x, so both kinds of entry
// can share one row.
void legendBox (juce::Graphics& g, float& x, float y, juce::uint32 colour, juce::String const& label)
{
    g.setColour (juce::Colour (colour));
    g.fillRect (x, y - 6.0f, 14.0f, 12.0f);
    text (g, label, { x + 20.0f, y - 10.0f, 200.0f, 20.0f }, 14.0f, textColour);
    x += 26.0f + juce::Font (14.0f).getStringWidthFloat (label) + 16.0f;
}
} // namespace

juce::Image drawLoudnessReport (LoudnessReport const& r)
{
    juce::Image image (juce::Image::ARGB, reportWidth, reportHeight, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (juce::Colour (paperColour));
    Axes const axes{ r.duration };
    float const width = plotRight - plotLeft;

    // Heading and the figures the curves come from.
    text (g, "Loudness report: " + r.name, { plotLeft, 20.0f, width, 36.0f }, 26.0f, textColour,
          juce::Justification::left, true);
    text (g,
          "Input " + db (r.integratedBefore, "LUFS") + ", true peak " + db (r.truePeakBefore, "dBTP") +
              "     Master " + db (r.integratedAfter, "LUFS") + ", true peak " +
              db (r.truePeakAfter, "dBTP") + "     Target " + db (r.targetLufs, "LUFS") + ", ceiling " +
              db (r.ceilingDb, "dBTP"),
          { plotLeft, 60.0f, width, 24.0f }, 16.0f, mutedColour);
    // The colour of the verdict depends on the first word of its text. Wording that starts
    // differently is shown in the accent colour, so this check and the text of the standard belong
    // together.
    bool const misses = r.standard.startsWith ("Misses");
    text (g, r.standard, { plotLeft, 88.0f, width, 26.0f }, 18.0f, misses ? overColour : afterColour,
          juce::Justification::left, true);
    if (r.limiting)
        text (g, limitingLine (*r.limiting), { plotLeft, 113.0f, width, 18.0f }, 13.0f,
              r.limiting->heavy ? heavyColour : mutedColour, juce::Justification::left, r.limiting->heavy);
    // Uses the right half of the verdict's row, aligned to the right edge; an empty text draws
    // nothing.
    if (auto const noise = noiseText (r.noise); noise.isNotEmpty())
        text (g, noise, { plotLeft + 0.5f * width, 90.0f, 0.5f * width, 22.0f }, 14.0f, mutedColour,
              juce::Justification::right);

    float lx = plotLeft;
    float const ly = 138.0f;
    legendLine (g, lx, ly, beforeColour, "Input", false);
    legendLine (g, lx, ly, afterColour, "Master", false);
    legendLine (g, lx, ly, targetColour, "Target", true);
    legendLine (g, lx, ly, gainColour, "Gain", false);
    // Walks the enumeration by number, which relies on its values running from 0 to Uncertain
    // without gaps. A type added after Uncertain would be missing from the legend.
    for (int c = 0; c <= (int) ContentType::Uncertain; ++c)
        legendBox (g, lx, ly, contentColour ((ContentType) c), capitalised (contentName ((ContentType) c)));
    legendBox (g, lx, ly, overColour, "Over the ceiling");

    // Short-term loudness with the target.
    double const low =
        std::min (loudnessAxisFloor, 10.0 * std::floor ((r.targetLufs - loudnessBelowTarget) / 10.0));
    // Maps 0 LUFS to the top edge and low to the bottom edge, clamping what lies outside. The
    // floor is rounded down to a multiple of ten: a target of -23 gives -53 and then -60, while
    // -14 gives -44 and stays at -50. As low is at most -50, the division is never by zero. With
    // low at -50, -25 LUFS falls at 196 + 0.5 * 410 = 401.
    auto const loudnessY = [low] (double v)
    {
        auto const f = (float) ((juce::jlimit (low, 0.0, v) - 0.0) / (low - 0.0));
        return loudnessTop + f * (loudnessBottom - loudnessTop);
    };
    text (g, "SHORT-TERM LOUDNESS (LUFS)", { plotLeft, loudnessTop - 22.0f, width, 18.0f }, 12.0f,
          mutedColour, juce::Justification::left, true);
    panel (g, loudnessTop, loudnessBottom);
    // Since low is a multiple of ten, the last line and label fall on the bottom edge.
    for (double v = 0.0; v >= low - 1e-9; v -= 10.0)
    {
        float const y = loudnessY (v);
        g.setColour (juce::Colour (gridColour));
        g.drawHorizontalLine ((int) y, plotLeft, plotRight);
        text (g, juce::String ((int) v), { plotLeft - 60.0f, y - 9.0f, 50.0f, 18.0f }, 13.0f, mutedColour,
              juce::Justification::right);
    }
    double const step = tickStep (r.duration);
    // The small allowance keeps a tick at the very end when the duration is a whole number of
    // steps. With a duration of zero only the tick at 0 is drawn.
    for (double t = 0.0; t <= r.duration + 1e-9; t += step)
    {
        g.setColour (juce::Colour (gridColour));
        for (auto [top, bottom] :
             { std::pair{ loudnessTop, loudnessBottom }, std::pair{ gainTop, gainBottom } })
            g.drawVerticalLine ((int) axes.x (t), top, bottom);
        text (g, timeLabel (t), { axes.x (t) - 40.0f, axisTop, 80.0f, 18.0f }, 13.0f, mutedColour,
              juce::Justification::centred);
    }
    {
        // Limits the drawing to the plot, so that thick strokes along an edge do not spill out.
        // The saved state brings the full area back at the end of the block; without it the clip
        // would hide the bands drawn later.
        juce::Graphics::ScopedSaveState const saved (g);
        g.reduceClipRegion (
            juce::Rectangle<float> (plotLeft, loudnessTop, width, loudnessBottom - loudnessTop)
                .getSmallestIntegerContainer());
        float const ty = loudnessY (r.targetLufs);
        float const dashes[] = { 8.0f, 5.0f };
        g.setColour (juce::Colour (targetColour));
        g.drawDashedLine ({ plotLeft, ty, plotRight, ty }, dashes, 2, 2.0f);
        text (g, "Target " + db (r.targetLufs, "LUFS"), { plotRight - 260.0f, ty - 22.0f, 250.0f, 18.0f },
              13.0f, targetColour, juce::Justification::right, true);
        g.setColour (juce::Colour (beforeColour));
        // The input goes over the target line and below the master, which stays readable where the
        // curves overlap. Passing the axis floor as low leaves gaps where the loudness is off the
        // scale.
        g.strokePath (
            seriesPath (r.times, r.before, low, axes, loudnessY),
            juce::PathStrokeType (1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        g.setColour (juce::Colour (afterColour));
        g.strokePath (
            seriesPath (r.times, r.after, low, axes, loudnessY),
            juce::PathStrokeType (2.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    // Content regions.
    text (g, "CONTENT", { plotLeft, contentTop - 20.0f, width, 18.0f }, 12.0f, mutedColour,
          juce::Justification::left, true);
    panel (g, contentTop, contentBottom);
    for (auto const& region : r.regions)
    {
        // The end is limited to the duration, so a last region that reaches further does not run
        // past the panel.
        float const x0 = axes.x (region.start), x1 = axes.x (std::min (region.end, r.duration));
        g.setColour (juce::Colour (contentColour (region.content)));
        // A region is at least one pixel wide, so short ones in a long recording still show. The
        // one pixel left free above and below keeps the panel's outline visible.
        g.fillRect (juce::Rectangle<float> (x0, contentTop + 1.0f, std::max (x1 - x0, 1.0f),
                                            contentBottom - contentTop - 2.0f));
    }

    // Applied gain.
    double largest = 0.0;
    // Finds the largest change in either direction, since the axis is symmetric around zero.
    // Moments without a gain are passed over; if none has one, the axis keeps its minimum of 12
    // dB.
    for (auto const& v : r.gain)
        if (v)
            largest = std::max (largest, std::abs (*v));
    double const range =
        juce::jlimit (gainAxisMinimum, gainAxisMaximum, gainAxisStep * std::ceil (largest / gainAxisStep));
    // Puts +range at the top and -range at the bottom. A largest gain of 13.2 dB gives 6 *
    // ceil(2.2) = 18. Gains beyond the 48 dB limit are drawn on the edge of the plot.
    auto const gainY = [range] (double v)
    {
        auto const f = (float) ((range - juce::jlimit (-range, range, v)) / (2.0 * range));
        return gainTop + f * (gainBottom - gainTop);
    };
    text (g, "APPLIED GAIN (dB): MASTER MINUS INPUT", { plotLeft, gainTop - 22.0f, width, 18.0f }, 12.0f,
          mutedColour, juce::Justification::left, true);
    panel (g, gainTop, gainBottom);
    // Half steps give five lines, for example -18, -9, 0, 9 and 18. The range is a multiple of
    // six, so the labels lose nothing when cut to whole numbers.
    for (double v = -range; v <= range + 1e-9; v += range / 2.0)
    {
        float const y = gainY (v);
        g.setColour (juce::Colour (std::abs (v) < 1e-9 ? mutedColour : gridColour));
        g.drawHorizontalLine ((int) y, plotLeft, plotRight);
        text (g, (v > 0.0 ? "+" : "") + juce::String ((int) v), { plotLeft - 60.0f, y - 9.0f, 50.0f, 18.0f },
              13.0f, mutedColour, juce::Justification::right);
    }
    {
        juce::Graphics::ScopedSaveState const saved (g);
        g.reduceClipRegion (juce::Rectangle<float> (plotLeft, gainTop, width, gainBottom - gainTop)
                                .getSmallestIntegerContainer());
        g.setColour (juce::Colour (gainColour));
        // The very low limit switches off the break for low values: a strong reduction is still a
        // gain to show, and only missing values leave gaps.
        g.strokePath (
            seriesPath (r.times, r.gain, -1.0e9, axes, gainY),
            juce::PathStrokeType (1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    // True-peak overs: the input's above, the master's below.
    text (g, "TRUE PEAK OVER " + db (r.ceilingDb, "dBTP"), { plotLeft, oversTop - 22.0f, width, 18.0f },
          12.0f, mutedColour, juce::Justification::left, true);
    auto const overRowAt = [&] (std::vector<PeakOver> const& overs, float top, juce::String const& label)
    {
        text (g, label, { 0.0f, top - 2.0f, plotLeft - 10.0f, overRow + 4.0f }, 13.0f, mutedColour,
              juce::Justification::right);
        panel (g, top, top + overRow);
        g.setColour (juce::Colour (overColour));
        for (auto const& o : overs)
        {
            // At one hour a pixel covers about 2.5 s, so an over of a few milliseconds would
            // vanish without the minimum width.
            float const x0 = axes.x (o.start), x1 = axes.x (o.end);
            g.fillRect (
                juce::Rectangle<float> (x0, top + 1.0f, std::max (x1 - x0, smallestMark), overRow - 2.0f));
        }
        // Says outright that there were no overs, so that an empty row is not taken for missing
        // data.
        if (overs.empty())
            text (g, "none", { plotLeft + 8.0f, top - 1.0f, 200.0f, overRow + 2.0f }, 12.0f, mutedColour);
    };
    overRowAt (r.oversBefore, oversTop, "Input");
    overRowAt (r.oversAfter, oversTop + overRow + overGap, "Master");

    // The caption states how the curves were measured, and only the gain floor comes from a
    // constant. If the measuring window or the interval changes, this text has to change with it.
    text (g,
          "Short-term loudness (EBU R128, 3 s) every 0.1 s on the input's timeline; the master's at the same "
          "moment of the recording (gaps: shortened pauses). Gain: master minus input where both are above " +
              juce::String ((int) gainFloorLufs) + " LUFS.",
          { plotLeft, (float) reportHeight - 40.0f, width, 20.0f }, 13.0f, mutedColour);
    return image;
}

juce::MemoryBlock loudnessReportPng (LoudnessReport const& report)
{
    auto const image = drawLoudnessReport (report);
    juce::MemoryOutputStream stream;
    // The encoder reports failure only through its return value, so it is turned into an exception
    // here before incomplete bytes can be returned.
    if (! juce::PNGImageFormat().writeImageToStream (image, stream))
        throw std::runtime_error ("Report picture could not be encoded");
    return stream.getMemoryBlock();
}

void saveLoudnessReport (LoudnessReport const& report, juce::File const& destination)
{
    // The picture is encoded completely before the file function is called, so an encoding failure
    // leaves the destination untouched.
    saveNewFile (loudnessReportPng (report), destination);
}

} // namespace vantorell
