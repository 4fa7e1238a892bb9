/*
 * Checks the settings layer without any audio: processing and pause presets, the stored numbers of
 * preservations, the lifetime of a comparison file and the values naturalSettings derives from a
 * naturalness amount. A preset takes a base Settings and returns the result, so the tests give the
 * base telling values and look at which of them survive. Default settings are also held against
 * the catalogue, so changing a default in only one of the two places makes a test fail.
 */
#include "Fixtures.h"
#include "level/NaturalSettings.h"

using namespace vantorell;

TEST (Presets, GentleSwitchesContentAwarenessOnAndKeepsOtherFields)
{
    Settings base;
    // Both flags start off, so finding them on shows that the preset wrote them.
    base.speechAware = false;
    base.protectMusic = false;
    base.targetLUFS = -23.0;
    base.minimumPause = 3.0;
    auto const s = processingPreset (ProcessingPreset::Gentle, base);
    EXPECT_TRUE (s.speechAware);
    EXPECT_TRUE (s.protectMusic);
    EXPECT_DOUBLE_EQ (s.strength, 0.75);
    EXPECT_DOUBLE_EQ (s.naturalness, 90.0);
    EXPECT_EQ (s.preservation, Preservation::High);
    EXPECT_DOUBLE_EQ (s.targetLUFS, -23.0);
    EXPECT_DOUBLE_EQ (s.minimumPause, 3.0);
}

TEST (Presets, UnknownProcessingPresetOnlySwitchesTheFlags)
{
    Settings base;
    base.speechAware = false;
    base.strength = 0.3;
    // A number outside the enum is not an error: the flags are switched on and the base's strength
    // and naturalness stay.
    auto const s = processingPreset ((ProcessingPreset) 7, base);
    EXPECT_TRUE (s.speechAware);
    EXPECT_TRUE (s.protectMusic);
    EXPECT_DOUBLE_EQ (s.strength, 0.3);
    EXPECT_DOUBLE_EQ (s.naturalness, base.naturalness);
}

TEST (Presets, PauseTable)
{
    struct Row
    {
        PausePreset preset;
        double minimum, retained;
    };
    for (auto row : { Row{ PausePreset::Natural, 2.0, 0.6 }, Row{ PausePreset::TighterPacing, 1.5, 0.4 },
                      Row{ PausePreset::Compact, 1.0, 0.3 } })
    {
        Settings base;
        // Strength belongs to the processing presets, so a pause preset has to hand it through.
        base.strength = 0.9;
        auto const s = pausePreset (row.preset, base);
        EXPECT_DOUBLE_EQ (s.minimumPause, row.minimum);
        EXPECT_DOUBLE_EQ (s.retainedPause, row.retained);
        EXPECT_DOUBLE_EQ (s.strength, 0.9);
    }
    // An unknown pause preset leaves the default of 2.0 in place.
    auto const unchanged = pausePreset ((PausePreset) 9, Settings());
    EXPECT_DOUBLE_EQ (unchanged.minimumPause, 2.0);
}

TEST (Records, ComparisonAssetFileLivesAsLongAsItsLastHolder)
{
    test::TempDir tmp;
    auto const f = tmp.file ("edited.wav");
    // The file has to exist first, or the last check would pass without the asset deleting
    // anything.
    f.replaceWithText ("x");

    std::shared_ptr<ComparisonAsset> playerCopy;
    {
        // Result dies at the end of this block while playerCopy still holds the asset, so the file
        // must outlive it. Resetting playerCopy drops the last reference, and that deletes the
        // file.
        Result r;
        r.comparisonAsset = std::make_shared<ComparisonAsset> (f);
        playerCopy = r.comparisonAsset;
    }
    EXPECT_TRUE (f.existsAsFile());
    playerCopy.reset();
    EXPECT_FALSE (f.existsAsFile());
}

TEST (NaturalSettings, DefaultsGiveTheDocumentedValues)
{
    auto const s = naturalSettings (Settings());
    EXPECT_NEAR (s.strength, 0.585, 1e-12);
    EXPECT_NEAR (s.maxBoostDb, 6.5, 1e-12);
    EXPECT_NEAR (s.maxCutDb, 8.64, 1e-12);
    EXPECT_NEAR (s.attackSeconds, 0.82, 1e-12);
    EXPECT_NEAR (s.releaseSeconds, 2.55, 1e-12);
    EXPECT_NEAR (s.compressRatio, 1.255, 1e-12);
}

TEST (NaturalSettings, AmountIsClampedToZeroAndHundred)
{
    Settings zero;
    // Anything below 0 counts as 0, where strength and release come through unchanged.
    zero.naturalness = -20.0;
    auto const a = naturalSettings (zero);
    EXPECT_DOUBLE_EQ (a.strength, zero.strength);
    EXPECT_DOUBLE_EQ (a.releaseSeconds, zero.releaseSeconds);

    Settings over;
    over.naturalness = 150.0;
    Settings hundred;
    hundred.naturalness = 100.0;
    EXPECT_DOUBLE_EQ (naturalSettings (over).strength, naturalSettings (hundred).strength);
    // Only the part of the ratio above 1 is scaled: 1 + 0.5 * 0.3 = 1.15, against 1.255 at the
    // default naturalness.
    EXPECT_DOUBLE_EQ (naturalSettings (over).compressRatio, 1.0 + 0.5 * 0.3);
}

// The settings a job starts with are the catalogue's defaults, so the window, the command line
// and a default-constructed job agree.
TEST (Presets, SettingsStartAtTheCatalogueDefaults)
{
    Settings const s;
    EXPECT_DOUBLE_EQ (s.targetLUFS, targetLevel (defaultLoudnessTarget, 0.0));
    EXPECT_DOUBLE_EQ (s.truePeakCeiling, defaultCeiling);
    // Applying Balanced to the defaults must change none of the three fields compared here.
    auto const balanced = processingPreset (ProcessingPreset::Balanced, s);
    EXPECT_DOUBLE_EQ (s.strength, balanced.strength);
    EXPECT_DOUBLE_EQ (s.naturalness, balanced.naturalness);
    EXPECT_EQ (s.preservation, balanced.preservation);
    auto const natural = pausePreset (PausePreset::Natural, s);
    EXPECT_DOUBLE_EQ (s.minimumPause, natural.minimumPause);
    EXPECT_DOUBLE_EQ (s.retainedPause, natural.retainedPause);
    EXPECT_EQ (s.bitDepth, defaultWavBitDepth);
    // The first entry of this table and of outputSampleRates is the default choice, so reordering
    // either one breaks this test.
    EXPECT_EQ (s.bleedReduction, bleedReductions[0].strength);
    EXPECT_DOUBLE_EQ (s.outputSampleRate, outputSampleRates[0].hz);
    EXPECT_EQ (s.noiseReduction, NoiseReduction::Off);
    EXPECT_EQ (s.humRemoval, HumRemoval::Off);
    EXPECT_DOUBLE_EQ (s.highPassHz, 0.0);
}

// Stored presets hold a preservation as a number; every catalogue entry reads back as itself and
// numbers the catalogue does not give read as nothing.
TEST (Presets, PreservationStoredNumbers)
{
    struct Row
    {
        int number;
        std::optional<Preservation> expected;
    };
    // These numbers sit in saved presets, so renumbering would turn a stored choice into another
    // one. 3 and -1 lie just outside the range on either side.
    Row const rows[] = { { 0, Preservation::High },
                         { 1, Preservation::Balanced },
                         { 2, Preservation::MaximumConsistency },
                         { 3, std::nullopt },
                         { -1, std::nullopt } };
    for (auto const& row : rows)
        EXPECT_EQ (preservationOfStoredNumber (row.number), row.expected) << row.number;
    // Walks the catalogue itself, so a new entry without a matching stored number is caught even
    // if the rows above are not extended.
    for (auto const& entry : preservations)
        EXPECT_EQ (preservationOfStoredNumber (storedPreservationNumber (entry.preservation)),
                   entry.preservation);
}
