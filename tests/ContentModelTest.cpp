/*
 * Checks that network weights saved as text can replace the built-in model, and that an unusable
 * file changes nothing. The helpers turn the built-in weights into file text, which the tests
 * write to a temporary folder, intact or damaged, and load with useContentModel or through the
 * command line. Loading changes the active model, which later scoring shares, so tests that load
 * directly restore the built-in one when they end.
 */
#include "Fixtures.h"
#include "measure/ContentModel.h"

#include <cstdio>

using namespace vantorell;

namespace
{
juce::String digestText (detail::ContentModelWeights const& m)
{
    // The prefix takes 8 characters, the digest 16 hex digits and the terminator 1, so 25 of the
    // 32 bytes are used.
    char text[32];
    std::snprintf (text, sizeof text, "fnv1a64:%016llx", (unsigned long long) detail::contentModelDigest (m));
    return text;
}

/** A weights file as tools/train-content writes it, of m; digest as given (the true one if empty). */
juce::String modelFileText (detail::ContentModelWeights const& m, juce::String digest = {})
{
    auto values = [] (char const* name, float const* v, int count)
    {
        juce::String line (name);
        char text[32];
        for (int i = 0; i < count; ++i)
        {
            // Nine significant digits bring a float back exactly. With fewer, the weights read
            // back could differ in their last bits and no longer match the digest.
            std::snprintf (text, sizeof text, " %.9g", (double) v[i]);
            line << text;
        }
        return line + "\n";
    };
    juce::String s = "vantorell content model 1\n# a test copy\ninputs " + juce::String (m.inputs) +
                     "\nhidden1 " + juce::String (m.hidden1) + "\nhidden2 " + juce::String (m.hidden2) +
                     "\ndigest " + (digest.isEmpty() ? digestText (m) : digest) + "\n";
    s << values ("mean", m.mean, m.inputs) << values ("scale", m.scale, m.inputs)
      << values ("weights1", m.weights1, m.inputs * m.hidden1) << values ("bias1", m.bias1, m.hidden1)
      << values ("weights2", m.weights2, m.hidden1 * m.hidden2) << values ("bias2", m.bias2, m.hidden2)
      << values ("weights3", m.weights3, m.hidden2 * 2) << values ("bias3", m.bias3, 2);
    return s;
}

/** Puts the built-in model back when a test that read another one ends. */
struct BuiltInModelAfterwards
{
    // As a destructor this also runs when a failed ASSERT leaves the test early.
    ~BuiltInModelAfterwards() { detail::setActiveContentModel (detail::contentModel); }
};

} // namespace

// The header of the generated weights names their digest; a weights file edited by hand, or
// written by a tool that rounds differently, shows here.
TEST (ContentModel, StoredDigestIsThatOfTheWeights)
{
    EXPECT_EQ (digestText (detail::contentModel), juce::String (detail::contentModelStoredDigest));
}

TEST (ContentModelFile, AModelReadFromAFileScoresAsItsWeights)
{
    BuiltInModelAfterwards restore;
    test::TempDir dir;
    auto const file = dir.file ("copy.model");
    ASSERT_TRUE (file.replaceWithText (modelFileText (detail::contentModel)));
    useContentModel (file);
    auto const& active = detail::activeContentModel();
    // A different address shows that the file's model is in use. Without this check the
    // comparisons below would also pass if nothing had been loaded.
    EXPECT_NE (&active, &detail::contentModel);
    EXPECT_EQ (detail::contentModelDigest (active), detail::contentModelDigest (detail::contentModel));
    detail::ContentInputs x{};
    x.fill (0.5f);
    EXPECT_EQ (detail::contentScores (x).speech, detail::contentScores (x, detail::contentModel).speech);
}

TEST (ContentModelFile, RefusesFilesItCannotUseAndKeepsTheModelInUse)
{
    BuiltInModelAfterwards restore;
    test::TempDir dir;
    auto const& m = detail::contentModel;
    auto const wrong = modelFileText (m, "fnv1a64:0000000000000000");
    // Drops the whole bias3 line but keeps the true digest. The expected reason names bias3, so
    // the missing values must be noticed before the digest is compared.
    auto const cut = modelFileText (m).upToLastOccurrenceOf ("bias3", false, false);
    struct Case
    {
        char const* name;
        juce::String text;
        char const* reason;
    };
    // The edits search for exact text. If the built-in model no longer had 26 inputs, "inputs 26"
    // would not be found and that case would hold a usable file.
    Case const cases[] = {
        { "other.model", "RIFF....WAVEfmt ", "it is not a content model written by the training tool" },
        { "edited.model", wrong, "its weights do not match its digest (the file was changed or cut short)" },
        { "cut.model", cut, "its bias3 does not hold 2 values" },
        { "inputs.model", modelFileText (m).replace ("inputs 26", "inputs 25"),
          "it was trained on 25 inputs, this program gives 26" },
        { "text.model", modelFileText (m).replace ("bias3 ", "bias3 x"),
          "line 14 holds a value that is not a number" },
    };
    for (auto const& c : cases)
    {
        auto const file = dir.file (c.name);
        ASSERT_TRUE (file.replaceWithText (c.text));
        test::expectError ([&] { useContentModel (file); }, "Content model " +
                                                              file.getFullPathName().toStdString() +
                                                              " cannot be used: " + c.reason);
        // Compares addresses, not weights, so even an identical copy left active by a refused file
        // would fail here.
        EXPECT_EQ (&detail::activeContentModel(), &detail::contentModel) << c.name;
    }
    test::expectError ([&] { useContentModel (dir.file ("missing.model")); },
                       "Content model " + dir.file ("missing.model").getFullPathName().toStdString() +
                           " cannot be used: no such file");
}

// The command line scores with another model on request and names a file it cannot use.
TEST (ContentModelFile, CommandLineOption)
{
    test::TempDir dir;
    auto const wav = test::writeWav (dir.file ("tone.wav"), 48000, 1, 48000, test::sine (440, -20, 48000));
    auto const model = dir.file ("copy.model");
    ASSERT_TRUE (model.replaceWithText (modelFileText (detail::contentModel)));
    auto const ok = test::cli ("features " + test::q (wav) + " --content-model " + test::q (model) + " --json");
    EXPECT_EQ (ok.exitCode, 0) << ok.err;
    auto const builtIn = test::cli ("features " + test::q (wav) + " --json");
    // The copy holds the same weights, so the whole JSON must be the same text, with no trace of
    // which model was named.
    EXPECT_EQ (ok.out, builtIn.out);

    auto const missing = dir.file ("none.model");
    auto const r = test::cli ("analyze " + test::q (wav) + " --content --content-model " + test::q (missing));
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_TRUE (r.err.contains ("Content model " + missing.getFullPathName() + " cannot be used: no such file"))
        << r.err;
    // A model that cannot be used must not leave a partial analysis on standard output.
    EXPECT_TRUE (r.out.isEmpty());
}
