#include "Fixtures.h"
#include "level/NaturalSettings.h"

using namespace vantorell;

TEST (Presets, GentleSwitchesContentAwarenessOnAndKeepsOtherFields)
{
    Settings base;
    base.speechAware = false;
    base.protectMusic = false;
    base.targetLUFS = -23.0;
    base.minimumPause = 3.0;
    auto const s = processingPreset (ProcessingPreset::Gentle, base);
    EXPECT_TRUE (s.speechAware);
    EXPECT_TRUE (s.protectMusic);
    EXPECT_DOUBLE_EQ (s.strength, 0.75);
    EXPECT_DOUBLE_EQ (s.naturalness, 90.0);
    EXPECT_EQ (s.preservation, 0);
    EXPECT_DOUBLE_EQ (s.targetLUFS, -23.0);
    EXPECT_DOUBLE_EQ (s.minimumPause, 3.0);
}

TEST (Presets, UnknownProcessingPresetOnlySwitchesTheFlags)
{
    Settings base;
    base.speechAware = false;
    base.strength = 0.3;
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
        base.strength = 0.9;
        auto const s = pausePreset (row.preset, base);
        EXPECT_DOUBLE_EQ (s.minimumPause, row.minimum);
        EXPECT_DOUBLE_EQ (s.retainedPause, row.retained);
        EXPECT_DOUBLE_EQ (s.strength, 0.9);
    }
    auto const unchanged = pausePreset ((PausePreset) 9, Settings());
    EXPECT_DOUBLE_EQ (unchanged.minimumPause, 2.0);
}

TEST (Records, ComparisonAssetFileLivesAsLongAsItsLastHolder)
{
    test::TempDir tmp;
    auto const f = tmp.file ("edited.wav");
    f.replaceWithText ("x");

    std::shared_ptr<ComparisonAsset> playerCopy;
    {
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
    zero.naturalness = -20.0;
    auto const a = naturalSettings (zero);
    EXPECT_DOUBLE_EQ (a.strength, zero.strength);
    EXPECT_DOUBLE_EQ (a.releaseSeconds, zero.releaseSeconds);

    Settings over;
    over.naturalness = 150.0;
    Settings hundred;
    hundred.naturalness = 100.0;
    EXPECT_DOUBLE_EQ (naturalSettings (over).strength, naturalSettings (hundred).strength);
    EXPECT_DOUBLE_EQ (naturalSettings (over).compressRatio, 1.0 + 0.5 * 0.3);
}
