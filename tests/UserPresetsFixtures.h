/*
 * Compares presets so that a failure tells which one or which setting differs, and builds the JSON
 * text the parser is given. A test usually takes the valid entry, changes a member, wraps it as a
 * juce::var, puts it in a document of a chosen version and parses the text. As the unchanged entry
 * is accepted in version 2, a refusal there comes from the change. Two further helpers turn
 * results into something short to compare: a stored number or a line of ids.
 */
#pragma once

// What the stored-preset tests share: settings and presets compared field by field, a valid
// entry to vary, and documents built from entries.

#include "vantorell/UserPresets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorell::presettests
{
/** Names every field in which two settings differ. */
inline ::testing::AssertionResult sameSettings (Settings const& a, Settings const& b)
{
    // Differences are collected instead of returned at the first one, so a single failure lists
    // them together. A field added to Settings needs its own check here, or a difference in it
    // goes unnoticed.
    std::string diff;
    auto check = [&diff] (bool same, char const* field)
    {
        if (! same)
            diff += std::string (" ") + field;
    };
    // The sizes are compared first because the loop indexes both lists by the length of the first.
    auto sameRanges = [] (std::vector<TimeRange> const& x, std::vector<TimeRange> const& y)
    {
        if (x.size() != y.size())
            return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (x[i].start != y[i].start || x[i].end != y[i].end)
                return false;
        return true;
    };
    // Numbers are compared with ==, with no tolerance, so a value that loses a digit on its way
    // through the text counts as different.
    check (a.targetLUFS == b.targetLUFS, "targetLUFS");
    check (a.truePeakCeiling == b.truePeakCeiling, "truePeakCeiling");
    check (a.strength == b.strength, "strength");
    check (a.maxBoostDb == b.maxBoostDb, "maxBoostDb");
    check (a.maxCutDb == b.maxCutDb, "maxCutDb");
    check (a.attackSeconds == b.attackSeconds, "attackSeconds");
    check (a.releaseSeconds == b.releaseSeconds, "releaseSeconds");
    check (a.compressThresholdDb == b.compressThresholdDb, "compressThresholdDb");
    check (a.compressRatio == b.compressRatio, "compressRatio");
    check (a.compress == b.compress, "compress");
    check (a.speechAware == b.speechAware, "speechAware");
    check (a.protectMusic == b.protectMusic, "protectMusic");
    check (a.naturalness == b.naturalness, "naturalness");
    check (a.preservation == b.preservation, "preservation");
    check (sameRanges (a.protectedRanges, b.protectedRanges), "protectedRanges");
    check (a.bitDepth == b.bitDepth, "bitDepth");
    check (a.bleedReduction == b.bleedReduction, "bleedReduction");
    check (a.shortenPauses == b.shortenPauses, "shortenPauses");
    check (a.trimEdges == b.trimEdges, "trimEdges");
    check (a.minimumPause == b.minimumPause, "minimumPause");
    check (a.retainedPause == b.retainedPause, "retainedPause");
    check (a.pauseThresholdDb == b.pauseThresholdDb, "pauseThresholdDb");
    check (sameRanges (a.restoredPauses, b.restoredPauses), "restoredPauses");
    check (a.outputSampleRate == b.outputSampleRate, "outputSampleRate");
    check (a.targetRmsDb == b.targetRmsDb, "targetRmsDb");
    check (a.noiseReduction == b.noiseReduction, "noiseReduction");
    check (a.humRemoval == b.humRemoval, "humRemoval");
    check (a.highPassHz == b.highPassHz, "highPassHz");
    if (diff.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "settings differ in:" << diff;
}

inline ::testing::AssertionResult samePresets (std::vector<UserPreset> const& a, std::vector<UserPreset> const& b)
{
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << a.size() << " presets against " << b.size();
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        if (a[i].id != b[i].id || a[i].name != b[i].name || a[i].target != b[i].target ||
            a[i].format != b[i].format || a[i].processing != b[i].processing || a[i].pauses != b[i].pauses ||
            a[i].ceiling != b[i].ceiling)
            return ::testing::AssertionFailure() << "preset " << i << " (" << a[i].id << ") differs";
        // Settings come last, so that a failure here can pass on the names of the fields that
        // differ.
        if (auto const same = sameSettings (a[i].settings, b[i].settings); ! same)
            return ::testing::AssertionFailure() << "preset " << i << ": " << same.message();
    }
    return ::testing::AssertionSuccess();
}

/** A version 2 entry that passes every rule, with every setting away from its default. */
inline juce::DynamicObject::Ptr validEntry (juce::String const& id = "a", juce::String const& name = "Interview")
{
    juce::DynamicObject::Ptr e = new juce::DynamicObject();
    e->setProperty ("id", id);
    e->setProperty ("name", name);
    // Profile 8 is the custom target, the one that keeps targetLUFS as given. Version 1 refuses 8,
    // so tests of that version set another profile; version 3 wants a format name in place of the
    // number below.
    e->setProperty ("profile", 8);
    e->setProperty ("format", 1);
    // For both processing and pauses, 4 stands for no preset chosen, which is read as an empty
    // optional.
    e->setProperty ("processing", 4);
    e->setProperty ("pauses", 4);
    e->setProperty ("bleedReduction", 2);
    e->setProperty ("targetLUFS", -20.0);
    e->setProperty ("strength", 0.5);
    e->setProperty ("naturalness", 40.0);
    e->setProperty ("speechAware", false);
    e->setProperty ("protectMusic", false);
    e->setProperty ("preservation", 2);
    e->setProperty ("shortenPauses", true);
    e->setProperty ("trimEdges", true);
    e->setProperty ("minimumPause", 3.0);
    e->setProperty ("retainedPause", 0.5);
    return e;
}

// The version is a var, not an int, so that a test can also pass a word.
inline juce::String documentOf (juce::var const& version, std::vector<juce::var> const& elements)
{
    juce::Array<juce::var> list;
    for (auto const& element : elements)
        list.add (element);
    juce::DynamicObject::Ptr document = new juce::DynamicObject();
    document->setProperty ("version", version);
    document->setProperty ("presets", list);
    return juce::JSON::toString (juce::var (document.get()));
}

inline juce::var asVar (juce::DynamicObject::Ptr const& entry)
{
    // The var refers to the same object and does not copy it: a change made to the entry
    // afterwards shows in the var too.
    return juce::var (entry.get());
}

/** The number a preset's choice is stored as ("profile", "format", "processing" or "pauses"). */
inline int storedNumber (UserPreset const& preset, char const* key)
{
    // The number exists only in the stored form, so the preset is written out and the JSON read
    // again.
    auto const document = juce::JSON::parse (serializeUserPresets ({ preset }));
    return static_cast<int> (document["presets"][0][key]);
}

/** The ids of the parsed presets, in order, joined by commas. */
inline std::string idsOf (std::vector<UserPreset> const& presets)
{
    std::string ids;
    for (auto const& p : presets)
        ids += (ids.empty() ? "" : ",") + p.id.toStdString();
    return ids;
}
} // namespace vantorell::presettests
