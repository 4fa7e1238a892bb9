// Help for mistakes and help that cannot drift: an unknown option or command is answered with the
// nearest known one, analyze states the seconds of speech it estimated, and the help (like the
// manual page and the completion made from the same tables) names what the program takes with the
// defaults it uses.

#include "Fixtures.h"

using namespace vantorell;
using test::cli;
using test::q;
using test::TempDir;

TEST (CliHelp, AnUnknownOptionOrCommandSuggestsTheNearest)
{
    struct Case
    {
        char const* args;
        char const* error; // after "vantorell-cli: "
    };
    Case const cases[] = {
        { "master in.wav -o out.wav --targte -14", "--targte: did you mean --target?" },
        { "master in.wav -o out.wav --targte=-14", "--targte: did you mean --target?" },
        { "master in.wav --out masters", "--out: did you mean --out-dir?" },
        { "master in.wav -o out.wav --overwirte", "--overwirte: did you mean --overwrite?" },
        { "mix a.wav b.wav -o m.wav --algin", "--algin: did you mean --align?" },
        { "analyze --jsno in.wav", "--jsno: did you mean --json?" },
        { "analyze --cotnent in.wav", "--cotnent: did you mean --content?" },
        // Too far from anything the command takes: no guess.
        { "analyze --loud in.wav", "Unknown option: --loud" },
        { "analyze --target -14 in.wav", "Option not used by this command: --target" },
        { "mastr in.wav", "Unknown command: mastr (did you mean master?)" },
        { "frobnicate", "Unknown command: frobnicate (see vantorell-cli --help)" },
    };
    for (auto const& c : cases)
    {
        auto const r = cli (c.args);
        EXPECT_EQ (r.exitCode, 2) << c.args;
        EXPECT_EQ (r.err.trim(), "vantorell-cli: " + juce::String (c.error)) << c.args;
    }
}

TEST (CliHelp, AnalyzeEstimatesTheSpeechItReports)
{
    TempDir tmp;
    auto const in =
        test::writeWav (tmp.file ("talk.wav"), 48000, 1, 6 * 48000,
                        [] (int, juce::int64 i)
                        {
                            double const t = (double) i / 48000.0;
                            return std::fmod (t, 2.0) < 1.5 ? 2.0f * test::speechLike (3, t) : 0.0f;
                        });
    auto const plain = cli ("analyze " + q (in));
    auto const listed = cli ("analyze --content " + q (in));
    ASSERT_EQ (plain.exitCode, 0) << plain.err;
    ASSERT_EQ (listed.exitCode, 0) << listed.err;
    auto const speech = [] (juce::String const& out)
    {
        return out.fromFirstOccurrenceOf ("Speech:", false, false)
            .upToFirstOccurrenceOf ("\n", false, false)
            .trim();
    };
    // The same estimate with or without --content, which only lists the regions.
    EXPECT_EQ (speech (plain.out), speech (listed.out)) << plain.out;
    EXPECT_FALSE (plain.out.contains ("Content regions:"));
    EXPECT_TRUE (listed.out.contains ("Content regions:"));

    auto const json = juce::JSON::parse (cli ("analyze --json " + q (in)).out)["results"][0];
    auto const withContent = juce::JSON::parse (cli ("analyze --json --content " + q (in)).out)["results"][0];
    EXPECT_EQ ((double) json["speechSeconds"], (double) withContent["speechSeconds"]);
    EXPECT_EQ (json["regions"].size(), 0);
    EXPECT_GT (withContent["regions"].size(), 0);
}

TEST (CliHelp, HelpNamesTheDefaultsTheProgramUses)
{
    auto const help = cli ("--help");
    ASSERT_EQ (help.exitCode, 0);
    Settings const defaults;
    auto words = juce::StringArray::fromTokens (help.out, " \n", "");
    words.removeEmptyStrings();
    auto const flat = words.joinIntoString (" ");
    for (auto const& expected :
         { "Leveling strength, 0 to 1 (default " + juce::String (defaults.strength) + ")",
           "0 to 100 (default " + juce::String (defaults.naturalness) + ")",
           "(default " + juce::String (defaults.truePeakCeiling) + ")",
           juce::String ("podcast (-16, default)"), juce::String ("192 (default)"),
           juce::String ("up to 10 minutes from the current offsets"),
           juce::String ("3 every file was delivered") })
        EXPECT_TRUE (flat.contains (expected)) << expected;
}

TEST (CliHelp, EveryOptionTheHelpListsIsTakenByItsCommands)
{
    // Each command's help lists its options; each must be read by that command (a wrong value may
    // be refused, an unknown option may not). Run in an empty folder, where "x" names nothing.
    TempDir tmp;
    for (auto const* command : { "analyze", "features", "master", "stretch", "align", "mix", "report",
                                 "clean", "presets list", "presets export", "presets import" })
    {
        SCOPED_TRACE (command);
        auto const help = cli ("help " + juce::String (command).upToFirstOccurrenceOf (" ", false, false));
        ASSERT_EQ (help.exitCode, 0);
        auto const section =
            juce::String (command).contains (" ")
                ? help.out.fromFirstOccurrenceOf ("\n" + juce::String (command), false, false)
                      .upToFirstOccurrenceOf ("\npresets ", false, false)
                : help.out;
        juce::StringArray options;
        for (auto const& line : juce::StringArray::fromLines (section))
            if (line.startsWith ("  -") && ! line.startsWith ("  -q") && ! line.startsWith ("  -v") &&
                ! line.startsWith ("  -h"))
                options.add (line.trim().upToFirstOccurrenceOf (" ", false, false));
        EXPECT_EQ (options.isEmpty(), juce::String (command) == "presets import");
        for (auto const& option : options)
        {
            auto const r = test::runCommand ("cd " + q (tmp.dir) + " && " + test::cliPath() + " " + command +
                                             " " + option + " x");
            EXPECT_FALSE (r.err.contains ("Unknown option") || r.err.contains ("did you mean") ||
                          r.err.contains ("not used by this command"))
                << option << ": " << r.err;
        }
    }
}
