#pragma once

#include "vantorell/FileNames.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

namespace vantorell::cli
{

/** text as a decimal number when all of it is one (an optional sign, digits with at most one point,
    an optional exponent) and it is finite; nothing for "0.5.5", "1e", "-16-" or "". */
inline std::optional<double> wholeNumber (juce::String const& text)
{
    auto s = text.toStdString();
    if (! s.empty() && s[0] == '+')
        s.erase (0, 1); // from_chars takes a minus sign only
    if (s.empty() || s[0] == '+')
        return std::nullopt;
    double v = 0.0;
    auto const [end, error] = std::from_chars (s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (error != std::errc() || end != s.data() + s.size() || ! std::isfinite (v))
        return std::nullopt;
    return v;
}

/** Seconds from "12.5", "m:ss" ("1:05.5") or "h:mm:ss" ("1:02:30"); nothing when text is none of
    these (minutes and seconds after a colon below 60, whole hours and minutes, nothing negative). */
inline std::optional<double> clockTime (juce::String const& text)
{
    auto const parts = juce::StringArray::fromTokens (text.trim(), ":", "");
    if (parts.isEmpty() || parts.size() > 3)
        return std::nullopt;
    double total = 0.0;
    for (int i = 0; i < parts.size(); ++i)
    {
        auto const v = wholeNumber (parts[i].trim());
        bool const last = i == parts.size() - 1;
        if (! v || *v < 0.0 || (! last && *v != std::floor (*v)) || (i > 0 && *v >= 60.0) ||
            parts[i].trim().startsWith ("+") || parts[i].trim().startsWith ("-"))
            return std::nullopt;
        total = total * 60.0 + *v;
    }
    return total;
}

/** Edits (a letter added, left out, changed, or two neighbours swapped) that turn a into b. */
inline int editDistance (juce::String const& a, juce::String const& b)
{
    int const n = a.length(), m = b.length();
    std::vector<std::vector<int>> d ((size_t) n + 1, std::vector<int> ((size_t) m + 1));
    for (int i = 0; i <= n; ++i)
        d[(size_t) i][0] = i;
    for (int j = 0; j <= m; ++j)
        d[0][(size_t) j] = j;
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= m; ++j)
        {
            auto& here = d[(size_t) i][(size_t) j];
            here = std::min ({ d[(size_t) i - 1][(size_t) j] + 1, d[(size_t) i][(size_t) j - 1] + 1,
                               d[(size_t) i - 1][(size_t) j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1) });
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                here = std::min (here, d[(size_t) i - 2][(size_t) j - 2] + 1);
        }
    return d[(size_t) n][(size_t) m];
}

/** Most edits a mistyped word may be from what it is taken for: two slips, or a third in a long word. */
inline int allowedEdits (juce::String const& word)
{
    return word.length() >= 10 ? 3 : 2;
}

/** The word of known nearest to word, when one is near enough to be what was meant: the only word
    that word begins (--out for --out-dir), else the one fewest edits away (ties: the first). */
inline std::optional<juce::String> nearest (juce::String const& word, juce::StringArray const& known)
{
    std::optional<juce::String> best;
    juce::StringArray starting;
    for (auto const& k : known)
        if (k.startsWith (word) && word.length() > 2)
            starting.addIfNotAlreadyThere (k);
    if (starting.size() == 1)
        return starting[0];
    int bestEdits = allowedEdits (word) + 1;
    for (auto const& k : known)
        if (int const edits = editDistance (word, k); edits < bestEdits)
        {
            bestEdits = edits;
            best = k;
        }
    return best;
}

/** A command line the user got wrong: printed with the program's name, exit code 2. */
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

/** The arguments of one command: positional values, --flags and options that take a value, given
    as "--option value" or "--option=value". Options are consumed as the command reads them;
    leftovers are refused. */
class Args
{
public:
    /** @param valueOptions  the options of this command that take a value (e.g. "--target", "-o") */
    Args (int argc, char** argv, int first, juce::StringArray const& valueOptions)
    {
        bool optionsEnded = false;
        for (int i = first; i < argc; ++i)
        {
            // Words are bytes: file names need not be UTF-8 (see textOfBytes()).
            auto const a = textOfBytes (argv[i]);
            if (optionsEnded)
                positional.add (a);
            else if (a == "--")
                optionsEnded = true; // what follows are names, even when they start with '-'
            else if (a.startsWith ("--") && a.containsChar ('=') &&
                     valueOptions.contains (a.upToFirstOccurrenceOf ("=", false, false)))
                values[a.upToFirstOccurrenceOf ("=", false, false)].add (
                    a.fromFirstOccurrenceOf ("=", false, false)); // --option=value
            else if (valueOptions.contains (a))
            {
                if (i + 1 >= argc)
                    throw UsageError ((a + " needs a value").toStdString());
                values[a].add (textOfBytes (argv[++i]));
            }
            else if (a.startsWith ("-") && a.length() > 1 && ! looksNumeric (a))
                flags.add (a);
            else
                positional.add (a);
        }
    }

    /** True (and consumed) when the flag was given. */
    bool flag (char const* name)
    {
        known.addIfNotAlreadyThere (name);
        for (auto const& f : flags)
            if (f.startsWith (juce::String (name) + "="))
                throw UsageError (std::string (name) + " takes no value");
        if (! flags.contains (name))
            return false;
        flags.removeString (name);
        return true;
    }

    /** The last value of an option, consumed; empty when absent. */
    std::optional<juce::String> value (char const* name)
    {
        known.addIfNotAlreadyThere (name);
        auto it = values.find (name);
        if (it == values.end())
            return std::nullopt;
        auto v = it->second[it->second.size() - 1];
        values.erase (it);
        return v;
    }

    /** Every value of a repeatable option, consumed. */
    juce::StringArray all (char const* name)
    {
        known.addIfNotAlreadyThere (name);
        auto it = values.find (name);
        if (it == values.end())
            return {};
        auto v = it->second;
        values.erase (it);
        return v;
    }

    /** A number option within [low, high]; refused with a message naming the option and range. */
    std::optional<double> number (char const* name, double low, double high)
    {
        auto const v = value (name);
        if (! v)
            return std::nullopt;
        auto const text = v->trim();
        auto const parsed = wholeNumber (text);
        if (! parsed)
            throw UsageError (juce::String (name).toStdString() + " needs a number from " + format (low) +
                              " to " + format (high) + ", not \"" + text.toStdString() + "\"");
        double const x = *parsed;
        if (! (x >= low && x <= high))
            throw UsageError (juce::String (name).toStdString() + " must be from " + format (low) + " to " +
                              format (high) + " (got " + text.toStdString() + ")");
        return x;
    }

    /** Refuses anything the command did not read; an unknown option with the option of this
        command it is nearest to ("--targte: did you mean --target?"). */
    void requireNoOthers() const
    {
        if (! flags.isEmpty())
        {
            auto const given = flags[0].upToFirstOccurrenceOf ("=", false, false);
            if (auto const meant = nearest (given, known);
                meant && given.startsWith ("--") == meant->startsWith ("--"))
                throw UsageError ((given + ": did you mean " + *meant + "?").toStdString());
            throw UsageError ("Unknown option: " + flags[0].toStdString());
        }
        if (! values.empty())
            throw UsageError ("Option not used by this command: " + values.begin()->first.toStdString());
    }

    juce::StringArray positional;

private:
    static bool looksNumeric (juce::String const& s)
    {
        return s.isNotEmpty() && s.containsOnly ("+-.0123456789eE") && s.containsAnyOf ("0123456789");
    }

    static std::string format (double x) { return juce::String (x).toStdString(); }

    juce::StringArray flags;
    std::map<juce::String, juce::StringArray> values;
    juce::StringArray known; // every option the command has asked for: the words it takes
};

} // namespace vantorell::cli
