#include "vantorell/UserPresets.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <locale.h>
#include <optional>
#include <set>
#include <string>
#include <wctype.h>

namespace vantorell
{

namespace
{
constexpr auto maximumPresets = (std::size_t) maximumUserPresets;
constexpr int maximumNameLength = maximumPresetNameLength;

/** Deepest nesting of arrays and objects that is read; juce::JSON recurses once per level, and the
    stored document needs three. */
constexpr int maximumNesting = 256;

/** The numbers the stored document uses for the loudness targets ("profile"). They were once the
    window's list ids and stay as they are, so that stored files keep their meaning. */
struct StoredTarget
{
    int number;
    LoudnessTarget target;
};

constexpr StoredTarget storedTargets[] = {
    { 1, LoudnessTarget::Podcast }, { 3, LoudnessTarget::Audiobook }, { 4, LoudnessTarget::Broadcast },
    { 7, LoudnessTarget::Louder },  { 8, LoudnessTarget::Custom },
};

/** Highest stored target number ever written (version 1 used 1..6, version 2 adds 7 and 8). */
constexpr int highestStoredTarget = 8;

/** The stored number of "processing" and "pauses" for settings that match no built-in preset; the
    built-in presets are stored as their enum value + 1. */
constexpr int storedCustomPreset = 4;

int storedTargetNumber (LoudnessTarget target)
{
    for (auto const& entry : storedTargets)
        if (entry.target == target)
            return entry.number;
    return storedTargets[0].number;
}

std::optional<LoudnessTarget> targetOfStoredNumber (int number)
{
    for (auto const& entry : storedTargets)
        if (entry.number == number)
            return entry.target;
    return {};
}

/** The stored number of a built-in preset (enum + 1) or of Custom. */
template <typename Preset>
int storedPresetNumber (std::optional<Preset> preset)
{
    return preset ? static_cast<int> (*preset) + 1 : storedCustomPreset;
}

/** The preset of a stored number 1..storedCustomPreset: none for Custom. */
template <typename Preset>
std::optional<Preset> presetOfStoredNumber (int number)
{
    if (number == storedCustomPreset)
        return {};
    return static_cast<Preset> (number - 1);
}

bool isAsciiDigit (juce::juce_wchar c)
{
    return c >= '0' && c <= '9';
}

std::string digitsAt (juce::String::CharPointerType& p)
{
    std::string digits;
    while (isAsciiDigit (*p))
        digits += static_cast<char> (p.getAndAdvance());
    return digits;
}

std::size_t significantDigits (std::string const& digits)
{
    auto const first = digits.find_first_not_of ('0');
    return first == std::string::npos ? 0 : digits.size() - first;
}

/** The value of integer.fraction e[-]exponent written as 0.ddd e-n, which juce::JSON reads without
    overflow: its integer part is 0 and its exponent has at most three digits. Magnitudes beyond the
    range of a double become 1.0e999 (read as infinity) or 0.0e0. The result always ends in an exponent,
    so that an 'e' following the literal in the text cannot be read as part of it. */
std::string readableNumber (std::string const& integer, std::string const& fraction, bool negativeExponent,
                            std::string const& exponent)
{
    auto const mantissa = integer + fraction;
    auto const first = mantissa.find_first_not_of ('0');
    if (first == std::string::npos)
        return "0.0e0";
    if (significantDigits (exponent) > 9)
        return negativeExponent ? "0.0e0" : "1.0e999";
    auto const power = exponent.empty() ? 0LL : std::stoll (exponent);
    auto const scale = (negativeExponent ? -power : power) + static_cast<long long> (integer.size()) -
                       static_cast<long long> (first);
    if (scale > 400)
        return "1.0e999";
    if (scale < -400)
        return "0.0e0";
    return "0." + mantissa.substr (first) + "e" + std::to_string (scale);
}

/** The text to give juce::JSON::parse, or nothing when it must count as malformed.

    juce::JSON 7 accumulates integer literals in an int64 and exponents in an int without overflow
    checks, reads the character after a minus sign even when it is the end of the text, and recurses
    once per nesting level. So number literals with more than 18 significant integer digits or 9
    exponent digits are rewritten with the same value, a minus sign not followed by a digit makes the
    text malformed (it is not JSON), and so does nesting deeper than maximumNesting. Strings are
    skipped the way the parser reads them, and nothing after the first top-level value is looked at,
    as the parser ignores it. */
std::optional<juce::String> parsableText (juce::String const& text)
{
    auto p = text.getCharPointer().findEndOfWhitespace();
    if (*p != '{' && *p != '[')
        return text; // the parser stops at once

    juce::String rewritten;
    auto copiedUpTo = text.getCharPointer();
    int depth = 0;
    while (! p.isEmpty())
    {
        auto const c = *p;
        if (c == '"' || c == '\'')
        {
            p.getAndAdvance();
            while (! p.isEmpty())
            {
                auto const inString = p.getAndAdvance();
                if (inString == c)
                    break;
                if (inString == '\\' && ! p.isEmpty())
                    p.getAndAdvance();
            }
        }
        else if (c == '-')
        {
            p.getAndAdvance();
            p = p.findEndOfWhitespace();
            if (! isAsciiDigit (*p))
                return {};
        }
        else if (isAsciiDigit (c))
        {
            // The extent the parser reads: digits, then a fraction and an exponent where they follow.
            auto const start = p;
            auto const integer = digitsAt (p);
            std::string fraction;
            std::string exponent;
            bool negativeExponent = false;
            if (*p == '.')
            {
                p.getAndAdvance();
                fraction = digitsAt (p);
            }
            if (*p == 'e' || *p == 'E')
            {
                auto const beforeExponent = p;
                p.getAndAdvance();
                if (*p == '-' || *p == '+')
                    negativeExponent = p.getAndAdvance() == '-';
                exponent = digitsAt (p);
                if (exponent.empty())
                {
                    p = beforeExponent;
                    negativeExponent = false;
                }
            }
            if (significantDigits (integer) > 18 || significantDigits (exponent) > 9)
            {
                rewritten += juce::String (copiedUpTo, start) +
                             juce::String (readableNumber (integer, fraction, negativeExponent, exponent));
                copiedUpTo = p;
            }
        }
        else
        {
            p.getAndAdvance();
            if (c == '{' || c == '[')
            {
                if (++depth > maximumNesting)
                    return {};
            }
            else if ((c == '}' || c == ']') && --depth == 0)
            {
                break;
            }
        }
    }
    if (copiedUpTo == text.getCharPointer())
        return text;
    return rewritten + juce::String (copiedUpTo);
}

/** The text with each UTF-16 surrogate pair joined into the character it encodes. juce::JSON writes
    characters beyond U+FFFF as escaped pairs but reads every escape as a character of its own. */
juce::String joinSurrogatePairs (juce::String const& text)
{
    std::vector<juce::juce_wchar> characters;
    bool joined = false;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        auto const c = p.getAndAdvance();
        if (c >= 0xd800 && c <= 0xdbff && *p >= 0xdc00 && *p <= 0xdfff)
        {
            characters.push_back (0x10000 + ((c - 0xd800) << 10) + (p.getAndAdvance() - 0xdc00));
            joined = true;
        }
        else
        {
            characters.push_back (c);
        }
    }
    if (! joined)
        return text;
    characters.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (characters.data()));
}

bool isNumber (juce::var const& v)
{
    return v.isInt() || v.isInt64() || v.isDouble();
}

/** A JSON number within [low, high]; nothing for other types and for non-finite values. */
std::optional<double> numberIn (juce::var const& v, double low, double high)
{
    if (! isNumber (v))
        return {};
    auto const d = static_cast<double> (v);
    if (! std::isfinite (d) || d < low || d > high)
        return {};
    return d;
}

std::optional<int> fitInt (std::int64_t value)
{
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return {};
    return static_cast<int> (value);
}

/** The value converted to an int the way juce::var converts it (doubles truncated, booleans 0 or 1,
    text read from its leading digits, anything else 0), or nothing when the result does not fit an int.
    juce::var's own conversions wrap or are undefined for such values. */
std::optional<int> toInteger (juce::var const& v)
{
    if (v.isInt() || v.isBool())
        return static_cast<int> (v);
    if (v.isInt64())
        return fitInt (static_cast<juce::int64> (v));
    if (v.isDouble())
    {
        auto const d = std::trunc (static_cast<double> (v));
        if (! std::isfinite (d) || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max())
            return {};
        return static_cast<int> (d);
    }
    if (v.isString())
    {
        // Same reading as juce::String::getIntValue: white space, an optional '-', then digits.
        auto const text = v.toString();
        auto p = text.getCharPointer().findEndOfWhitespace();
        bool const negative = *p == '-';
        if (negative)
            ++p;
        std::int64_t magnitude = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
        {
            magnitude = magnitude * 10 + (*p - '0');
            if (magnitude > std::numeric_limits<int>::max() + std::int64_t{ 1 })
                return {};
        }
        return fitInt (negative ? -magnitude : magnitude);
    }
    return 0;
}

bool inRange (std::optional<int> value, int low, int high)
{
    return value && *value >= low && *value <= high;
}

/** Scalars as text; objects, arrays and null have none. */
juce::String toText (juce::var const& v)
{
    if (v.isString())
        return joinSurrogatePairs (v.toString());
    if (isNumber (v) || v.isBool())
        return v.toString();
    return {};
}

/** Lower case by the Unicode tables whatever the process's locale: juce::String::toLowerCase follows the
    C library's locale, and in the "C" locale JUCE programs run in it leaves letters beyond ASCII alone. */
juce::String lowerCase (juce::String const& text)
{
    static locale_t const unicode = newlocale (LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (unicode == locale_t{})
        return text.toLowerCase();
    std::vector<juce::juce_wchar> characters;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        characters.push_back (
            static_cast<juce::juce_wchar> (towlower_l (static_cast<wint_t> (p.getAndAdvance()), unicode)));
    characters.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (characters.data()));
}

/** One preset from an element of the stored list, or nothing when any rule rejects it.
    ids and lowerCaseNames hold what was accepted before. */
std::optional<UserPreset> readPreset (juce::DynamicObject const& entry, int version,
                                      std::set<juce::String> const& ids,
                                      std::set<juce::String> const& lowerCaseNames)
{
    auto const get = [&entry] (char const* key) -> juce::var const& { return entry.getProperty (key); };

    UserPreset preset;
    preset.id = toText (get ("id"));
    preset.name = toText (get ("name")).trim();
    auto const profile = toInteger (get ("profile"));
    auto const format = toInteger (get ("format"));
    auto const processing = toInteger (get ("processing"));
    auto const pauses = toInteger (get ("pauses"));

    if (preset.id.isEmpty() || preset.name.isEmpty() || preset.name.length() > maximumNameLength)
        return {};
    if (! inRange (profile, 1, highestStoredTarget) || ! inRange (format, 1, (int) exportFormatCount) ||
        ! inRange (processing, 1, storedCustomPreset) || ! inRange (pauses, 1, storedCustomPreset))
        return {};
    preset.format = exportFormats[*format - 1];
    preset.processing = presetOfStoredNumber<ProcessingPreset> (*processing);
    preset.pauses = presetOfStoredNumber<PausePreset> (*pauses);

    if (ids.count (preset.id) != 0 || lowerCaseNames.count (lowerCase (preset.name)) != 0)
        return {};

    auto& settings = preset.settings;
    auto const strength = numberIn (get ("strength"), 0.0, 1.0);
    auto const naturalness = numberIn (get ("naturalness"), 0.0, 100.0);
    auto const minimumPause = numberIn (get ("minimumPause"), 1.0, 8.0);
    auto const retainedPause = numberIn (get ("retainedPause"), 0.3, 0.9);
    if (! strength || ! naturalness || ! minimumPause || ! retainedPause || *minimumPause <= *retainedPause)
        return {};
    settings.strength = *strength;
    settings.naturalness = *naturalness;
    settings.minimumPause = *minimumPause;
    settings.retainedPause = *retainedPause;

    auto const& speechAware = get ("speechAware");
    auto const& protectMusic = get ("protectMusic");
    auto const& shortenPauses = get ("shortenPauses");
    if (! speechAware.isBool() || ! protectMusic.isBool() || ! shortenPauses.isBool())
        return {};
    auto const preservation = toInteger (get ("preservation"));
    if (! inRange (preservation, 0, 2))
        return {};
    settings.speechAware = static_cast<bool> (speechAware);
    settings.protectMusic = static_cast<bool> (protectMusic);
    settings.shortenPauses = static_cast<bool> (shortenPauses);
    settings.preservation = *preservation;

    if (version == 1)
    {
        // The first version stored no target, only one of six fixed profiles; 2 (-19 LUFS) is now a
        // custom target, and 5 and 6 are no longer offered and become the podcast target.
        if (*profile > 6)
            return {};
        static constexpr double legacyTargets[] = { -16.0, -19.0, -18.0, -23.0, -16.0, -16.0 };
        settings.targetLUFS = legacyTargets[*profile - 1];
        preset.target = *profile == 2 ? LoudnessTarget::Custom
                                      : targetOfStoredNumber (*profile).value_or (LoudnessTarget::Podcast);
    }
    else
    {
        auto const target = numberIn (get ("targetLUFS"), customTargetMinimum, customTargetMaximum);
        auto const chosen = targetOfStoredNumber (*profile);
        if (! target || ! chosen)
            return {};
        preset.target = *chosen;
        settings.targetLUFS = targetLevel (*chosen, *target);
    }

    if (entry.hasProperty ("bleedReduction"))
    {
        auto const& bleed = get ("bleedReduction");
        if (! bleed.isInt() && ! bleed.isInt64())
            return {};
        auto const value = static_cast<juce::int64> (bleed);
        if (value < 0 || value > 3)
            return {};
        settings.bleedReduction = static_cast<int> (value);
    }
    if (entry.hasProperty ("trimEdges"))
    {
        auto const& trimEdges = get ("trimEdges");
        if (! trimEdges.isBool())
            return {};
        settings.trimEdges = static_cast<bool> (trimEdges);
    }
    if (entry.hasProperty ("ceiling"))
    {
        auto const ceiling = numberIn (get ("ceiling"), ceilingMinimum, ceilingMaximum);
        if (! ceiling)
            return {};
        preset.ceiling = *ceiling;
    }
    if (entry.hasProperty ("outputSampleRate"))
    {
        auto const rate = numberIn (get ("outputSampleRate"), 0.0, 384000.0);
        if (! rate || std::none_of (std::begin (outputSampleRates), std::end (outputSampleRates),
                                    [&] (SampleRateEntry const& e) { return e.hz == *rate; }))
            return {};
        settings.outputSampleRate = *rate;
    }
    // The noise and hum choices are whole numbers 0..3, the enums' values.
    auto const choiceOf = [&] (char const* member) -> std::optional<int>
    {
        auto const& v = get (member);
        if (! v.isInt() && ! v.isInt64())
            return {};
        auto const value = static_cast<juce::int64> (v);
        return value >= 0 && value <= 3 ? std::optional<int> ((int) value) : std::nullopt;
    };
    if (entry.hasProperty ("noiseReduction"))
    {
        auto const value = choiceOf ("noiseReduction");
        if (! value)
            return {};
        settings.noiseReduction = static_cast<NoiseReduction> (*value);
    }
    if (entry.hasProperty ("humRemoval"))
    {
        auto const value = choiceOf ("humRemoval");
        if (! value)
            return {};
        settings.humRemoval = static_cast<HumRemoval> (*value);
    }
    if (entry.hasProperty ("highPassHz"))
    {
        auto const hz = numberIn (get ("highPassHz"), 0.0, highPassMaximum);
        if (! hz || ! validHighPass (*hz))
            return {};
        settings.highPassHz = *hz;
    }

    settings.bitDepth = preset.format.bitDepth;
    return preset;
}
} // namespace

juce::String serializeUserPresets (std::vector<UserPreset> const& presets)
{
    juce::Array<juce::var> list;
    for (auto const& preset : presets)
    {
        auto const& s = preset.settings;
        juce::DynamicObject::Ptr entry = new juce::DynamicObject();
        entry->setProperty ("id", preset.id);
        entry->setProperty ("name", preset.name);
        entry->setProperty ("profile", storedTargetNumber (preset.target));
        entry->setProperty ("format", (int) exportFormatIndex (preset.format).value_or (0) + 1);
        entry->setProperty ("processing", storedPresetNumber (preset.processing));
        entry->setProperty ("pauses", storedPresetNumber (preset.pauses));
        entry->setProperty ("bleedReduction", s.bleedReduction);
        entry->setProperty ("targetLUFS", s.targetLUFS);
        entry->setProperty ("strength", s.strength);
        entry->setProperty ("naturalness", s.naturalness);
        entry->setProperty ("speechAware", s.speechAware);
        entry->setProperty ("protectMusic", s.protectMusic);
        entry->setProperty ("preservation", s.preservation);
        entry->setProperty ("shortenPauses", s.shortenPauses);
        entry->setProperty ("trimEdges", s.trimEdges);
        entry->setProperty ("minimumPause", s.minimumPause);
        entry->setProperty ("retainedPause", s.retainedPause);
        entry->setProperty ("ceiling", preset.ceiling);
        entry->setProperty ("outputSampleRate", s.outputSampleRate);
        entry->setProperty ("noiseReduction", (int) s.noiseReduction);
        entry->setProperty ("humRemoval", (int) s.humRemoval);
        entry->setProperty ("highPassHz", s.highPassHz);
        list.add (juce::var (entry.get()));
    }

    juce::DynamicObject::Ptr document = new juce::DynamicObject();
    document->setProperty ("version", 2);
    document->setProperty ("presets", list);
    return juce::JSON::toString (juce::var (document.get()), false, 15);
}

std::vector<UserPreset> parseUserPresets (juce::String const& text)
{
    try
    {
        std::vector<UserPreset> presets;
        auto const parsable = parsableText (text);
        if (! parsable)
            return presets;
        auto const document = juce::JSON::parse (*parsable);
        auto const* root = document.getDynamicObject();
        if (root == nullptr)
            return presets;
        auto const version = toInteger (root->getProperty ("version"));
        if (version != 1 && version != 2)
            return presets;
        auto const* entries = root->getProperty ("presets").getArray();
        if (entries == nullptr)
            return presets;

        std::set<juce::String> ids;
        std::set<juce::String> lowerCaseNames;
        for (auto const& element : *entries)
        {
            if (presets.size() >= maximumPresets)
                break;
            auto const* entry = element.getDynamicObject();
            if (entry == nullptr)
                continue;
            if (auto preset = readPreset (*entry, *version, ids, lowerCaseNames))
            {
                ids.insert (preset->id);
                lowerCaseNames.insert (lowerCase (preset->name));
                presets.push_back (std::move (*preset));
            }
        }
        return presets;
    }
    catch (...)
    {
        // Only allocation failures can get here; an unreadable store is an empty one.
        return {};
    }
}

Settings helperPreset (int choice, bool shortenPauses)
{
    auto const preset = choice == 1   ? ProcessingPreset::Gentle
                        : choice == 2 ? ProcessingPreset::MaximumLeveling
                                      : ProcessingPreset::Balanced;
    auto settings = processingPreset (preset, Settings{});
    if (choice == 2)
    {
        settings.speechAware = false;
        settings.protectMusic = false;
    }
    settings.shortenPauses = shortenPauses;
    return settings;
}

} // namespace vantorell
