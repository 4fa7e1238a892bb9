#pragma once

// Small generated fixtures shared by the tests: temporary folders, WAV files made from
// sample generators, speech from espeak-ng, and running the command-line program.

#include "io/AudioReader.h"
#include "io/AudioWriter.h"
#include "vantorell/Catalog.h"
#include "vantorell/Engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <sys/wait.h>

namespace vantorell::test
{

/** A fresh folder under the system temporary directory, removed with everything in it. */
struct TempDir
{
    TempDir()
        : dir (juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("vantorell-test-" + juce::Uuid().toString()))
    {
        dir.createDirectory();
    }
    ~TempDir() { dir.deleteRecursively(); }

    juce::File file (juce::String const& name) const { return dir.getChildFile (name); }

    juce::File dir;
};

/** Points TMPDIR (where the engine puts its temporary files) at dir for the lifetime of the object
    and restores the previous value afterwards. */
class TemporaryDirectoryOverride
{
public:
    explicit TemporaryDirectoryOverride (juce::File const& dir)
    {
        if (auto const* old = std::getenv ("TMPDIR"))
            previous = old;
        setenv ("TMPDIR", dir.getFullPathName().toRawUTF8(), 1);
    }
    ~TemporaryDirectoryOverride()
    {
        if (previous)
            setenv ("TMPDIR", previous->c_str(), 1);
        else
            unsetenv ("TMPDIR");
    }
    TemporaryDirectoryOverride (TemporaryDirectoryOverride const&) = delete;
    TemporaryDirectoryOverride& operator= (TemporaryDirectoryOverride const&) = delete;

private:
    std::optional<std::string> previous;
};

/** A fresh folder that is the system temporary directory for the lifetime of the object, so a
    test can see every temporary file the engine creates or leaves behind. */
struct PrivateTemporaryDirectory
{
    int count() const { return folder.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories); }

    /** Names of the files in it that match the wildcard. */
    juce::StringArray names (juce::String const& wildcard = "*") const
    {
        juce::StringArray found;
        for (auto const& f : folder.dir.findChildFiles (juce::File::findFiles, false, wildcard))
            found.add (f.getFileName());
        return found;
    }

    TempDir folder;
    TemporaryDirectoryOverride redirect{ folder.dir };
};

/** The whole content of a file. */
inline juce::MemoryBlock bytes (juce::File const& f)
{
    juce::MemoryBlock m;
    f.loadFileAsData (m);
    return m;
}

/** Sample value of channel c at frame i. */
using Generator = std::function<float (int channel, juce::int64 frame)>;

/** Writes a WAV of the given length; 32 bits are float, other depths integer PCM. */
inline juce::File writeWav (juce::File const& f, double sampleRate, int channels, juce::int64 frames,
                            Generator gen, int bits = 32)
{
    auto w = detail::writer (f, sampleRate, channels, bits);
    juce::AudioBuffer<float> buf (channels, 8192);
    for (juce::int64 pos = 0; pos < frames; pos += 8192)
    {
        int const n = (int) std::min<juce::int64> (8192, frames - pos);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                buf.setSample (c, i, gen (c, pos + i));
        if (! w->writeFromAudioSampleBuffer (buf, 0, n))
            throw std::runtime_error ("test WAV write failed");
    }
    return f;
}

/** A sine of amplitude 10^(dbfs/20), the same on every channel. */
inline Generator sine (double freq, double dbfs, double sampleRate, double phase = 0.0)
{
    double const amp = std::pow (10.0, dbfs / 20.0);
    return [=] (int, juce::int64 i)
    {
        return (float) (amp *
                        std::sin (2.0 * juce::MathConstants<double>::pi * freq * (double) i / sampleRate +
                                  phase));
    };
}

/** Deterministic white noise in [-amp, amp], independent per channel. */
inline Generator noise (double dbfs, juce::uint32 seed = 1)
{
    double const amp = std::pow (10.0, dbfs / 20.0);
    return [=] (int c, juce::int64 i)
    {
        juce::uint64 x = (juce::uint64) i * 2654435761u + (juce::uint64) c * 40503u + seed;
        x ^= x >> 13;
        x *= 0x5bd1e995u;
        x ^= x >> 15;
        return (float) (amp * ((double) (x & 0xffffff) / (double) 0x7fffff - 1.0));
    };
}

/** Random values every 2.5 ms joined by raised-cosine steps, at any time (negative included):
    nearly all of its energy lies below 400 Hz, like voiced speech, so it survives decimation for
    alignment and MP3 encoding alike. */
inline float speechLike (juce::uint32 seed, double seconds)
{
    auto const knots = noise (-10.0, seed);
    double const x = seconds * 400.0;
    double const k = std::floor (x);
    double const w = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * (x - k));
    auto const i = (juce::int64) k;
    return (float) (knots (0, i) * (1.0 - w) + knots (0, i + 1) * w);
}

inline Generator silence()
{
    return [] (int, juce::int64) { return 0.0f; };
}

/** Runs a shell command; stdout and stderr are captured separately. */
struct CommandResult
{
    int exitCode = -1;
    juce::String out;
    juce::String err;
};

inline CommandResult runCommand (juce::String const& commandLine)
{
    TempDir tmp;
    auto const o = tmp.file ("out.txt"), e = tmp.file ("err.txt");
    auto const full =
        commandLine + " >" + o.getFullPathName().quoted() + " 2>" + e.getFullPathName().quoted();
    int const status = std::system (full.toRawUTF8());
    CommandResult r;
    r.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    r.out = o.loadFileAsString();
    r.err = e.loadFileAsString();
    return r;
}

/** Path of the built command-line program, quoted for the shell. */
inline juce::String cliPath()
{
    return juce::String (VANTORELL_CLI_PATH).quoted();
}

/** Runs the built command-line program with args (quoted where they need it). */
inline CommandResult cli (juce::String const& args)
{
    return runCommand (cliPath() + " " + args);
}

/** The full path of f, quoted for the shell. */
inline juce::String q (juce::File const& f)
{
    return f.getFullPathName().quoted();
}

/** Speech from espeak-ng, converted with sox to the given rate and channel count.
    Returns a non-existent file when either tool is missing. */
inline juce::File makeSpeech (juce::File const& f, juce::String const& text, double sampleRate = 48000,
                              int channels = 2, juce::String const& voice = "en")
{
    auto const raw = f.getSiblingFile (f.getFileNameWithoutExtension() + "-raw.wav");
    auto const r1 =
        runCommand ("espeak-ng -v " + voice + " -w " + raw.getFullPathName().quoted() + " " + text.quoted());
    if (r1.exitCode != 0)
        return {};
    auto const r2 = runCommand ("sox " + raw.getFullPathName().quoted() + " -r " +
                                juce::String ((int) sampleRate) + " -c " + juce::String (channels) +
                                " -b 32 -e floating-point " + f.getFullPathName().quoted());
    raw.deleteFile();
    return r2.exitCode == 0 ? f : juce::File();
}

/** The reader's refusal of a file that does not exist. */
inline std::string cannotOpen (juce::File const& f)
{
    return "Cannot open input file " + f.getFileName().toStdString() + ": no such file";
}

/** The reader's refusal of a file with nothing to play: its name, why (" is empty") and the formats
    the program reads. */
inline std::string notAudio (juce::File const& f, char const* why)
{
    return f.getFileName().toStdString() + why + "; select a non-empty mono or stereo " + readableFormats +
           " file";
}

/** Expects that calling fn throws std::runtime_error with exactly the message given. */
template <typename Fn>
void expectError (Fn&& fn, std::string const& message)
{
    try
    {
        fn();
        ADD_FAILURE() << "expected the error \"" << message << "\"";
    }
    catch (std::runtime_error const& e)
    {
        EXPECT_EQ (std::string (e.what()), message);
    }
}

/** Reads a whole file into per-channel vectors. */
inline std::vector<std::vector<float>> readAll (juce::File const& f, double* sampleRate = nullptr)
{
    auto r = detail::reader (f);
    if (sampleRate != nullptr)
        *sampleRate = r->sampleRate;
    juce::AudioBuffer<float> buf ((int) r->numChannels, (int) r->lengthInSamples);
    r->read (&buf, 0, (int) r->lengthInSamples, 0, true, true);
    std::vector<std::vector<float>> out ((size_t) r->numChannels);
    for (int c = 0; c < (int) r->numChannels; ++c)
        out[(size_t) c].assign (buf.getReadPointer (c), buf.getReadPointer (c) + r->lengthInSamples);
    return out;
}

} // namespace vantorell::test
