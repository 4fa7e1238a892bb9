// The formats beyond WAV and MP3: FLAC, Ogg Vorbis and Opus (libsndfile), M4A and raw AAC (ffmpeg's
// libraries) are read with the source's rate, channels, length and level; the decoder follows the
// content, not the name; formats that are not read get one plain refusal; FLAC masters are written
// losslessly and verified.

#include "deliver/Exports.h"
#include "Fixtures.h"
#include "vantorell/Catalog.h"
#include "io/AudioReader.h"
#include "io/SoundFile.h"
#include "multitrack/Alignment.h"
#include "vantorell/Engine.h"

#include <sndfile.h>

#include <cmath>

using namespace vantorell;
using test::TempDir;

namespace
{
constexpr double sourceRate = 44100.0;
constexpr double sourceSeconds = 2.0;
constexpr double sourceLevelDb = -18.0;

// The source fades in and out over this long (seconds): a tone that starts at full level is a
// click, whose peak a lossy codec smears and raises by several dB.
constexpr double fadeSeconds = 0.05;

/** A two-tone stereo source (220 Hz left, 330 Hz right) at sourceLevelDb, faded in and out, as a
    24-bit WAV. */
juce::File makeSource (TempDir const& tmp, int channels = 2, double rate = sourceRate)
{
    auto const a = test::sine (220.0, sourceLevelDb, rate), b = test::sine (330.0, sourceLevelDb, rate);
    auto const frames = (juce::int64) (sourceSeconds * rate);
    auto const fade = fadeSeconds * rate;
    return test::writeWav (
        tmp.file ("source-" + juce::String (channels) + "-" + juce::String ((int) rate) + ".wav"), rate,
        channels, frames,
        [=] (int c, juce::int64 i)
        {
            double const gain = std::min ({ 1.0, (double) i / fade, (double) (frames - i) / fade });
            return (float) gain * (c == 0 ? a (0, i) : b (1, i));
        },
        24);
}

/** Encodes source with libsndfile in format (SF_FORMAT_*), at rate. */
juce::File encodeWithSndfile (juce::File const& source, juce::File const& target, int format, double rate)
{
    double sourceRateRead = 0.0;
    auto const samples = test::readAll (source, &sourceRateRead);
    EXPECT_EQ (sourceRateRead, rate) << "libsndfile does not resample";
    int const channels = (int) samples.size();
    auto out = detail::SoundFile::create (target, format, rate, channels);
    std::vector<float> interleaved (samples[0].size() * (size_t) channels);
    for (size_t i = 0; i < samples[0].size(); ++i)
        for (int c = 0; c < channels; ++c)
            interleaved[i * (size_t) channels + (size_t) c] = samples[(size_t) c][i];
    out->write (interleaved.data(), (std::int64_t) samples[0].size());
    out->close();
    return target;
}

/** Encodes source with the ffmpeg program (installed with the build dependencies). */
juce::File encodeWithFfmpeg (juce::File const& source, juce::File const& target, juce::String const& codec)
{
    auto const r = test::runCommand ("ffmpeg -nostdin -v error -i " + source.getFullPathName().quoted() +
                                     " -c:a " + codec + " " + target.getFullPathName().quoted());
    EXPECT_EQ (r.exitCode, 0) << r.err;
    return target;
}

std::atomic<bool> notCancelled{ false };
} // namespace

TEST (InputFormats, EachFormatReadsWithTheSourcesRateChannelsLengthAndLevel)
{
    TempDir tmp;
    struct Row
    {
        char const* what;
        int channels;
        std::function<juce::File (juce::File const&)> encode;
        double rate;         // what the decoder gives, Hz
        double lengthSlack;  // seconds the codec may add (its padding) or take
        double levelSlackLu; // integrated loudness the codec may change
    };
    auto const sndfile = [&] (char const* name, int format, double rate) {
        return [=, &tmp] (juce::File const& s)
        { return encodeWithSndfile (s, tmp.file (name), format, rate); };
    };
    auto const ffmpeg = [&] (char const* name, char const* codec)
    { return [=, &tmp] (juce::File const& s) { return encodeWithFfmpeg (s, tmp.file (name), codec); }; };
    Row const rows[] = {
        { "FLAC 24-bit stereo", 2, sndfile ("a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, sourceRate),
          sourceRate, 0.0, 0.0 },
        { "FLAC 16-bit mono", 1, sndfile ("b.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, sourceRate),
          sourceRate, 0.0, 0.01 },
        { "Ogg Vorbis stereo", 2, sndfile ("c.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, sourceRate), sourceRate,
          0.0, 0.3 },
        { "Opus stereo at 48 kHz", 2, sndfile ("d.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000.0), 48000.0,
          0.0, 0.3 },
        { "M4A (AAC) stereo", 2, ffmpeg ("e.m4a", "aac"), sourceRate, 0.03, 0.3 },
        { "M4A (AAC) mono", 1, ffmpeg ("f.m4a", "aac"), sourceRate, 0.03, 0.3 },
        { "raw AAC (ADTS)", 2, ffmpeg ("g.aac", "aac"), sourceRate, 0.06, 0.3 },
        // The content decides, whatever the name says.
        { "FLAC named .wav", 2, sndfile ("h.wav", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, sourceRate), sourceRate,
          0.0, 0.0 },
        { "M4A named .mp3", 2, ffmpeg ("i.mp3", "aac -f ipod"), sourceRate, 0.03, 0.3 },
    };
    for (auto const& row : rows)
    {
        SCOPED_TRACE (row.what);
        TempDir sources;
        auto const source = makeSource (sources, row.channels, row.rate == 48000.0 ? 48000.0 : sourceRate);
        auto const encoded = row.encode (source);
        ASSERT_TRUE (encoded.existsAsFile());

        auto const info = audioFileInfo (encoded);
        EXPECT_EQ (info.sampleRate, row.rate);
        EXPECT_EQ (info.channels, row.channels);
        double const seconds = (double) info.frames / info.sampleRate;
        EXPECT_NEAR (seconds, sourceSeconds, row.lengthSlack + 1e-9);

        auto const expected = Engine().analyze (source, notCancelled, {}, false);
        auto const measured = Engine().analyze (encoded, notCancelled, {}, false);
        EXPECT_NEAR (measured.integratedLufs, expected.integratedLufs, row.levelSlackLu + 1e-6);
        // A lossy codec moves the inter-sample peaks more than the loudness: up to a dB at these rates.
        EXPECT_NEAR (measured.truePeakDb, expected.truePeakDb, row.levelSlackLu > 0.1 ? 1.0 : 0.01);
    }
}

TEST (InputFormats, ReadingAnywhereGivesWhatReadingThroughGives)
{
    // The player and the editor read at arbitrary positions: a read after a jump back or far ahead
    // must give the samples a straight read gives there.
    TempDir tmp;
    auto const source = makeSource (tmp);
    juce::File const files[] = {
        encodeWithFfmpeg (source, tmp.file ("seek.m4a"), "aac"),
        encodeWithFfmpeg (source, tmp.file ("seek.aac"), "aac"),
        encodeWithSndfile (makeSource (tmp, 2, 48000.0), tmp.file ("seek.opus"),
                           SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000.0),
        encodeWithSndfile (source, tmp.file ("seek.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_24, sourceRate),
    };
    for (auto const& file : files)
    {
        SCOPED_TRACE (file.getFileName().toStdString());
        auto const whole = test::readAll (file);
        auto r = detail::reader (file);
        constexpr int n = 3000;
        juce::AudioBuffer<float> block (2, n);
        // Far ahead, then back to the start, then back into the middle, then just after it.
        for (juce::int64 start :
             { (juce::int64) 70000, (juce::int64) 0, (juce::int64) 30000, (juce::int64) 33500 })
        {
            SCOPED_TRACE (start);
            ASSERT_TRUE (r->read (&block, 0, n, start, true, true));
            float worst = 0.0f;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    worst = std::max (
                        worst, std::abs (block.getSample (c, i) - whole[(size_t) c][(size_t) (start + i)]));
            // After a seek the decoder's float arithmetic may round differently: -100 dBFS at most.
            EXPECT_LT (worst, 1e-5f);
        }
    }
}

TEST (InputFormats, OggCutShortIsReadToWhereItEnds)
{
    // An Ogg file cut short has no last page to state its length: it is read to where the
    // decoder's pages end, in the analysis and in the track envelope of mix alike. Cut inside its
    // headers, it is refused by name.
    TempDir tmp;
    struct Row
    {
        char const* name;
        int format;
        double rate;
    };
    Row const rows[] = {
        { "cut.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, sourceRate },
        { "cut.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000.0 },
    };
    for (auto const& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Noise: a tone would fit into the first pages, leaving none to cut.
        auto const source = test::writeWav (tmp.file (juce::String ("noise-") + row.name + ".wav"), row.rate,
                                            2, (juce::int64) (4 * row.rate), test::noise (-20.0), 24);
        auto const whole =
            encodeWithSndfile (source, tmp.file (juce::String ("whole-") + row.name), row.format, row.rate);
        juce::MemoryBlock bytes;
        ASSERT_TRUE (whole.loadFileAsData (bytes));
        auto const cut = tmp.file (row.name);
        ASSERT_TRUE (cut.replaceWithData (bytes.getData(), bytes.getSize() / 3));

        auto const full = audioFileInfo (whole);
        auto const info = audioFileInfo (cut);
        ASSERT_GT (info.frames, full.frames / 5);
        ASSERT_LT (info.frames, full.frames / 2);

        // The samples are those of the whole file up to there.
        auto const wholeSamples = test::readAll (whole), cutSamples = test::readAll (cut);
        ASSERT_EQ (cutSamples.size(), 2u);
        ASSERT_EQ ((juce::int64) cutSamples[0].size(), info.frames);
        float worst = 0.0f;
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < cutSamples[c].size(); ++i)
                worst = std::max (worst, std::abs (cutSamples[c][i] - wholeSamples[c][i]));
        EXPECT_LT (worst, 1e-6f);

        auto const analysis = Engine().analyze (cut, notCancelled, {}, false);
        EXPECT_NEAR (analysis.duration, (double) info.frames / info.sampleRate, 1e-9);
        EXPECT_GT (analysis.integratedLufs, -30.0);
        auto const envelope = detail::levelEnvelope (cut, notCancelled);
        EXPECT_NEAR ((double) envelope.size(), analysis.duration * detail::envelopeRate, 1.0);

        auto const headerOnly = tmp.file (juce::String ("header-") + row.name);
        ASSERT_TRUE (headerOnly.replaceWithData (bytes.getData(), 200));
        try
        {
            audioFileInfo (headerOnly);
            ADD_FAILURE() << "an Ogg file cut inside its headers was accepted";
        }
        catch (std::runtime_error const& e)
        {
            EXPECT_TRUE (juce::String (e.what()).startsWith (headerOnly.getFileName() + " ")) << e.what();
        }
    }
}

TEST (InputFormats, FormatsNotReadAreRefusedByName)
{
    TempDir tmp;
    auto const source = makeSource (tmp);
    auto const aiff = encodeWithFfmpeg (source, tmp.file ("take.aiff"), "pcm_s16be");
    auto const aiffNamedWav = tmp.file ("aiff-inside.wav");
    ASSERT_TRUE (aiff.copyFileTo (aiffNamedWav));
    auto const caf = encodeWithFfmpeg (source, tmp.file ("take.caf"), "pcm_s16le");
    auto const script = tmp.file ("script.txt");
    script.replaceWithText ("This is a podcast script, not a recording.\n");
    auto const renamed = tmp.file ("script.aiff");
    script.copyFileTo (renamed);
    auto const notFlac = tmp.file ("notes.flac");
    notFlac.replaceWithText ("not a FLAC file at all");
    auto const brokenM4a = tmp.file ("broken.m4a");
    {
        auto const m4a = encodeWithFfmpeg (source, tmp.file ("whole.m4a"), "aac");
        juce::MemoryBlock bytes;
        ASSERT_TRUE (m4a.loadFileAsData (bytes));
        brokenM4a.replaceWithData (bytes.getData(), 200); // the header's start, nothing else
    }

    struct Row
    {
        juce::File file;
        std::string message;
    };
    // Each refusal names the file, what it holds and the formats that are read.
    auto const refused = [] (juce::File const& f, std::string const& kind)
    {
        return f.getFileName().toStdString() + ": " + kind + " files are not supported; use " +
               readableFormats;
    };
    Row const rows[] = {
        { aiff, refused (aiff, "AIFF") },
        { aiffNamedWav, refused (aiffNamedWav, "AIFF") },
        { caf, refused (caf, "CAF") },
        { script, refused (script, "TXT") },
        { renamed, refused (renamed, "AIFF") },
        { notFlac, "notes.flac cannot be read as FLAC: it does not start like a FLAC file" },
    };
    for (auto const& row : rows)
    {
        SCOPED_TRACE (row.file.getFileName().toStdString());
        test::expectError ([&] { audioFileInfo (row.file); }, row.message);
    }

    // A damaged M4A gets a refusal that names it, and no crash.
    try
    {
        audioFileInfo (brokenM4a);
        ADD_FAILURE() << "a damaged M4A was accepted";
    }
    catch (std::runtime_error const& e)
    {
        EXPECT_TRUE (juce::String (e.what()).startsWith ("broken.m4a cannot be read as M4A: ")) << e.what();
    }

    // The command line shows the same words.
    auto const r = test::runCommand (test::cliPath() + " analyze " + aiff.getFullPathName().quoted());
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_TRUE (r.err.contains (refused (aiff, "AIFF"))) << r.err;
}

TEST (FlacExport, HoldsThePreviewsSamplesExactlyAndNeverOverwrites)
{
    TempDir tmp;
    auto const input = test::writeWav (tmp.file ("episode.wav"), 48000.0, 2, 3 * 48000, test::noise (-30.0));
    for (int bits : { 24, 16 })
    {
        SCOPED_TRACE (bits);
        Settings settings;
        settings.bitDepth = bits;
        auto const result = Engine().preview (input, settings, notCancelled, {});
        auto const flac = tmp.file ("episode-" + juce::String (bits) + ".flac");

        juce::StringArray steps;
        auto const measured =
            detail::exportFLAC (result, flac, notCancelled,
                                [&] (double, juce::String const& t) { steps.addIfNotAlreadyThere (t); });
        ASSERT_TRUE (flac.existsAsFile());
        EXPECT_EQ (steps.joinIntoString ("|"), "Encoding FLAC|Checking encoded FLAC|Saving verified FLAC");

        std::string why;
        auto const opened = detail::SoundFile::open (flac, why);
        ASSERT_NE (opened, nullptr) << why;
        EXPECT_EQ (opened->format(), SF_FORMAT_FLAC | (bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24));

        auto const preview = test::readAll (result.previewFile), decoded = test::readAll (flac);
        ASSERT_EQ (decoded.size(), preview.size());
        ASSERT_EQ (decoded[0].size(), preview[0].size());
        float worst = 0.0f;
        for (size_t c = 0; c < preview.size(); ++c)
            for (size_t i = 0; i < preview[c].size(); ++i)
                worst = std::max (worst, std::abs (decoded[c][i] - preview[c][i]));
        EXPECT_LT (worst, 1e-9f) << "lossless";
        EXPECT_NEAR (measured.integratedLufs, result.processed.integratedLufs, 1e-6);
        EXPECT_NEAR (measured.truePeakDb, result.processed.truePeakDb, 1e-6);
        EXPECT_LE (measured.truePeakDb, settings.truePeakCeiling + 0.01);

        // A second export to the same name is refused and leaves the first alone, with nothing
        // unfinished next to it.
        auto const size = flac.getSize();
        test::expectError ([&] { detail::exportFLAC (result, flac, notCancelled, {}); },
                           "Choose a new FLAC filename; existing files are never overwritten");
        EXPECT_EQ (flac.getSize(), size);
    }
    EXPECT_EQ (tmp.dir.findChildFiles (juce::File::findFiles, false, "*.part").size(), 0);

    // A cancelled export leaves no file.
    Settings settings;
    auto const result = Engine().preview (input, settings, notCancelled, {});
    std::atomic<bool> cancel{ false };
    auto const cancelled = tmp.file ("cancelled.flac");
    EXPECT_THROW (detail::exportFLAC (result, cancelled, cancel,
                                      [&] (double f, juce::String const&)
                                      {
                                          if (f > 0.3)
                                              cancel = true;
                                      }),
                  Cancelled);
    EXPECT_FALSE (cancelled.exists());
    EXPECT_EQ (tmp.dir.findChildFiles (juce::File::findFiles, true, ".*").size(), 0);
}

TEST (CliFormats, BatchKeepsTheInputsFormatUnlessOneIsChosen)
{
    TempDir tmp;
    auto const source = makeSource (tmp);
    auto const q = [] (juce::File const& f) { return f.getFullPathName().quoted(); };
    auto const mp3 = tmp.file ("talk.mp3");
    ASSERT_EQ (test::runCommand ("lame --quiet -b 128 " + q (source) + " " + q (mp3)).exitCode, 0);
    auto const flac =
        encodeWithSndfile (source, tmp.file ("music.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, sourceRate);
    auto const m4a = encodeWithFfmpeg (source, tmp.file ("phone.m4a"), "aac");
    auto const ogg =
        encodeWithSndfile (source, tmp.file ("guest.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS, sourceRate);
    auto const inputs = q (source) + " " + q (mp3) + " " + q (flac) + " " + q (m4a) + " " + q (ogg);

    auto const same = tmp.file ("same");
    same.createDirectory();
    auto const r = test::runCommand (test::cliPath() + " master " + inputs + " --out-dir " + q (same));
    ASSERT_EQ (r.exitCode, 0) << r.err;
    juce::StringArray names;
    for (auto const& f : same.findChildFiles (juce::File::findFiles, false))
        names.add (f.getFileName() + "=" + audioFileFormat (f));
    names.sort (false);
    EXPECT_EQ (names.joinIntoString (" "), "guest_VANTORELL.wav=WAV music_VANTORELL.flac=FLAC "
                                           "phone_VANTORELL.wav=WAV source-2-44100_VANTORELL.wav=WAV "
                                           "talk_VANTORELL.mp3=MP3");

    auto const chosen = tmp.file ("chosen");
    chosen.createDirectory();
    auto const flacOnly = test::runCommand (test::cliPath() + " master " + q (mp3) + " " + q (m4a) +
                                            " --out-dir " + q (chosen) + " --format flac");
    ASSERT_EQ (flacOnly.exitCode, 0) << flacOnly.err;
    EXPECT_EQ (audioFileFormat (chosen.getChildFile ("talk_VANTORELL.flac")), "FLAC");
    EXPECT_EQ (audioFileFormat (chosen.getChildFile ("phone_VANTORELL.flac")), "FLAC");
}
