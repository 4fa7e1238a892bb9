// JSON the program writes is read by other programs: every control character, stray byte and
// backslash must come out as strict JSON, in the engine's writer and in every --json report of the
// command line; text output shows control characters escaped.

#include "vantorell/JsonText.h"
#include "Fixtures.h"
#include "StrictJson.h"
#include "vantorell/UserPresets.h"

using namespace vantorell;
using test::TempDir;

namespace
{
/** Every ASCII control character that a file name can hold: 0x01..0x1F and DEL. */
std::string controlCharacters()
{
    // NUL is left out because it would end a C string, so the set is 32 characters: 0x01 to 0x1F,
    // line feed included, and DEL.
    std::string all;
    for (char c = 1; c < 0x20; ++c)
        all += c;
    return all + '\x7F';
}

// The bytes need not be valid UTF-8: tests below pass stray ones through here to reach the JSON
// writer and the file system.
juce::String fromBytes (std::string const& bytes)
{
    return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
}

/** The raw bytes of a file (the command line's output, untouched by any decoding). */
std::string bytesOf (juce::File const& f)
{
    juce::MemoryBlock block;
    f.loadFileAsData (block);
    return std::string ((char const*) block.getData(), block.getSize());
}

/** A command line's exit code and raw standard output and error. */
struct RawRun
{
    int exitCode = -1;
    std::string out, err;
};

/** Runs the command line with HOME (and with it the saved presets) in home. */
RawRun cli (juce::String const& args, juce::File const& home)
{
    TempDir tmp;
    auto const o = tmp.file ("out"), e = tmp.file ("err");
    // An empty XDG_CONFIG_HOME counts as unset, so a value from the developer's own session cannot
    // draw the program away from home. The shell sends both streams to files, which keeps every
    // byte for the checks. It also parses args, so callers must quote paths and titles.
    auto const full = "HOME=" + home.getFullPathName().quoted() + " XDG_CONFIG_HOME= " + test::cliPath() +
                      " " + args + " >" + o.getFullPathName().quoted() + " 2>" + e.getFullPathName().quoted();
    int const status = std::system (full.toRawUTF8());
    // std::system gives a wait status, not the exit code itself, so it has to be unpacked. A shell
    // that did not exit normally gives -1, which no check for 0 accepts. Both files are read while
    // tmp is still in scope.
    return { WIFEXITED (status) ? WEXITSTATUS (status) : -1, bytesOf (o), bytesOf (e) };
}

using test::q;

::testing::AssertionResult strictJson (std::string const& text)
{
    // The result carries the checker's error and the whole text, so a failing EXPECT_TRUE shows
    // what broke and in which output.
    std::string error;
    if (test::StrictJson::check (text, error))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << error << "\n" << text;
}

/** The first raw control character (other than a line feed) in text, as its code; -1 for none. */
int rawControlCharacter (std::string const& text)
{
    // Without the cast, bytes of UTF-8 text such as 0xC3 would be negative where char is signed
    // and count as below 0x20. Line feeds pass because text output is made of lines.
    for (char c : text)
        if (((unsigned char) c < 0x20 && c != '\n') || c == 0x7F)
            return (unsigned char) c;
    return -1;
}

juce::var object (char const* name, juce::var const& value)
{
    juce::DynamicObject::Ptr o (new juce::DynamicObject());
    o->setProperty (name, value);
    // The returned var takes its own reference before o lets go of its one, so the object outlives
    // this function.
    return o.get();
}
} // namespace

// Each character is tried alone between two letters, so a failure names the one that broke.
// Strictness and reading back are both needed: a writer that dropped the character would still
// give strict JSON.
TEST (JsonText, EveryControlCharacterIsEscapedAndReadBack)
{
    auto const controls = controlCharacters();
    for (char c : controls)
    {
        auto const text = fromBytes (std::string ("a") + c + "b");
        auto const json = toJsonText (object ("name", text), false, 6);
        EXPECT_TRUE (strictJson (json.toStdString())) << "character " << (int) c;
        EXPECT_EQ (juce::JSON::parse (json)["name"].toString(), text) << "character " << (int) c;
    }
    // Backslashes that are text, not escapes, stay text: "\a" in a name is a backslash and an 'a'.
    for (auto const* text : { "C:\\app\\bin", "\\a\\\\a\\", "tab\\t" })
    {
        // Strictness alone would miss some of these: an undoubled "\b" or "\t" is a valid escape
        // and would read back as a control character. The second text ends in a backslash, which
        // left single would escape the closing quote.
        auto const json = toJsonText (juce::Array<juce::var>{ juce::var (text) }, true, 6);
        EXPECT_TRUE (strictJson (json.toStdString()));
        EXPECT_EQ (juce::JSON::parse (json)[0].toString(), juce::String (text));
    }
}

TEST (JsonText, BytesThatAreNotUtf8BecomeReplacementCharacters)
{
    struct Case
    {
        char const* what;
        std::string bytes;
        std::string read; // as UTF-8
    };
    std::string const replacement = "\xEF\xBF\xBD";
    // The number of replacements matters: the overlong slash gives one for each of its 2 bytes and
    // the value past U+10FFFF one for each of its 4, but the 3 bytes of the surrogate give a
    // single one. In the Latin-1 case 0xE9 would start a three-byte sequence, yet the ".wav" after
    // it must survive.
    Case const cases[] = {
        { "Latin-1 letter", "latin\xE9.wav", "latin" + replacement + ".wav" },
        { "stray continuation byte",
          "a\x80"
          "b",
          "a" + replacement + "b" },
        { "overlong slash", "\xC0\xAF", replacement + replacement },
        { "surrogate code point", "\xED\xA0\x80", replacement },
        { "past U+10FFFF", "\xF4\x90\x80\x80", replacement + replacement + replacement + replacement },
        { "cut short at the end", "euro\xE2\x82", "euro" + replacement + replacement },
        // (juce's reader joins no surrogate pairs, so nothing past U+FFFF here)
        { "valid text is kept", "caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC" },
    };
    for (auto const& c : cases)
    {
        auto const json = toJsonText (object ("input", fromBytes (c.bytes)), false, 6);
        EXPECT_TRUE (strictJson (json.toStdString())) << c.what;
        EXPECT_EQ (juce::JSON::parse (json)["input"].toString(), fromBytes (c.read)) << c.what;
    }
}

TEST (JsonText, SavedPresetsAreStrictJson)
{
    UserPreset preset;
    preset.id = "id";
    preset.name = fromBytes ("bell" + controlCharacters() + "end");
    auto const document = serializeUserPresets ({ preset });
    EXPECT_TRUE (strictJson (document.toStdString()));
    auto const read = parseUserPresets (document);
    // This has to stop the test on failure, since read[0] below needs an element.
    ASSERT_EQ (read.size(), 1u);
    EXPECT_EQ (read[0].name, preset.name);
}

TEST (CliJson, ControlCharactersInNamesTagsAndPresetsGiveStrictJson)
{
    TempDir tmp;
    auto const controls = controlCharacters();
    auto const in =
        test::writeWav (tmp.file (fromBytes ("in" + controls + ".wav")), 48000, 1, 48000, test::noise (-30));
    auto const title = fromBytes ("title" + controls + "end");
    auto const out = tmp.file (fromBytes ("out" + controls + ".wav"));

    // Inside double quotes the shell passes control characters on unchanged, line feed included,
    // and the set holds none of the characters it would still act on there, such as $ or a
    // backslash.
    auto const mastered =
        cli ("master " + q (in) + " -o " + q (out) + " --title " + title.quoted() + " --json", tmp.dir);
    ASSERT_EQ (mastered.exitCode, 0) << mastered.err;
    EXPECT_TRUE (strictJson (mastered.out));
    auto const result = juce::JSON::parse (fromBytes (mastered.out))["results"][0];
    EXPECT_EQ (result["input"].toString(), in.getFullPathName());
    EXPECT_EQ (result["tags"]["title"].toString(), title);

    // A second process reads the title back from the mastered file, so this covers the tag as
    // stored and not just the report of the run that wrote it.
    auto const analyzed = cli ("analyze --json " + q (out), tmp.dir);
    ASSERT_EQ (analyzed.exitCode, 0) << analyzed.err;
    EXPECT_TRUE (strictJson (analyzed.out));
    EXPECT_EQ (juce::JSON::parse (fromBytes (analyzed.out))["results"][0]["tags"]["title"].toString(), title);

    auto const reported = cli ("report " + q (in) + " --json", tmp.dir);
    ASSERT_EQ (reported.exitCode, 0) << reported.err;
    EXPECT_TRUE (strictJson (reported.out));

    // A preset name carrying them, imported and then listed and exported.
    UserPreset preset;
    preset.id = "id";
    preset.name = fromBytes ("show" + controls + "end");
    auto const presetFile = tmp.file ("presets.json");
    presetFile.replaceWithText (serializeUserPresets ({ preset }));
    // Each call is a process of its own, and the preset passes between them only through what is
    // saved under tmp.dir. The import must therefore come first, and the later calls need the same
    // home.
    auto const imported = cli ("presets import " + q (presetFile), tmp.dir);
    ASSERT_EQ (imported.exitCode, 0) << imported.err;
    // Without --json the import prints plain text, where the characters must not appear raw.
    EXPECT_EQ (rawControlCharacter (imported.out), -1) << imported.out;
    auto const listed = cli ("presets list --json", tmp.dir);
    ASSERT_EQ (listed.exitCode, 0) << listed.err;
    EXPECT_TRUE (strictJson (listed.out));
    auto const names = juce::JSON::parse (fromBytes (listed.out))["results"];
    // The imported preset is looked for in the last entry, whatever the list holds before it.
    EXPECT_EQ (names[names.size() - 1]["name"].toString(), preset.name);
    auto const exported = tmp.file ("exported.json");
    auto const exporting = cli ("presets export -o " + q (exported), tmp.dir);
    ASSERT_EQ (exporting.exitCode, 0) << exporting.err;
    EXPECT_TRUE (strictJson (bytesOf (exported)));
}

TEST (CliJson, FileNamesThatAreNotUtf8GiveStrictJson)
{
    TempDir tmp;
    auto const in =
        test::writeWav (tmp.file (fromBytes ("latin\xE9-\x80.wav")), 48000, 1, 48000, test::noise (-30));
    auto const analyzed = cli ("analyze --json " + q (in), tmp.dir);
    ASSERT_EQ (analyzed.exitCode, 0) << analyzed.err;
    EXPECT_TRUE (strictJson (analyzed.out));
    // Only the end is compared, as the path starts with the temporary folder. The two stray bytes
    // are kept apart by "-" and give one replacement each.
    EXPECT_TRUE (juce::JSON::parse (fromBytes (analyzed.out))["results"][0]["input"].toString().endsWith (
        fromBytes ("latin\xEF\xBF\xBD-\xEF\xBF\xBD.wav")));
}

TEST (CliText, ControlCharactersInNamesAndTagsArePrintedEscaped)
{
    TempDir tmp;
    auto const controls = controlCharacters();
    auto const in =
        test::writeWav (tmp.file (fromBytes ("in" + controls + ".wav")), 48000, 1, 48000, test::noise (-30));
    // These are terminal sequences: ESC ]0; up to BEL sets the window title and ESC [31m turns the
    // text red. Printed raw, they would act on the user's terminal.
    auto const title = fromBytes ("\x1B]0;owned\x07\x1B[31mred");
    auto const out = tmp.file (fromBytes ("out" + controls + ".wav"));
    auto const mastered = cli ("master " + q (in) + " -o " + q (out) + " --title " + title.quoted(), tmp.dir);
    ASSERT_EQ (mastered.exitCode, 0) << mastered.err;
    EXPECT_EQ (rawControlCharacter (mastered.out), -1) << mastered.out;
    EXPECT_EQ (rawControlCharacter (mastered.err), -1) << mastered.err;

    auto const analyzed = cli ("analyze " + q (out), tmp.dir);
    ASSERT_EQ (analyzed.exitCode, 0) << analyzed.err;
    EXPECT_EQ (rawControlCharacter (analyzed.out), -1) << analyzed.out;
    // Finding the escaped form shows that the characters were not simply dropped: ESC must appear
    // as a backslash, an x and 1B, and BEL likewise with 07.
    EXPECT_NE (analyzed.out.find ("\\x1B]0;owned\\x07\\x1B[31mred"), std::string::npos) << analyzed.out;
}
