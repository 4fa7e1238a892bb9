// Times pitchPreview at 1.5x on a 10-minute stereo programme against the rubberband command-line
// tool run with the stretcher's own engine options (R3 with its short window, real-time mode,
// channels processed together; same speed, same file), and, for reference, the tool in its offline
// mode with the same engine; then the comparison player's real-time stretching at 2x (its share of
// one core, against pitchPreview at 2x of the same audio); then detail::exportMP3 at 192 kbps
// against the lame command-line encoder on the same WAV, in the same run.

#include "deliver/Exports.h"
#include "Programme.h"
#include "vantorell/ComparisonPlayer.h"
#include "vantorell/PitchPreview.h"

#include <cstdlib>
#include <ctime>
#include <limits>

using namespace vantorell;

namespace
{
/** Processor seconds (user and system) used so far by this process, or by its finished children. */
double cpuSeconds (int who)
{
    rusage u{};
    getrusage (who, &u);
    return (double) (u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           (double) (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

/** Processor time used by the calling thread, ms: unlike the wall clock, not lengthened when the
    thread is preempted on a busy machine. */
double threadCpuMs()
{
    timespec t{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1e3 + (double) t.tv_nsec * 1e-6;
}

double shell (juce::String const& command)
{
    return bench::seconds (
        [&]
        {
            if (std::system (command.toRawUTF8()) != 0)
                std::fprintf (stderr, "command failed: %s\n", command.toRawUTF8());
        });
}
} // namespace

int main (int argc, char** argv)
{
    int const minutes = argc > 1 ? std::max (1, std::atoi (argv[1])) : 10;
    auto const file = bench::programme (minutes);
    bench::warmCache (file);
    auto const dir = file.getParentDirectory();
    std::atomic<bool> cancel{ false };

    // TimeStretcher's engine options as command-line flags.
    juce::String const options = "--fine --window-short --centre-focus";
    auto const rubberbandOut = dir.getChildFile ("rubberband-1.5.wav");
    // Processor time is printed too: on a machine shared with other work it varies far less than
    // the wall-clock time.
    double toolCpu = 0.0, offlineCpu = 0.0;
    auto const rubberband = [&] (juce::String const& flags, double& cpu)
    {
        double const before = cpuSeconds (RUSAGE_CHILDREN);
        double const s =
            shell ("rubberband " + flags + " --tempo 1.5 --quiet " + file.getFullPathName().quoted() + " " +
                   rubberbandOut.getFullPathName().quoted() + " >/dev/null 2>&1");
        cpu = cpuSeconds (RUSAGE_CHILDREN) - before;
        rubberbandOut.deleteFile();
        return s;
    };
    double const tool = rubberband (options + " --realtime", toolCpu);
    double const offline = rubberband (options, offlineCpu);
    std::shared_ptr<ComparisonAsset> copy;
    double const before = cpuSeconds (RUSAGE_SELF);
    double const ours = bench::seconds ([&] { copy = pitchPreview (file, 1.5, cancel, {}); });
    double const oursCpu = cpuSeconds (RUSAGE_SELF) - before;
    copy.reset();
    std::printf ("programme: %d min, 48 kHz stereo\n", minutes);
    std::printf ("rubberband %s --realtime --tempo 1.5: %7.2f s (cpu %.2f s)\n", options.toRawUTF8(), tool,
                 toolCpu);
    std::printf ("rubberband %s --tempo 1.5 (offline):  %7.2f s (cpu %.2f s)\n", options.toRawUTF8(), offline,
                 offlineCpu);
    std::printf ("pitchPreview at 1.5x: %7.2f s (cpu %.2f s)   ratio %.2fx (target <= 1.2x), cpu %.2fx; "
                 "%.2fx to offline\n",
                 ours, oursCpu, ours / tool, oursCpu / toolCpu, ours / offline);

    // Real-time stretching as the player does it while it plays: 512-frame blocks pulled as a
    // device would, at 2x, through the whole programme, without read-ahead so that reading the file
    // counts too. CPU share = processor time / time the output lasts; compared with the offline
    // stretch (pitchPreview) of the same audio at the same speed.
    {
        constexpr int block = 512;
        constexpr double deviceRate = 48000.0;
        constexpr double speed = 2.0;
        double offlineCpuAt2 = 0.0;
        {
            double const start = cpuSeconds (RUSAGE_SELF);
            auto const offlineCopy = pitchPreview (file, speed, cancel, {});
            offlineCpuAt2 = cpuSeconds (RUSAGE_SELF) - start;
        }
        auto const twin = dir.getChildFile ("programme-twin.wav");
        twin.deleteFile();
        file.copyFileTo (twin);
        auto const play = [&] (juce::File const& processed, bool changeSpeeds, juce::int64 maxBlocks)
        {
            ComparisonPlayer player (false);
            player.load (file, processed, nullptr, {});
            player.prepareToPlay (block, deviceRate);
            player.setSpeed (speed, nullptr, {});
            player.play();
            juce::AudioBuffer<float> buffer (2, block);
            double const steps[] = { 0.75, 1.0, 1.25, 1.5, 2.0 };
            double worst = 0.0;
            juce::int64 blocks = 0;
            double const start = cpuSeconds (RUSAGE_SELF);
            while (player.isPlaying() && blocks < maxBlocks)
            {
                // A new speed every half second of output, cycling through the speed box's steps.
                if (changeSpeeds && blocks % 47 == 0)
                    player.setSpeed (steps[(blocks / 47) % 5], nullptr, {});
                double const t0 = threadCpuMs();
                player.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, block));
                worst = std::max (worst, threadCpuMs() - t0);
                ++blocks;
            }
            double const cpu = cpuSeconds (RUSAGE_SELF) - start;
            double const lasts = (double) blocks * block / deviceRate;
            return std::array<double, 3>{ cpu, lasts, worst };
        };
        double const blockMs = 1000.0 * block / deviceRate;
        auto const whole = std::numeric_limits<juce::int64>::max();
        auto const one = play ({}, false, whole);
        std::printf (
            "real-time stretch at 2x, stereo 48 kHz (player, one side): cpu %.2f s for %.1f s of output = "
            "%.1f %% of one core (target < 25 %%); %.2fx the cpu of pitchPreview at 2x (%.2f s); "
            "slowest block %.2f ms cpu of %.2f ms\n",
            one[0], one[1], 100.0 * one[0] / one[1], one[0] / offlineCpuAt2, offlineCpuAt2, one[2], blockMs);
        auto const pair = play (twin, false, whole);
        std::printf (
            "real-time stretch at 2x, A/B pair (both sides stretched): %.1f %% of one core; slowest block "
            "%.2f ms cpu of %.2f ms\n",
            100.0 * pair[0] / pair[1], pair[2], blockMs);
        // One minute of output: some 120 speed changes.
        auto const changing = play (twin, true, (juce::int64) (60.0 * deviceRate / block));
        std::printf (
            "A/B pair with a speed change every 0.5 s (0.75x to 2x): %.1f %% of one core; slowest block "
            "%.2f ms cpu of %.2f ms\n",
            100.0 * changing[0] / changing[1], changing[2], blockMs);
        twin.deleteFile();
    }

    auto const lameOut = dir.getChildFile ("lame-192.mp3");
    lameOut.deleteFile();
    double const lame = shell ("lame --quiet --cbr -q 2 -b 192 " + file.getFullPathName().quoted() + " " +
                               lameOut.getFullPathName().quoted());
    lameOut.deleteFile();
    Result preview;
    preview.previewFile = file;
    auto const mp3 = dir.getChildFile ("export-192.mp3");
    mp3.deleteFile();
    Analysis measured;
    double const exported =
        bench::seconds ([&] { measured = detail::exportMP3 (preview, mp3, 192, cancel, {}); });
    mp3.deleteFile();
    std::printf ("lame --cbr -q 2 -b 192:        %7.2f s\n", lame);
    std::printf (
        "detail::exportMP3 at 192 kbps: %7.2f s   ratio %.2fx (target <= 1.5x); %.2f LUFS, %.2f dBTP\n",
        exported, exported / lame, measured.integratedLufs, measured.truePeakDb);
    std::printf ("peak resident memory %.1f MiB\n", bench::peakResidentMiB());
    return 0;
}
