#include "Json.h"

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
        .set ("start", w.start)
        .set ("rmsDb", w.rmsDb)
        .set ("gainDb", w.gainDb)
        .set ("peak", (double) w.peak)
        .set ("truePeakDb", w.truePeakDb)
        .set ("momentaryLufs", w.momentaryLufs)
        .set ("shortTermLufs", w.shortTermLufs)
        .set ("features", toVar (w.features))
        .set ("content", contentName (w.content))
        .set ("confidence", w.confidence)
        .set ("speechProbability", w.speechProbability)
        .set ("musicProbability", w.musicProbability)
        .set ("allowance", w.allowance)
        .set ("protectionRamp", w.protectionRamp)
        .set ("isProtected", w.isProtected);
}

juce::var toVar (Region const& r)
{
    return Object()
        .set ("start", r.start)
        .set ("end", r.end)
        .set ("content", contentName (r.content))
        .set ("confidence", r.confidence)
        .set ("isProtected", r.isProtected);
}

juce::var toVar (TimeRange const& r)
{
    return Object().set ("start", r.start).set ("end", r.end);
}

juce::var toVar (LimitingReport const& l)
{
    return Object().set ("maxReductionDb", l.maxReductionDb).set ("limitedSeconds", l.limitedSeconds);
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
        .set ("preservation", s.preservation)
        .set ("protectedRanges", list (s.protectedRanges))
        .set ("bitDepth", s.bitDepth)
        .set ("bleedReduction", s.bleedReduction)
        .set ("shortenPauses", s.shortenPauses)
        .set ("trimEdges", s.trimEdges)
        .set ("minimumPause", s.minimumPause)
        .set ("retainedPause", s.retainedPause)
        .set ("pauseThresholdDb", s.pauseThresholdDb)
        .set ("restoredPauses", list (s.restoredPauses));
}

juce::var toVar (Cut const& c)
{
    return Object().set ("start", c.start).set ("end", c.end).set ("active", c.active);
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

juce::var toVar (Analysis const& a, bool withWindows, bool withOverview)
{
    Object o;
    o.set ("integratedLufs", a.integratedLufs)
        .set ("loudnessRange", a.loudnessRange)
        .set ("truePeakDb", a.truePeakDb)
        .set ("samplePeakDb", a.samplePeakDb)
        .set ("duration", a.duration)
        .set ("sampleRate", a.sampleRate)
        .set ("channels", a.channels)
        .set ("speechSeconds", a.speechSeconds)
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
    return juce::JSON::toString (v, false, 6);
}

} // namespace vantorell::json
