#include "Json.h"
#include "vantorell/JsonText.h"

#include "vantorell/Catalog.h"

#include <cmath>

namespace vantorell::json
{

namespace
{
/** Builds one JSON object field by field, in the order given. */
struct Object
{
    Object()
        : obj (new juce::DynamicObject())
    {
    }
    Object& set (char const* name, juce::var const& v)
    {
        obj->setProperty (name, v);
        return *this;
    }
    operator juce::var() const { return juce::var (obj.get()); }

    juce::DynamicObject::Ptr obj;
};

/** x to a whole number of steps; never "-0". */
double toStep (double x, double step)
{
    return std::isfinite (x) ? std::round (x / step) * step + 0.0 : x;
}

/** A level step: 0.1 dB or LU. */
constexpr double levelStep = 0.1;
/** How far over a step a peak may read and still count as on it, dB: float noise, not level. */
constexpr double peakSlack = 0.001;

/** The command line's word for a preservation, a noise reduction strength or a hum choice ("" outside
    the enums). */
juce::String preservationName (Preservation preservation)
{
    auto const* entry = preservationEntry (preservation);
    return entry != nullptr ? entry->name : "";
}

juce::String noiseReductionName (NoiseReduction strength)
{
    auto const* entry = noiseReductionEntry (strength);
    return entry != nullptr ? entry->name : "";
}

juce::String humRemovalName (HumRemoval mode)
{
    auto const* entry = humRemovalEntry (mode);
    return entry != nullptr ? entry->name : "";
}

template <typename T>
juce::var list (std::vector<T> const& items)
{
    juce::Array<juce::var> out;
    out.ensureStorageAllocated ((int) items.size());
    for (auto const& item : items)
        out.add (toVar (item));
    return out;
}
} // namespace

double decibels (double x)
{
    return toStep (x, levelStep);
}

double peakDecibels (double x)
{
    return std::isfinite (x) ? std::ceil ((x - peakSlack) / levelStep) * levelStep + 0.0 : x;
}

double seconds (double x)
{
    return toStep (x, 0.01);
}

double fraction (double x)
{
    return toStep (x, 0.01);
}

char const* contentWord (ContentType type) noexcept
{
    static constexpr char const* words[] = { "speech", "music", "mixed", "effects", "quiet" };
    auto const index = (int) type;
    return index >= 0 && index <= 4 ? words[index] : "uncertain";
}

juce::var toVar (SpectralFeatures const& f)
{
    juce::Array<juce::var> cepstrum;
    for (double c : f.cepstrum)
        cepstrum.add (c);
    return Object()
        .set ("speechBandRatio", f.speechBandRatio)
        .set ("lowBandRatio", f.lowBandRatio)
        .set ("highBandRatio", f.highBandRatio)
        .set ("spectralFlatness", f.spectralFlatness)
        .set ("peakConcentration", f.peakConcentration)
        .set ("spectralFlux", f.spectralFlux)
        .set ("sideEnergyRatio", f.sideEnergyRatio)
        .set ("cepstrum", cepstrum)
        .set ("harmonicity", f.harmonicity)
        .set ("voicedFraction", f.voicedFraction)
        .set ("centroidHz", f.centroidHz)
        .set ("modulation", f.modulation)
        .set ("valid", f.valid);
}

juce::var toVar (Window const& w)
{
    return Object()
        .set ("start", seconds (w.start))
        .set ("rmsDb", decibels (w.rmsDb))
        .set ("gainDb", decibels (w.gainDb))
        .set ("peak", (double) w.peak)
        .set ("truePeakDb", decibels (w.truePeakDb))
        .set ("momentaryLufs", decibels (w.momentaryLufs))
        .set ("shortTermLufs", decibels (w.shortTermLufs))
        .set ("features", toVar (w.features))
        .set ("content", contentWord (w.content))
        .set ("contentLabel", contentName (w.content))
        .set ("confidence", fraction (w.confidence))
        .set ("speechProbability", fraction (w.speechProbability))
        .set ("musicProbability", fraction (w.musicProbability))
        .set ("allowance", fraction (w.allowance))
        .set ("protectionRamp", fraction (w.protectionRamp))
        .set ("isProtected", w.isProtected);
}

juce::var toVar (Region const& r)
{
    return Object()
        .set ("start", seconds (r.start))
        .set ("end", seconds (r.end))
        .set ("content", contentWord (r.content))
        .set ("contentLabel", contentName (r.content))
        .set ("confidence", fraction (r.confidence))
        .set ("isProtected", r.isProtected);
}

juce::var toVar (TimeRange const& r)
{
    return Object().set ("start", seconds (r.start)).set ("end", seconds (r.end));
}

juce::var toVar (LimitingReport const& l)
{
    return Object()
        .set ("maxReductionDb", decibels (l.maxReductionDb))
        .set ("limitedSeconds", seconds (l.limitedSeconds))
        .set ("heavySeconds", seconds (l.heavySeconds))
        .set ("peakCompressionDb", decibels (l.peakCompressionDb))
        .set ("heavy", l.heavy)
        .set ("hint", l.hint);
}

juce::var toVar (Settings const& s)
{
    return Object()
        .set ("targetLUFS", s.targetLUFS)
        .set ("truePeakCeiling", s.truePeakCeiling)
        .set ("strength", s.strength)
        .set ("maxBoostDb", s.maxBoostDb)
        .set ("maxCutDb", s.maxCutDb)
        .set ("attackSeconds", s.attackSeconds)
        .set ("releaseSeconds", s.releaseSeconds)
        .set ("compressThresholdDb", s.compressThresholdDb)
        .set ("compressRatio", s.compressRatio)
        .set ("compress", s.compress)
        .set ("speechAware", s.speechAware)
        .set ("protectMusic", s.protectMusic)
        .set ("naturalness", s.naturalness)
        .set ("preservation", preservationName (s.preservation))
        .set ("protectedRanges", list (s.protectedRanges))
        .set ("bitDepth", s.bitDepth)
        .set ("bleedReduction", s.bleedReduction)
        .set ("shortenPauses", s.shortenPauses)
        .set ("trimEdges", s.trimEdges)
        .set ("minimumPause", s.minimumPause)
        .set ("retainedPause", s.retainedPause)
        .set ("pauseThresholdDb", s.pauseThresholdDb)
        .set ("restoredPauses", list (s.restoredPauses))
        .set ("outputSampleRate", s.outputSampleRate)
        .set ("targetRmsDb", s.targetRmsDb ? juce::var (*s.targetRmsDb) : juce::var())
        .set ("noiseReduction", noiseReductionName (s.noiseReduction))
        .set ("humRemoval", humRemovalName (s.humRemoval))
        .set ("highPassHz", s.highPassHz);
}

juce::var toVar (NoiseReport const& n, Settings const& s)
{
    return Object()
        .set ("denoise", noiseReductionName (s.noiseReduction))
        .set ("dehum", humRemovalName (s.humRemoval))
        .set ("highPassHz", s.highPassHz)
        .set ("applied", n.applied)
        .set ("floorBeforeDb", decibels (n.floorBeforeDb))
        .set ("floorAfterDb", decibels (n.floorAfterDb))
        .set ("humHz", n.humHz)
        .set ("humFundamentalHz", n.humFundamentalHz)
        .set ("humHarmonics", n.humHarmonics)
        .set ("pauseSeconds", seconds (n.pauseSeconds));
}

juce::var toVar (Cut const& c)
{
    return Object().set ("start", seconds (c.start)).set ("end", seconds (c.end)).set ("active", c.active);
}

juce::var toVar (EditSpan const& s)
{
    return Object()
        .set ("sourceStart", s.sourceStart)
        .set ("sourceEnd", s.sourceEnd)
        .set ("outputStart", s.outputStart);
}

juce::var toVar (EditPlan const& p)
{
    return Object()
        .set ("sourceDuration", p.sourceDuration)
        .set ("outputDuration", p.outputDuration)
        .set ("cuts", list (p.cuts))
        .set ("spans", list (p.spans));
}

juce::var toVar (Chapter const& c)
{
    return Object().set ("start", c.start).set ("title", c.title);
}

juce::var toVar (Tags const& t)
{
    juce::var cover;
    if (! t.cover.isEmpty())
        cover = Object().set ("mime", t.coverMime).set ("bytes", (juce::int64) t.cover.getSize());
    return Object()
        .set ("title", t.title)
        .set ("artist", t.artist)
        .set ("album", t.album)
        .set ("year", t.year)
        .set ("comment", t.comment)
        .set ("genre", t.genre)
        .set ("track", t.track)
        .set ("cover", cover)
        .set ("chapters", list (t.chapters));
}

juce::var toVar (Analysis const& a, bool withWindows, bool withOverview)
{
    Object o;
    o.set ("integratedLufs", decibels (a.integratedLufs))
        .set ("loudnessRange", decibels (a.loudnessRange))
        .set ("truePeakDb", peakDecibels (a.truePeakDb))
        .set ("samplePeakDb", peakDecibels (a.samplePeakDb))
        .set ("duration", seconds (a.duration))
        .set ("sampleRate", a.sampleRate)
        .set ("channels", a.channels)
        .set ("speechSeconds", seconds (a.speechSeconds))
        .set ("regions", list (a.regions));
    if (withWindows)
        o.set ("windows", list (a.windows));
    if (withOverview)
    {
        juce::Array<juce::var> values;
        for (auto v : a.overview)
            values.add ((double) v);
        o.set ("overview", values);
    }
    return o;
}

juce::String format (juce::var const& v)
{
    return toJsonText (v, false, 6);
}

} // namespace vantorell::json
