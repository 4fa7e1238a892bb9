// Engine::deliver: one request, the plan the engine chooses for it, and the one gain-into-limiter
// policy the render and the encoders share.

#include "Fixtures.h"
#include "deliver/Exports.h"
#include "render/LoudnessTopUp.h"
#include "vantorell/Delivery.h"

using namespace vantorell;

namespace
{

// Repeats 1 s of speech and 0.5 s of digital silence, the same in each channel. At 44100 Hz,
// samples 0 to 44099 are speech and 44100 to 66149 are silent.
test::Generator phrases (double rate)
{
    return [=] (int, juce::int64 i)
    {
        double const t = (double) i / rate;
        return std::fmod (t, 1.5) < 1.0 ? (float) (2.0 * test::speechLike (9, t)) : 0.0f;
    };
}

Settings quick()
{
    Settings s;
    s.speechAware = false;
    return s;
}

// Members are initialised in the order they are declared, and input is written into files, so
// files has to stay above it. The 3 s of input hold two whole phrases with their pauses.
struct Deliver : ::testing::Test
{
    test::TempDir files;
    std::atomic<bool> cancel{ false };
    juce::File input = test::writeWav (files.file ("in.wav"), 44100, 2, 3 * 44100, phrases (44100));
};

} // namespace

// Runs the same input and settings through deliver and process and compares the bytes, so
// delivering a WAV may not add a second conversion or any rewriting of its own.
TEST_F (Deliver, AWavIsTheMasterItselfByteForByte)
{
    DeliveryRequest request;
    request.input = input;
    request.settings = quick();
    request.output = files.file ("delivered.wav");
    auto const delivered = Engine().deliver (request, cancel, {});
    auto const processed = files.file ("processed.wav");
    Engine().process (input, processed, quick(), cancel, {});

    EXPECT_EQ (test::bytes (request.output), test::bytes (processed));
    // The result points at the delivered file itself, not at a separate temporary render.
    EXPECT_EQ (delivered.result->previewFile, request.output);
    EXPECT_EQ (delivered.delivered.integratedLufs, delivered.result->processed.integratedLufs);
    EXPECT_EQ (delivered.ceiling, quick().truePeakCeiling);
    EXPECT_FALSE (delivered.acx);
    EXPECT_EQ (delivered.standard, juce::String (deliveryStandardText (-16.0, delivered.delivered.integratedLufs,
                                                                        delivered.delivered.truePeakDb)));
}

TEST_F (Deliver, EachFormatIsRenderedForItsEncoderAndHeldToTheDeliveredCeiling)
{
    struct Row
    {
        ExportFormat format;
        double previewCeiling; // what the preview is rendered under when the delivery asks for -2 dBTP
        double previewRate;
    };
    // The lossless rows are rendered under the requested ceiling itself, while the lossy ones take
    // theirs from the same functions the engine's plan has to agree with. Opus works at 48 kHz, so
    // its preview leaves the source's 44.1 kHz.
    Row const rows[] = {
        { { Encoding::wav, 16, 0 }, -2.0, 44100 },
        { { Encoding::flac, 24, 0 }, -2.0, 44100 },
        { { Encoding::mp3, 24, 192 }, detail::mp3PreviewCeiling (192, -2.0), 44100 },
        { { Encoding::aac, 24, 128 }, detail::codecPreviewCeiling (Encoding::aac, 128, -2.0), 44100 },
        { { Encoding::opus, 24, 96 }, detail::codecPreviewCeiling (Encoding::opus, 96, -2.0), 48000 },
    };
    for (auto const& row : rows)
    {
        auto const& entry = encodingEntry (row.format.encoding);
        SCOPED_TRACE (entry.label);
        DeliveryRequest request;
        request.input = input;
        request.settings = quick();
        request.settings.truePeakCeiling = -2.0;
        request.format = row.format;
        request.output = files.file (juce::String ("out.") + entry.extension);
        auto const delivered = Engine().deliver (request, cancel, {});

        ASSERT_TRUE (request.output.existsAsFile());
        // Two ceilings are kept apart: the delivery reports the -2 dBTP that was asked for, while
        // the result's settings hold the one the render used.
        EXPECT_EQ (delivered.ceiling, -2.0);
        EXPECT_DOUBLE_EQ (delivered.result->settings.truePeakCeiling, row.previewCeiling);
        EXPECT_EQ (delivered.result->settings.bitDepth, row.format.bitDepth);
        EXPECT_EQ (delivered.result->processed.sampleRate, row.previewRate);
        EXPECT_LE (delivered.delivered.truePeakDb, -2.0 + 0.01);
        // Measures the written file afresh, so the reported loudness has to be that of the encoded
        // file and not of the preview.
        auto const again = Engine().analyze (request.output, cancel, {}, false);
        EXPECT_NEAR (again.integratedLufs, delivered.delivered.integratedLufs, 0.01);
        // Only the verified file is left next to it: no unfinished encoding stays behind.
        EXPECT_TRUE (files.dir.findChildFiles (juce::File::findFiles, false, ".*.part").isEmpty());
    }
}

TEST_F (Deliver, AGivenPreviewIsOnlyExportedWithTheTagsGiven)
{
    ExportFormat const mp3{ Encoding::mp3, 24, 128 };
    auto preview = std::make_shared<Result> (Engine().preview (input, previewSettings (quick(), mp3), cancel, {}));
    auto const before = test::bytes (preview->previewFile);

    DeliveryRequest request;
    request.preview = preview;
    request.settings = preview->settings;
    // The copied settings carry the ceiling the preview was rendered under. The request needs the
    // one the finished file is held to, so it is put back here.
    request.settings.truePeakCeiling = quick().truePeakCeiling;
    Tags tags;
    tags.title = "Given";
    request.settings.tags = tags;
    request.format = mp3;
    request.output = files.file ("given.mp3");
    auto const delivered = Engine().deliver (request, cancel, {});

    // The same pointer and unchanged bytes show that nothing was rendered again and that the new
    // title went into the export, not into the caller's preview.
    EXPECT_EQ (delivered.result, preview);
    EXPECT_EQ (test::bytes (preview->previewFile), before);
    EXPECT_EQ (readTags (request.output).tags.title, "Given");
    EXPECT_LE (delivered.delivered.truePeakDb, quick().truePeakCeiling + 0.01);
}

TEST_F (Deliver, ATakenNameIsRefusedBeforeAnyWork)
{
    for (auto const& entry : encodings)
    {
        SCOPED_TRACE (entry.label);
        auto const taken = files.file (juce::String ("taken.") + entry.extension);
        taken.replaceWithText ("mine");
        DeliveryRequest request;
        request.input = files.file ("missing.wav"); // never read: the name is checked first
        // A lossy format needs a bitrate the program offers, or the request could be refused for
        // its format instead of its name. Lossless formats carry 0.
        request.format = entry.lossy ? ExportFormat{ entry.encoding, 24, defaultBitrate (entry.encoding) }
                                     : ExportFormat{ entry.encoding, 24, 0 };
        request.output = taken;
        // Caught by type because callers tell a taken name from other failures. Another exception
        // type would escape and fail the test.
        try
        {
            Engine().deliver (request, cancel, {});
            ADD_FAILURE() << "not refused";
        }
        catch (DestinationTaken const& e)
        {
            EXPECT_EQ (juce::String (e.what()), outputTakenMessage (entry.encoding));
        }
        EXPECT_EQ (taken.loadFileAsString(), "mine");
    }
    EXPECT_EQ (outputTakenMessage (Encoding::wav), "Choose a new output filename; existing files are never overwritten");
    EXPECT_EQ (outputTakenMessage (Encoding::mp3), "Choose a new MP3 filename; existing files are never overwritten");

    // Here the name is free and the input exists, so the 100 kbps bitrate is the reason for the
    // refusal, and no file may appear.
    DeliveryRequest odd;
    odd.input = input;
    odd.format = { Encoding::mp3, 24, 100 };
    odd.output = files.file ("odd.mp3");
    test::expectError ([&] { Engine().deliver (odd, cancel, {}); }, "Choose an export format the program offers");
    EXPECT_FALSE (odd.output.exists());
}

TEST_F (Deliver, TheAcxStandardSetsItsSettingsAndChecksTheFile)
{
    DeliveryRequest request;
    request.input = input;
    // These are the plain settings, not the ACX ones. The standard alone has to bring in the peak
    // ceiling, sample rate and RMS target checked below.
    request.settings = quick();
    request.format = { Encoding::mp3, 24, acxDelivery.kbps };
    request.standard = DeliveryStandard::acx;
    request.output = files.file ("book.mp3");
    auto const delivered = Engine().deliver (request, cancel, {});
    // Has to be an ASSERT, since the lines below dereference the optional.
    ASSERT_TRUE (delivered.acx.has_value());
    EXPECT_EQ (delivered.ceiling, acxDelivery.peakCeilingDb);
    EXPECT_TRUE (delivered.acx->formatMet);
    EXPECT_EQ (delivered.acx->sampleRate, acxDelivery.sampleRate);
    EXPECT_NEAR (delivered.acx->rmsDb, acxDelivery.rmsTargetDb, 1.0);
}

TEST (LoudnessTopUp, AimsWithWhatTheLastStepGainedAndStopsWhereItShould)
{
    using detail::LoudnessTopUp;
    // A limiter that passes `yield` of each dB added, up to `heldAt` LU of gain in all.
    struct Row
    {
        char const* what;
        double start, target, yield, heldAt;
        int steps;          // renders after the first
        double reachedNear; // where the last render lands
    };
    // In the "half passes" row the first step adds 1 dB and reaches -16.5. That step gained 0.5 LU
    // per dB, so the remaining 0.5 LU takes 1 dB more and the second lands on -16. The -30 row
    // stops at -24, which puts the largest top-up at 6 dB.
    Row const rows[] = {
        { "on target", -16.05, -16.0, 1.0, 99.0, 0, -16.05 },
        { "a linear stage reaches it at once", -17.0, -16.0, 1.0, 99.0, 1, -16.0 },
        { "half passes: the second step aims with it", -17.0, -16.0, 0.5, 99.0, 2, -16.0 },
        { "held back after 0.3 LU: the steps end at the largest top-up", -17.0, -16.0, 1.0, 0.3, 3, -16.7 },
        { "never more than the largest top-up", -30.0, -16.0, 1.0, 99.0, 1, -24.0 },
        { "silence is left alone", -100.0, -16.0, 1.0, 99.0, 0, -100.0 },
    };
    for (auto const& row : rows)
    {
        SCOPED_TRACE (row.what);
        LoudnessTopUp topUp (row.target);
        double reached = row.start;
        int steps = 0;
        // An empty step ends the loop. Each pass stands for one more render, whose loudness is
        // handed to the next call.
        while (auto const step = topUp.next (reached))
        {
            ++steps;
            // Stops the test if the steps never end, instead of letting it hang.
            ASSERT_LT (steps, 10);
            EXPECT_LE (topUp.added(), LoudnessTopUp::largestDb + 1e-9);
            // added() is the total so far, so the loudness is worked out from the start and not
            // from the last render. With start -17, yield 1 and heldAt 0.3, it stays at -16.7
            // however much is added.
            reached = row.start + std::min (row.heldAt, row.yield * topUp.added());
        }
        EXPECT_EQ (steps, row.steps);
        EXPECT_NEAR (reached, row.reachedNear, 0.11);
    }
}
