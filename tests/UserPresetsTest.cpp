/*
 * Fixes the stored form of user presets: what is written, what is accepted from versions 1, 2 and
 * 3, and what happens to entries and documents that cannot be used. The reading tests alter a
 * valid entry, wrap it in a document and parse the text; some write the result again to look at
 * the stored numbers and names. Tables hold one case per row, and a label or the row's values go
 * into the failure message. The main rule throughout is that a bad entry is dropped whole, while
 * its neighbours are still read.
 */
#include "UserPresetsFixtures.h"
#include "vantorell/UserPresets.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace vantorell;
using namespace vantorell::presettests;

//==============================================================================
// Writing and reading back

TEST (UserPresets, RoundTripKeepsStoredFieldsAndResetsTheOthers)
{
    UserPreset wav16;
    wav16.id = "7f3e-01";
    // The quotes and the backslash must be escaped in JSON, and the accented letters and the emoji
    // take two and four bytes in UTF-8. An error in either step changes the name.
    wav16.name = juce::String::fromUTF8 (
        "Interview \"quoted\" \\ \xc3\xa9t\xc3\xa9 \xf0\x9f\x8e\x99"); // with an emoji
    wav16.target = LoudnessTarget::Custom;
    wav16.format = exportFormats[1]; // WAV 16-bit
    // No processing preset here, though a pause preset is set; the next preset has both, so the
    // two choices are seen to be stored independently.
    wav16.processing = std::nullopt;
    wav16.pauses = PausePreset::TighterPacing;
    wav16.settings.targetLUFS = -20.5;
    // 0.37 has no exact binary form and the comparison allows no tolerance, so the text must carry
    // enough digits to give back the same double.
    wav16.settings.strength = 0.37;
    wav16.settings.naturalness = 83.5;
    wav16.settings.speechAware = false;
    wav16.settings.protectMusic = false;
    wav16.settings.preservation = Preservation::High;
    wav16.settings.bleedReduction = 3;
    wav16.settings.shortenPauses = true;
    wav16.settings.trimEdges = true;
    wav16.settings.minimumPause = 1.7;
    wav16.settings.retainedPause = 0.45;
    wav16.settings.outputSampleRate = 44100.0;
    wav16.settings.noiseReduction = NoiseReduction::Strong;
    wav16.settings.humRemoval = HumRemoval::Mains60;
    wav16.settings.highPassHz = 100.0;
    wav16.ceiling = -3.0;
    // Not stored: these come back at their defaults, and bitDepth follows the format.
    wav16.settings.bitDepth = 24;
    wav16.settings.truePeakCeiling = -2.0;
    wav16.settings.compress = false;
    wav16.settings.pauseThresholdDb = -40.0;
    wav16.settings.protectedRanges = { { 1.0, 2.0 } };
    wav16.settings.restoredPauses = { { 3.0, 4.0 } };
    wav16.settings.targetRmsDb = -20.0;

    UserPreset mp3;
    mp3.id = "7f3e-02";
    mp3.name = "Audiobook chapter";
    mp3.target = LoudnessTarget::Audiobook;
    mp3.format = { Encoding::mp3, 24, 256 };
    mp3.processing = ProcessingPreset::Gentle;
    mp3.pauses = PausePreset::Natural;
    mp3.settings = processingPreset (ProcessingPreset::Gentle, Settings{});
    // Set after the Gentle values are filled in, so that they cannot replace it. It equals the
    // fixed level of the audiobook target, which in version 2 is what the parser gives whatever
    // level the entry stores.
    mp3.settings.targetLUFS = -18.0;
    // This disagrees with the format's depth of 24. Reading takes the depth from the format, so
    // the expected list below has 24.
    mp3.settings.bitDepth = 16;

    UserPreset plain;
    plain.id = "plain";
    plain.name = "Defaults";

    auto const parsed = parseUserPresets (serializeUserPresets ({ wav16, mp3, plain }));

    // The expected list starts as a copy of what was written, and the fields that are not stored
    // are then put back by hand. If one of them becomes a stored member, its reset below has to
    // go.
    auto expected = std::vector<UserPreset>{ wav16, mp3, plain };
    // The reference points into the vector, so the edits change the list that is compared. It
    // stays valid because nothing is added to the vector afterwards.
    auto& first = expected[0].settings;
    first.bitDepth = 16;
    first.truePeakCeiling = Settings{}.truePeakCeiling;
    first.compress = Settings{}.compress;
    first.pauseThresholdDb = Settings{}.pauseThresholdDb;
    first.protectedRanges.clear();
    first.restoredPauses.clear();
    first.targetRmsDb.reset();
    expected[1].settings.bitDepth = 24;
    EXPECT_TRUE (samePresets (parsed, expected));
    // An empty list still gives a document, and reading that yields no presets.
    EXPECT_TRUE (parseUserPresets (serializeUserPresets ({})).empty());
}

TEST (UserPresets, WritesVersionThreeWithMembersInTheStoredOrder)
{
    // Only the id and the name are set, so the checks below also show that the other members are
    // written when they hold their defaults.
    UserPreset p;
    p.id = "x";
    p.name = "Show";
    auto const text = serializeUserPresets ({ p });

    auto const document = juce::JSON::parse (text);
    // The version must be stored as an integer, not as text or a fraction; the cast on the next
    // line would also accept text such as "3".
    EXPECT_TRUE (document["version"].isInt());
    EXPECT_EQ (static_cast<int> (document["version"]), 3);
    ASSERT_TRUE (document["presets"].isArray());

    // The keys are searched for with their quotes, so a short key such as "name" cannot match
    // inside a longer one.
    char const* const order[] = { "\"version\"",       "\"presets\"",      "\"id\"",
                                  "\"name\"",          "\"profile\"",      "\"format\"",
                                  "\"processing\"",    "\"pauses\"",       "\"bleedReduction\"",
                                  "\"targetLUFS\"",    "\"strength\"",     "\"naturalness\"",
                                  "\"speechAware\"",   "\"protectMusic\"", "\"preservation\"",
                                  "\"shortenPauses\"", "\"trimEdges\"",    "\"minimumPause\"",
                                  "\"retainedPause\"", "\"ceiling\"",      "\"outputSampleRate\"",
                                  "\"noiseReduction\"", "\"humRemoval\"", "\"highPassHz\"" };
    // Starting at -1 lets the first key stand anywhere. A missing key gives -1 from indexOf, which
    // is never greater than the previous position, so the one check catches both a gap and a wrong
    // order.
    int previous = -1;
    for (auto const* key : order)
    {
        auto const at = text.indexOf (key);
        EXPECT_GT (at, previous) << key << " missing or out of order in\n" << text;
        previous = at;
    }
    // The list above has 24 keys, of which "version" and "presets" belong to the document, leaving
    // 22 for the entry. This count catches a member that is written but not listed, so a new
    // member has to be added in both places.
    EXPECT_EQ (document["presets"][0].getDynamicObject()->getProperties().size(), 22);
    EXPECT_TRUE (text.contains ("\n")) << "written over several lines";
}

TEST (UserPresets, StoresWhatTheEntryHoldsAndDefaultsTheRest)
{
    auto entry = validEntry();
    // White space at both ends is trimmed when read, while the space between the words stays.
    entry->setProperty ("name", "  Round table \t");
    entry->setProperty ("truePeakCeiling", -3.0); // not a stored member: ignored
    entry->setProperty ("bitDepth", 16);          // derived from the format instead
    auto const parsed = parseUserPresets (documentOf (2, { asVar (entry) }));
    ASSERT_EQ (parsed.size(), 1u);

    auto const& p = parsed[0];
    EXPECT_EQ (p.id, "a");
    EXPECT_EQ (p.name, "Round table");
    EXPECT_EQ (p.target, LoudnessTarget::Custom);
    // The entry stores format 1, processing 4 and pauses 4: the first format of the list, and no
    // preset for the other two.
    EXPECT_EQ (p.format, exportFormats[0]);
    EXPECT_EQ (p.processing, std::nullopt);
    EXPECT_EQ (p.pauses, std::nullopt);

    // Starting from the defaults means that members the entry lacks, such as humRemoval, must come
    // back at theirs. The same goes for truePeakCeiling, whose -3.0 is ignored, and bitDepth must
    // not take the entry's 16.
    Settings expected;
    expected.targetLUFS = -20.0;
    expected.strength = 0.5;
    expected.naturalness = 40.0;
    expected.speechAware = false;
    expected.protectMusic = false;
    expected.preservation = Preservation::MaximumConsistency;
    expected.bleedReduction = 2;
    expected.shortenPauses = true;
    expected.trimEdges = true;
    expected.minimumPause = 3.0;
    expected.retainedPause = 0.5;
    EXPECT_TRUE (sameSettings (p.settings, expected));
}

//==============================================================================
// Documents

TEST (UserPresets, UnusableDocumentsGiveAnEmptyList)
{
    auto const entry = asVar (validEntry());
    // Built by hand, because documentOf puts a "presets" list into every document it makes.
    juce::DynamicObject::Ptr noPresets = new juce::DynamicObject();
    noPresets->setProperty ("version", 2);

    struct Case
    {
        char const* what;
        juce::String text;
    };
    // Each row spoils the document and leaves the entry sound. Dropping three characters takes off
    // at least the closing brace, so the text is no longer JSON although the entry in it is
    // complete. The last two rows show that the top level must be an object: a good document
    // inside an array is not searched for.
    Case const cases[] = {
        { "empty", "" },
        { "white space", "  \n " },
        { "not JSON", "userPresets" },
        { "cut short", documentOf (2, { entry }).dropLastCharacters (3) },
        { "version 4", documentOf (4, { entry }) },
        { "version 0", documentOf (0, { entry }) },
        { "version as a word", documentOf ("two", { entry }) },
        { "no version", "{\"presets\": [" + juce::JSON::toString (entry) + "]}" },
        { "no presets", juce::JSON::toString (juce::var (noPresets.get())) },
        { "presets an object", "{\"version\": 2, \"presets\": " + juce::JSON::toString (entry) + "}" },
        { "presets a string", "{\"version\": 2, \"presets\": \"a\"}" },
        { "top-level array", "[" + documentOf (2, { entry }) + "]" },
        { "top-level array of entries", "[" + juce::JSON::toString (entry) + "]" },
    };
    for (auto const& c : cases)
        EXPECT_TRUE (parseUserPresets (c.text).empty()) << c.what;

    // The same entry in a sound document is accepted, so the cases above fail for their own reason.
    EXPECT_EQ (parseUserPresets (documentOf (2, { entry })).size(), 1u);
    // The valid entry has profile 8, which version 1 refuses, so it needs a profile that this
    // version knows.
    auto legacy = validEntry();
    legacy->setProperty ("profile", 1);
    EXPECT_EQ (parseUserPresets (documentOf (1, { asVar (legacy) })).size(), 1u);
}

TEST (UserPresets, KeepsTheFirstFiftyAcceptedEntries)
{
    // Five refused entries come before sixty good ones. If the limit counted entries read, the
    // list would end at "p44" with 45 presets; since it counts accepted ones, it ends at "p49"
    // with 50, and "p50" to "p59" are left out.
    std::vector<juce::var> elements;
    for (int i = 0; i < 5; ++i)
    {
        auto rejected = validEntry ("bad" + juce::String (i), "Bad " + juce::String (i));
        // The old format numbers run from 1 to 8, so 9 is enough to have the entry refused.
        rejected->setProperty ("format", 9);
        elements.push_back (asVar (rejected));
    }
    // Ids and names all differ, so that none of these is dropped as a duplicate and the limit
    // alone decides.
    for (int i = 0; i < 60; ++i)
        elements.push_back (asVar (validEntry ("p" + juce::String (i), "Preset " + juce::String (i))));

    auto const parsed = parseUserPresets (documentOf (2, elements));
    ASSERT_EQ (parsed.size(), 50u);
    EXPECT_EQ (parsed.front().id, "p0");
    EXPECT_EQ (parsed.back().id, "p49");
}

TEST (UserPresets, ElementsThatAreNotObjectsAreSkipped)
{
    // Good entries stand after the bad ones, which shows that reading goes on past them. The array
    // holds a valid entry, but it is skipped as a whole, so "nested" must not appear.
    auto const parsed = parseUserPresets (
        documentOf (2, { juce::var (1), juce::var ("text"), juce::var(), asVar (validEntry ("a", "A")),
                         juce::var (juce::Array<juce::var>{ asVar (validEntry ("nested", "Nested")) }),
                         juce::var (true), asVar (validEntry ("b", "B")) }));
    EXPECT_EQ (idsOf (parsed), "a,b");
}

TEST (UserPresets, LaterDuplicatesOfIdOrNameAreDropped)
{
    struct Case
    {
        char const* what;
        std::vector<std::pair<char const*, char const*>> entries; // id, name, UTF-8
        // Ids joined by commas, in the order of the document, so a row checks which entries stay
        // and also their order.
        std::string kept;
    };
    // Names are compared trimmed and without regard to case, ids exactly as they stand. So "
    // iNTERVIEW \t" repeats "Interview", while the id "a " differs from "a". White space inside a
    // name counts, which keeps both "Mix 1" and "Mix  1". In the last row "two" repeats the second
    // entry, not the first, so "c" goes and "d" stays.
    Case const cases[] = {
        { "name differing in case and surrounding space",
          { { "a", "Interview" }, { "b", "  iNTERVIEW \t" } },
          "a" },
        // Letters beyond ASCII too, although the tests, like the program, run in the "C" locale.
        { "accented name differing in case",
          { { "a", "\xc3\x89t\xc3\xa9" }, { "b", "\xc3\xa9T\xc3\x89" } },
          "a" },
        { "Cyrillic name differing in case",
          { { "a", "\xd0\xbf\xd0\xbe\xd0\xb4\xd0\xba\xd0\xb0\xd1\x81\xd1\x82" },
            { "b", "\xd0\x9f\xd0\xbe\xd0\x94\xd0\xba\xd0\xb0\xd1\x81\xd1\x82" } },
          "a" },
        { "same id", { { "a", "First" }, { "a", "Second" } }, "a" },
        { "ids differing in case are different", { { "a", "First" }, { "A", "Second" } }, "a,A" },
        { "ids differing in space are different", { { "a", "First" }, { "a ", "Second" } }, "a,a " },
        { "names differing inside are different", { { "a", "Mix 1" }, { "b", "Mix  1" } }, "a,b" },
        { "third entry checked against both",
          { { "a", "One" }, { "b", "Two" }, { "c", "two" }, { "d", "Four" } },
          "a,b,d" },
    };
    for (auto const& c : cases)
    {
        std::vector<juce::var> elements;
        // The names are written as UTF-8 bytes and must become letters first, as upper and lower
        // case can be matched only between letters.
        for (auto const& [id, name] : c.entries)
            elements.push_back (
                asVar (validEntry (juce::String::fromUTF8 (id), juce::String::fromUTF8 (name))));
        EXPECT_EQ (idsOf (parseUserPresets (documentOf (2, elements))), c.kept) << c.what;
    }
}

TEST (UserPresets, RejectedEntriesDoNotReserveTheirIdOrName)
{
    // Both entries have the same id and name, and only the first breaks a rule. If ids and names
    // were noted before an entry had passed its checks, the second would count as a duplicate and
    // nothing would be left.
    auto rejected = validEntry ("a", "Interview");
    rejected->setProperty ("strength", 2.0);
    auto const parsed =
        parseUserPresets (documentOf (2, { asVar (rejected), asVar (validEntry ("a", "Interview")) }));
    ASSERT_EQ (parsed.size(), 1u);
    // 0.5 comes from the second entry. A strength of 1.0 would mean that the first had been kept
    // with its 2.0 cut down to the limit.
    EXPECT_DOUBLE_EQ (parsed[0].settings.strength, 0.5);
}

//==============================================================================
// Entry rules

TEST (UserPresets, EntryRules)
{
    using Change = std::function<void (juce::DynamicObject&)>;
    // Returns a function that edits an entry later, in the loop. Key and value are captured by
    // copy, because the arguments of this helper no longer exist by then.
    auto set = [] (char const* key, juce::var value) -> Change
    { return [key, value] (juce::DynamicObject& e) { e.setProperty (key, value); }; };
    auto remove = [] (char const* key) -> Change
    { return [key] (juce::DynamicObject& e) { e.removeProperty (key); }; };
    // Runs two changes in order, for rules that involve two members, such as a fixed profile
    // together with its targetLUFS.
    auto both = [] (Change a, Change b) -> Change
    {
        return [a, b] (juce::DynamicObject& e)
        {
            a (e);
            b (e);
        };
    };

    // Neighbouring rows mark a limit from both sides: strength takes 0 and 1 but not -0.01 or
    // 1.01, and ceiling takes -0.1 and -6 but not 0 or -6.5. The name's limit applies after
    // trimming, so 64 letters between spaces pass. It counts characters, not bytes, so 64 letters
    // of two bytes each pass as well.
    struct Case
    {
        char const* what;
        Change change;
        // Tells only whether the entry is kept; what its values are read as is checked in the
        // other tests.
        bool accepted;
    };
    // 2^32 + 8 and 2^32 + 1 would turn into the valid numbers 8 and 1 if cut to 32 bits before the
    // range check, and 1e300 fits no integer type. The list numbers are read leniently, so 1.0 and
    // the text "2" pass, but bleedReduction refuses both 2.0 and "2". Flags must be real booleans.
    // A null is not the same as an absent member: trimEdges may be missing but not null. A fixed
    // profile still needs a targetLUFS within range, although its level is not taken from there.
    Case const cases[] = {
        { "unchanged", [] (juce::DynamicObject&) {}, true },
        // id and name
        { "empty id", set ("id", ""), false },
        { "no id", remove ("id"), false },
        { "object as id", set ("id", asVar (validEntry())), false },
        { "number as id", set ("id", 17), true },
        { "blank name", set ("name", " \t "), false },
        { "no name", remove ("name"), false },
        { "64 characters between spaces", set ("name", "  " + juce::String::repeatedString ("n", 64) + "  "),
          true },
        { "64 two-byte characters", set ("name", juce::String::repeatedString ("\xc3\xa9", 64)), true },
        { "65 characters", set ("name", juce::String::repeatedString ("n", 65)), false },
        // list ids
        { "profile 0", set ("profile", 0), false },
        { "profile 9", set ("profile", 9), false },
        { "profile 2 in version 2", set ("profile", 2), false },
        { "profile 5 in version 2", set ("profile", 5), false },
        { "profile 6 in version 2", set ("profile", 6), false },
        { "profile 2^32 + 8", set ("profile", juce::int64{ 4294967304 }), false },
        { "no profile", remove ("profile"), false },
        { "format 0", set ("format", 0), false },
        { "format 6", set ("format", 6), true },
        { "format 8", set ("format", 8), true },
        { "format 9", set ("format", 9), false },
        { "format 2^32 + 1", set ("format", juce::int64{ 4294967297 }), false },
        { "format 1e300", set ("format", 1.0e300), false },
        { "processing 5", set ("processing", 5), false },
        { "processing 1", set ("processing", 1), true },
        { "pauses 0", set ("pauses", 0), false },
        { "pauses 3", set ("pauses", 3), true },
        { "profile 1.5", set ("profile", 1.5), false },
        { "profile 1.0", set ("profile", 1.0), true },
        { "format 2.5", set ("format", 2.5), false },
        { "processing as the text 1.5", set ("processing", "1.5"), false },
        { "pauses as the text 2", set ("pauses", "2"), true },
        { "preservation 0.5", set ("preservation", 0.5), false },
        // numbers
        { "strength as the string 0.5", set ("strength", "0.5"), false },
        { "strength as integer 1", set ("strength", 1), true },
        { "strength 0", set ("strength", 0.0), true },
        { "strength above 1", set ("strength", 1.01), false },
        { "strength below 0", set ("strength", -0.01), false },
        { "strength true", set ("strength", true), false },
        { "strength infinite", set ("strength", std::numeric_limits<double>::infinity()), false },
        { "no strength", remove ("strength"), false },
        { "naturalness 100", set ("naturalness", 100), true },
        { "naturalness above 100", set ("naturalness", 100.5), false },
        { "no naturalness", remove ("naturalness"), false },
        { "minimumPause 0.9", set ("minimumPause", 0.9), false },
        { "minimumPause 8", set ("minimumPause", 8), true },
        { "minimumPause above 8", set ("minimumPause", 8.5), false },
        { "minimumPause 0.6 and retainedPause 0.6",
          both (set ("minimumPause", 0.6), set ("retainedPause", 0.6)), false },
        { "minimumPause 1 and retainedPause 0.9", both (set ("minimumPause", 1), set ("retainedPause", 0.9)),
          true },
        { "retainedPause 0.3", set ("retainedPause", 0.3), true },
        { "retainedPause below 0.3", set ("retainedPause", 0.29), false },
        { "retainedPause above 0.9", set ("retainedPause", 0.91), false },
        { "no retainedPause", remove ("retainedPause"), false },
        // flags and preservation
        { "speechAware 1", set ("speechAware", 1), false },
        { "protectMusic as text", set ("protectMusic", "true"), false },
        { "no shortenPauses", remove ("shortenPauses"), false },
        { "preservation 0", set ("preservation", 0), true },
        { "preservation 3", set ("preservation", 3), false },
        { "preservation -1", set ("preservation", -1), false },
        // target
        { "targetLUFS -5", set ("targetLUFS", -5.0), false },
        { "targetLUFS -6", set ("targetLUFS", -6), true },
        { "targetLUFS -60", set ("targetLUFS", -60.0), true },
        { "targetLUFS -61", set ("targetLUFS", -61.0), false },
        { "targetLUFS as text", set ("targetLUFS", "-16"), false },
        { "no targetLUFS for a fixed profile", both (set ("profile", 1), remove ("targetLUFS")), false },
        { "targetLUFS -5 for a fixed profile", both (set ("profile", 1), set ("targetLUFS", -5.0)), false },
        // optional members
        { "bleedReduction 3", set ("bleedReduction", 3), true },
        { "ceiling -6", set ("ceiling", -6), true },
        { "ceiling -0.1", set ("ceiling", -0.1), true },
        { "ceiling 0", set ("ceiling", 0.0), false },
        { "ceiling -6.5", set ("ceiling", -6.5), false },
        { "ceiling as text", set ("ceiling", "-1"), false },
        { "outputSampleRate 48000", set ("outputSampleRate", 48000), true },
        { "outputSampleRate 0", set ("outputSampleRate", 0), true },
        { "outputSampleRate 96000", set ("outputSampleRate", 96000), false },
        { "outputSampleRate as text", set ("outputSampleRate", "44100"), false },
        { "bleedReduction 4", set ("bleedReduction", 4), false },
        { "bleedReduction -1", set ("bleedReduction", -1), false },
        { "bleedReduction 2.5", set ("bleedReduction", 2.5), false },
        { "bleedReduction 2.0", set ("bleedReduction", 2.0), false },
        { "bleedReduction as text", set ("bleedReduction", "2"), false },
        { "bleedReduction null", set ("bleedReduction", juce::var()), false },
        { "trimEdges 1", set ("trimEdges", 1), false },
        { "trimEdges null", set ("trimEdges", juce::var()), false },
        { "no bleedReduction nor trimEdges", both (remove ("bleedReduction"), remove ("trimEdges")), true },
    };
    for (auto const& c : cases)
    {
        // A fresh entry for each row, since the change edits it in place and would otherwise carry
        // over into the next row.
        auto entry = validEntry();
        c.change (*entry);
        // There is no half-way result: a bad member is not repaired or set to its default, but
        // costs the whole entry.
        EXPECT_EQ (parseUserPresets (documentOf (2, { asVar (entry) })).size(), c.accepted ? 1u : 0u)
            << c.what;
    }
}

TEST (UserPresets, AbsentOptionalMembersMeanOffAndValuesAreKept)
{
    auto without = validEntry ("a", "A");
    // The valid entry has bleedReduction 2 and trimEdges on, so both must be taken out to see what
    // their absence means.
    without->removeProperty ("bleedReduction");
    without->removeProperty ("trimEdges");
    auto with = validEntry ("b", "B");
    with->setProperty ("bleedReduction", 3);
    // A whole number is stored here for a setting held as a double; it must be read as 1.0.
    with->setProperty ("strength", 1);
    auto const parsed = parseUserPresets (documentOf (2, { asVar (without), asVar (with) }));
    ASSERT_EQ (parsed.size(), 2u);
    EXPECT_EQ (parsed[0].settings.bleedReduction, 0);
    EXPECT_FALSE (parsed[0].settings.trimEdges);
    EXPECT_EQ (parsed[1].settings.bleedReduction, 3);
    EXPECT_TRUE (parsed[1].settings.trimEdges);
    EXPECT_DOUBLE_EQ (parsed[1].settings.strength, 1.0);
}

TEST (UserPresets, NoiseAndHumMembersAreOptionalAndChecked)
{
    struct Case
    {
        char const* member;
        juce::var value; // void: the member is absent
        bool accepted;
        // The three expected settings are looked at only for accepted rows; a refused row leaves
        // the loop body before they are compared.
        NoiseReduction noise;
        HumRemoval hum;
        double highPassHz;
    };
    auto const off = NoiseReduction::Off;
    auto const noHum = HumRemoval::Off;
    for (auto const& c : {
             // Stored numbers stand for choices: 2 is medium noise reduction, 1 and 3 are
             // automatic and 60 Hz hum removal. For highPassHz, 0 means off and is accepted,
             // though 10 is refused as too low and 301 as too high. Its valid values are therefore
             // not one unbroken range.
             Case{ "noiseReduction", {}, true, off, noHum, 0.0 },
             Case{ "noiseReduction", 2, true, NoiseReduction::Medium, noHum, 0.0 },
             Case{ "noiseReduction", 4, false, off, noHum, 0.0 },
             Case{ "noiseReduction", -1, false, off, noHum, 0.0 },
             Case{ "noiseReduction", "medium", false, off, noHum, 0.0 },
             Case{ "humRemoval", 1, true, off, HumRemoval::Auto, 0.0 },
             Case{ "humRemoval", 3, true, off, HumRemoval::Mains60, 0.0 },
             Case{ "humRemoval", 7, false, off, noHum, 0.0 },
             Case{ "highPassHz", 80.0, true, off, noHum, 80.0 },
             Case{ "highPassHz", 0.0, true, off, noHum, 0.0 },
             Case{ "highPassHz", 10.0, false, off, noHum, 0.0 },
             Case{ "highPassHz", 301.0, false, off, noHum, 0.0 },
         })
    {
        auto entry = validEntry();
        // The valid entry has none of these three members, so leaving the value out is enough to
        // make it absent.
        if (! c.value.isVoid())
            entry->setProperty (c.member, c.value);
        auto const parsed = parseUserPresets (documentOf (2, { asVar (entry) }));
        // This must be an ASSERT, which ends the test on failure, because the lines below read the
        // first preset.
        ASSERT_EQ (parsed.size(), c.accepted ? 1u : 0u) << c.member << " " << c.value.toString();
        if (! c.accepted)
            continue;
        // All three settings are compared in each accepted row, so one member cannot change
        // another's setting unnoticed.
        EXPECT_EQ (parsed[0].settings.noiseReduction, c.noise) << c.member;
        EXPECT_EQ (parsed[0].settings.humRemoval, c.hum) << c.member;
        EXPECT_EQ (parsed[0].settings.highPassHz, c.highPassHz) << c.member;
    }
}

TEST (UserPresets, LoudnessTargetAndProfileByVersion)
{
    struct Case
    {
        int version;
        int profile;
        juce::var targetLUFS; // void: left out
        int expectedProfile;  // the stored number it is written back as; 0: rejected
        double expectedTarget;
    };
    // In version 2 only profile 8 keeps the stored level: profile 1 with -20 is read as -16,
    // profile 8 with -20 stays at -20. Even so, a fixed profile with -5 is refused, since the
    // level is checked before it is set aside. Version 1 does not look at targetLUFS, so profile 2
    // with -5 is accepted and becomes a custom target at -19. Profiles 7 and 8 are refused there.
    Case const cases[] = {
        { 2, 1, -20.0, 1, -16.0 },
        { 2, 3, -20.0, 3, -18.0 },
        { 2, 4, -20.0, 4, -23.0 },
        { 2, 7, -20.0, 7, -14.0 },
        { 2, 8, -20.0, 8, -20.0 },
        { 2, 8, -6.5, 8, -6.5 },
        { 2, 3, -5.0, 0, 0.0 },
        { 2, 8, -5.0, 0, 0.0 },
        { 2, 8, {}, 0, 0.0 },
        // The first version had six fixed targets; 2 is now a custom target, 5 and 6 became podcast.
        { 1, 1, {}, 1, -16.0 },
        { 1, 2, {}, 8, -19.0 },
        { 1, 3, {}, 3, -18.0 },
        { 1, 4, {}, 4, -23.0 },
        { 1, 5, {}, 1, -16.0 },
        { 1, 6, {}, 1, -16.0 },
        { 1, 2, -5.0, 8, -19.0 },
        { 1, 4, -40.0, 4, -23.0 },
        { 1, 7, -14.0, 0, 0.0 },
        { 1, 8, -20.0, 0, 0.0 },
    };
    for (auto const& c : cases)
    {
        auto entry = validEntry();
        entry->setProperty ("profile", c.profile);
        // The valid entry already has a targetLUFS of -20, so it has to be removed, not just left
        // unset.
        if (c.targetLUFS.isVoid())
            entry->removeProperty ("targetLUFS");
        else
            entry->setProperty ("targetLUFS", c.targetLUFS);
        auto const parsed = parseUserPresets (documentOf (c.version, { asVar (entry) }));
        auto const what = "version " + std::to_string (c.version) + " profile " + std::to_string (c.profile) +
                          " target " + c.targetLUFS.toString().toStdString();
        // A refused row has no preset to inspect, so it ends here.
        if (c.expectedProfile == 0)
        {
            EXPECT_TRUE (parsed.empty()) << what;
            continue;
        }
        ASSERT_EQ (parsed.size(), 1u) << what;
        // Writing uses today's number, which may differ from the one read: profile 5 of version 1
        // is written back as 1.
        EXPECT_EQ (storedNumber (parsed[0], "profile"), c.expectedProfile) << what;
        EXPECT_EQ (parsed[0].settings.targetLUFS, c.expectedTarget) << what;
    }
}

TEST (UserPresets, ChoicesAreReadAsValuesAndWrittenBackAsTheStoredNumbers)
{
    struct Case
    {
        int profile;
        LoudnessTarget target;
        double level;
    };
    // Each entry stores the valid entry's level of -20, so the fixed targets show their own level
    // and only the custom one shows the stored value.
    Case const targets[] = { { 1, LoudnessTarget::Podcast, -16.0 },
                             { 3, LoudnessTarget::Audiobook, -18.0 },
                             { 4, LoudnessTarget::Broadcast, -23.0 },
                             { 7, LoudnessTarget::Louder, -14.0 },
                             { 8, LoudnessTarget::Custom, -20.0 } };
    for (auto const& c : targets)
    {
        auto entry = validEntry();
        entry->setProperty ("profile", c.profile);
        auto const parsed = parseUserPresets (documentOf (2, { asVar (entry) }));
        ASSERT_EQ (parsed.size(), 1u) << c.profile;
        EXPECT_EQ (parsed[0].target, c.target) << c.profile;
        EXPECT_EQ (parsed[0].settings.targetLUFS, c.level) << c.profile;
        EXPECT_EQ (storedNumber (parsed[0], "profile"), c.profile);
    }

    // Versions 1 and 2 stored the format's position in the list of that time; it is migrated to
    // the format's name.
    struct Stored
    {
        ExportFormat format;
        char const* name;
    };
    // The rows stand in the order of the old numbers, as the loop below finds them by number - 1:
    // number 3 is the third row, MP3 at 128. MP3 formats carry a depth of 24, and WAV and FLAC
    // have 0 as their last value.
    Stored const formats[] = {
        { { Encoding::wav, 24, 0 }, "wav-24" },    { { Encoding::wav, 16, 0 }, "wav-16" },
        { { Encoding::mp3, 24, 128 }, "mp3-128" }, { { Encoding::mp3, 24, 192 }, "mp3-192" },
        { { Encoding::mp3, 24, 256 }, "mp3-256" }, { { Encoding::mp3, 24, 320 }, "mp3-320" },
        { { Encoding::flac, 24, 0 }, "flac-24" },  { { Encoding::flac, 16, 0 }, "flac-16" },
    };
    for (int version : { 1, 2 })
        for (int number = 1; number <= 8; ++number)
        {
            auto entry = validEntry();
            entry->setProperty ("format", number);
            // Without this, version 1 would refuse the entry for its profile 8, and the format
            // would not be tested at all.
            if (version == 1)
                entry->setProperty ("profile", 1);
            auto const parsed = parseUserPresets (documentOf (version, { asVar (entry) }));
            ASSERT_EQ (parsed.size(), 1u) << number;
            EXPECT_EQ (parsed[0].format, formats[number - 1].format) << number;
            auto const document = juce::JSON::parse (serializeUserPresets (parsed));
            // Whatever version was read, the format is written as a name, so the number does not
            // come back.
            EXPECT_EQ (document["presets"][0]["format"].toString(), formats[number - 1].name);
        }
    // Version 3 names every format the catalogue offers, and nothing else.
    for (auto const& format : exportFormats)
    {
        auto entry = validEntry();
        // The name is given in capitals to show that letter case does not matter when it is read.
        entry->setProperty ("format", exportFormatName (format).toUpperCase());
        auto const parsed = parseUserPresets (documentOf (3, { asVar (entry) }));
        ASSERT_EQ (parsed.size(), 1u) << exportFormatName (format);
        EXPECT_EQ (parsed[0].format, format) << exportFormatName (format);
    }
    // 3 was a valid position in versions 1 and 2, but version 3 takes names only. The last value
    // stores a null under "format", so the member is there but holds no name.
    for (juce::var const& refused : { juce::var ("mp3-100"), juce::var ("ogg-24"), juce::var (3), juce::var() })
    {
        auto entry = validEntry();
        entry->setProperty ("format", refused);
        juce::StringArray refusals;
        EXPECT_TRUE (parseUserPresets (documentOf (3, { asVar (entry) }), refusals).empty()) << refused.toString();
        // The reason is checked as well, so that an entry refused under another rule does not pass
        // for a refused format.
        EXPECT_TRUE (refusals.joinIntoString ("").contains ("\"format\" must name an export format"))
            << refusals.joinIntoString ("|");
    }

    for (int number = 1; number <= 4; ++number)
    {
        auto entry = validEntry();
        entry->setProperty ("processing", number);
        entry->setProperty ("pauses", number);
        auto const parsed = parseUserPresets (documentOf (2, { asVar (entry) }));
        ASSERT_EQ (parsed.size(), 1u) << number;
        // Stored numbers count from 1 and the enumerators from 0, so 1 is the first preset, and 4
        // stands for none. The cast relies on the order of the enumerators: moving one would
        // change what presets already stored mean.
        auto const expectedProcessing =
            number == 4 ? std::nullopt : std::optional<ProcessingPreset> ((ProcessingPreset) (number - 1));
        auto const expectedPauses =
            number == 4 ? std::nullopt : std::optional<PausePreset> ((PausePreset) (number - 1));
        EXPECT_EQ (parsed[0].processing, expectedProcessing) << number;
        EXPECT_EQ (parsed[0].pauses, expectedPauses) << number;
        EXPECT_EQ (storedNumber (parsed[0], "processing"), number);
        EXPECT_EQ (storedNumber (parsed[0], "pauses"), number);
    }
}

TEST (UserPresets, AStoredDocumentIsWrittenBackUnchanged)
{
    std::vector<juce::var> elements;
    // Only the profiles version 2 accepts. With eight formats each they make 40 entries, which
    // stays under the limit of 50, so none is cut off.
    int const profiles[] = { 1, 3, 4, 7, 8 };
    int i = 0;
    for (auto const profile : profiles)
        for (int format = 1; format <= 8; ++format)
        {
            auto entry = validEntry ("id" + juce::String (i), "Preset " + juce::String (i));
            entry->setProperty ("profile", profile);
            entry->setProperty ("format", format);
            // Processing changes with each entry and pauses with every fourth, so the first 16
            // entries go through all pairs. Entry 6, for example, gets processing 3 and pauses 2.
            entry->setProperty ("processing", 1 + i % 4);
            entry->setProperty ("pauses", 1 + (i / 4) % 4);
            elements.push_back (asVar (entry));
            ++i;
        }
    // This first pass moves the document from version 2 to version 3, so its text differs from the
    // input. The promise of an unchanged document is tested on the result: a second pass must give
    // the same text.
    auto const written = serializeUserPresets (parseUserPresets (documentOf (2, elements)));
    EXPECT_EQ (serializeUserPresets (parseUserPresets (written)), written);
    auto const document = juce::JSON::parse (written);
    // Checked before the loop, which finds the written preset and its source by the same index.
    ASSERT_EQ (document["presets"].size(), (int) elements.size());
    for (int k = 0; k < (int) elements.size(); ++k)
    {
        // These three keep their numbers. The format is left out here because it turns from a
        // number into a name and needs the comparison below.
        for (auto const* key : { "profile", "processing", "pauses" })
            EXPECT_EQ (static_cast<int> (document["presets"][k][key]),
                       static_cast<int> (elements[(size_t) k][key]))
                << k << " " << key;
        // The number is a position in the list of that time, counted from 1, so it is looked up
        // there at one less and not in today's exportFormats.
        auto const stored = storedFormatsBeforeNames[static_cast<int> (elements[(size_t) k]["format"]) - 1];
        EXPECT_EQ (document["presets"][k]["format"].toString(), exportFormatName (stored)) << k;
    }
}

TEST (UserPresets, BitDepthFollowsTheFormat)
{
    for (int format = 1; format <= 6; ++format)
    {
        auto entry = validEntry();
        entry->setProperty ("format", format);
        auto const parsed = parseUserPresets (documentOf (2, { asVar (entry) }));
        ASSERT_EQ (parsed.size(), 1u) << format;
        // Among these six only number 2, the 16-bit WAV, gives 16; the MP3 formats, 3 to 6, give
        // 24. Number 8 is a 16-bit FLAC, so this expectation does not hold if the loop is extended
        // that far.
        EXPECT_EQ (parsed[0].settings.bitDepth, format == 2 ? 16 : 24) << format;
    }
}
