/*
 * Turns the program's arguments into a Command, or into one error message, and builds the help
 * text. ParseCommandLine walks the arguments once, looks each option up in a table of rules and
 * lets the rule's handler check the value and store it in the command's ProcessOptions. Only after
 * that walk does it read the verb and test the options against each other, so options may stand
 * before or after the verb and the file names. A step that refuses its input fills the error
 * string and returns false, and the first refusal ends the parse, leaving the command partly
 * filled. The help text takes most of its ranges from the same control descriptions and constants
 * that the parser checks against, so the two agree.
 */
#include "CommandLine.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <functional>

#include "controls/Controls.h"
#include "plugin/StreamEngine.h"

namespace sondrell::host {

namespace {

// A number as the help text shows it: "-12", "0.5", "1200".
std::string Number(double value) {
    // %g writes at most six significant digits and drops trailing zeros, so the text fits the
    // buffer with room to spare.
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string RangeText(ValueRange range) { return Number(range.minimum) + " .. " + Number(range.maximum); }

// Assembles the help text at run time, because the ranges, the mode words and the defaults come
// from the control descriptions. The option names and the layout are literals here and must be
// kept in step with the rule table in ParseCommandLine.
std::string UsageText() {
    const ControlInfo& adv = InfoOf(Control::AdvancedTune);
    const ValueRange advRange{static_cast<double>(adv.minimum), static_cast<double>(adv.maximum)};
    const ValueRange amounts{kMinAmount, kMaxAmount};
    std::string modes;
    for (uint32_t quality = 0; quality < kSoundModeCount; ++quality) {
        // A mode without a word cannot be named on the command line, so the help leaves it out, as
        // the --quality handler does.
        if (SoundModeWord(quality) == nullptr) continue;
        modes += (modes.empty() ? "" : "|") + std::string(SoundModeWord(quality));
    }
    // The default mode must have a word, since a std::string cannot be built from a null pointer.
    const std::string defaultMode = SoundModeWord(static_cast<uint32_t>(InfoOf(Control::SoundMode).defaultValue));
    return "usage:\n"
           "  sondrell process IN OUT [options]          one file; IN or OUT may be - (standard input/output)\n"
           "  sondrell process IN... -o DIR [-r] [-j N] [options]   many files (and folders, with -r) into DIR\n"
           "  sondrell preset save FILE.ini --section NAME [change options]\n"
           "  sondrell info | --version | --help\n"
           "pitch (give one; default unchanged):\n"
           "  -p, --semitones S   " + RangeText(SemitoneRange(Control::Pitch)) +
           ", fractions allowed (12 to an octave)\n"
           "      --cents C       " + RangeText(CentRange(Control::Pitch)) + "\n"
           "  -f, --ratio R       " + RangeText(FactorRange(Control::Pitch)) + " (frequency factor)\n"
           "      --pitch N       the module's amount, " + RangeText(amounts) + " (factors " +
           Number(static_cast<double>(FactorOfAmount(kMinAmount, 1))) + " .. " +
           Number(static_cast<double>(FactorOfAmount(kMaxAmount, 1))) + ")\n"
           "      --pitch-off     no pitch change\n"
           "formants (timbre; give one):\n"
           "      --timbre-semitones S (" + RangeText(SemitoneRange(Control::Formant)) + "), --timbre-ratio R (" +
           RangeText(FactorRange(Control::Formant)) + "), --timbre N (amount, " + RangeText(amounts) + "), --timbre-off\n"
           "      --adv N         " + RangeText(advRange) + " " + adv.unit + " (default " +
           Number(static_cast<double>(adv.defaultValue)) + "): " + adv.description + "\n"
           "sound:\n"
           "      --quality " + modes + "   the module's sound mode (default " + defaultMode + ")\n"
           "      --clean         the clean mode (--quality clean)\n"
           "      --keep-formants  the clean mode, keeping the formants in place while the pitch moves\n"
           "      --live          the live mode (--quality live): about 20 ms of delay, formants kept\n"
           "length (the clean modes; default: unchanged, the pitch is kept either way):\n"
           "      --tempo R       " + RangeText(kTimeRatio) + ": the speed (2 is twice as fast, half as long)\n"
           "      --duration S    the output's length in seconds (" + Number(kTimeRatio.minimum) + " to " +
           Number(kTimeRatio.maximum) + " times the input's)\n"
           "presets:\n"
           "      --preset FILE.ini --section NAME, --preset-xml FILE.xml   (options above apply on top)\n"
           "level:\n"
           "      --gain DB       change the level by DB decibels, " + RangeText(kFileGainDb) + "\n"
           "      --normalize[=DB]  scale the whole output to a peak of DB dBFS, " + RangeText(kNormalizePeakDb) +
           " (default " + Number(kDefaultNormalizePeakDb) + ")\n"
           "  -D, --no-dither     no TPDF dither on integer outputs when the level changes\n"
           "output format (default: from OUT's extension; the input's encoding where it fits):\n"
           "  -t TYPE             wav, flac, ogg, aiff, caf, w64, au, ... (needed for - without a name)\n"
           "  -b BITS             8, 16, 24, 32 (64 with -e float)\n"
           "  -e ENCODING         signed, unsigned, float\n"
           "many files:\n"
           "  -o, --output-dir DIR  write each output into DIR under its input's name\n"
           "  -r, --recursive     take the sound files inside folders given as inputs\n"
           "  -j, --jobs N        files processed at the same time (default: the number of cores)\n"
           "other:\n"
           "  -q, --quiet         errors only      -v, --verbose   more detail\n"
           "      --module PATH   the module to load (default: the one built beside this program)\n"
           "  -h, --help          this text        -V, --version   versions of the command and the module\n"
           "exit status: 0 all done, 1 a file failed, 2 bad command line, 3 the module cannot be loaded\n";
}

}  // namespace

// The text is built on the first call and kept in a static, so the returned pointer stays valid
// until the program ends and the caller must not free it.
const char* Usage() {
    static const std::string text = UsageText();
    return text.c_str();
}

// Returns an empty string when the request may go ahead, otherwise the message to show. Only
// qualities 1 (clean) and 2 (clean keeping the formants) can change the length. With --tempo 2 and
// quality 3 the message advises the clean options in place of --live; with quality 0 it says that
// the sound mode is faithful.
std::string TimeChangeRefusal(const TimeRequest& time, int quality) {
    if (!time.Given() || quality == 1 || quality == 2) return {};
    return time.givenAs + " changes the length in the clean modes only: give --clean or --keep-formants" +
           (quality == 3 ? " in place of --live" : " (the sound mode is faithful)");
}

namespace {

// Reads the whole text as a finite number within the allowed range, both ends included. On failure
// it writes the message and leaves *value as it was, so a default stored there survives.
bool ParseNumber(const std::string& option, const std::string& text, ValueRange allowed, double* value,
                 std::string* error) {
    const double low = allowed.minimum, high = allowed.maximum;
    // strtod reports a failure through errno but does not clear it on success, so a value left by
    // an earlier call would look like an error here.
    errno = 0;
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    // Comparing end with the end of the text refuses trailing characters such as the "x" in "3x".
    // The isfinite test is needed for "nan", which strtod accepts and which would pass both range
    // comparisons because they are false for it.
    if (text.empty() || end != text.c_str() + text.size() || errno != 0 || !std::isfinite(parsed) || parsed < low ||
        parsed > high) {
        char range[64];
        std::snprintf(range, sizeof range, "%g to %g", low, high);
        *error = option + " takes a number from " + range + ", not '" + text + "'";
        return false;
    }
    *value = parsed;
    return true;
}

// The whole-number counterpart of ParseNumber, with the same treatment of errno, trailing text and
// *value. "12.5" is refused because reading stops at the point.
bool ParseWhole(const std::string& option, const std::string& text, int low, int high, int* value,
                std::string* error) {
    errno = 0;
    char* end = nullptr;
    // Base 10 is fixed, so "010" is ten and "0x10" is refused at the x. The range is tested on the
    // long, before the cast to int could cut anything off.
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || end != text.c_str() + text.size() || errno != 0 || parsed < low || parsed > high) {
        *error = option + " takes a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                 ", not '" + text + "'";
        return false;
    }
    *value = static_cast<int>(parsed);
    return true;
}

// One change set once: a second spelling of the same change is a conflict.
bool SetChange(ChangeRequest* change, const std::string& option, const std::string& value, int amount,
               const char* what, std::string* error) {
    // Giving the same option twice is refused as well, unlike the plain settings further down,
    // where the last one wins.
    if (change->amount || change->off) {
        *error = option + " and " + change->givenAs + " both set the " + what + "; give one";
        return false;
    }
    change->amount = amount;
    // Keeps the spelling the user typed, such as "--cents 50", so that a later conflict can name
    // it: "--pitch-off and --cents 50 both set the pitch; give one".
    change->givenAs = value.empty() ? option : option + " " + value;
    return true;
}

// One row of the option table. The parse loop uses takesValue to decide whether the next argument
// belongs to the option; apply receives the option as typed and its value, empty for a flag, and
// must fill the error string before it returns false.
struct OptionRule {
    const char* longName;
    char shortName;  // 0: none
    bool takesValue;
    std::function<bool(const std::string& option, const std::string& value)> apply;
};

}  // namespace

// Returns true with the command's kind set, or false with *error filled. The lambdas below are
// small factories: each returns a handler for the rule table, bound to the field that it writes.
bool ParseCommandLine(int argc, const char* const* argv, Command* command, std::string* error) {
    ProcessOptions& options = command->process;
    std::vector<std::string> positional;
    bool help = false, version = false;
    // The module works in whole amounts, so every musical unit is first made a frequency factor
    // and then the nearest amount. SetChange does the conflict check, which is why mixed units
    // such as --cents and --ratio still collide.
    auto musical = [&](ChangeRequest* change, const char* what, double ratio, const std::string& option,
                       const std::string& value) { return SetChange(change, option, value, NearestAmount(ratio), what, error); };
    // Each unit's range is the control's (Control::Pitch, Control::Formant).
    auto semitones = [&](ChangeRequest* change, Control control, const char* what) {
        // The factory's own parameters are captured by value because they are gone once it
        // returns. The reference capture is for error and musical, which live in
        // ParseCommandLine's frame as long as the table does.
        return [&, change, control, what](const std::string& option, const std::string& value) {
            double s = 0;
            // The && stops at the first failure, so a number out of range does not reach SetChange
            // and its message is not overwritten.
            return ParseNumber(option, value, SemitoneRange(control), &s, error) &&
                   musical(change, what, FactorOfSemitones(s), option, value);
        };
    };
    // Like semitones, but the value already is the factor and needs no conversion.
    auto ratio = [&](ChangeRequest* change, Control control, const char* what) {
        return [&, change, control, what](const std::string& option, const std::string& value) {
            double r = 0;
            return ParseNumber(option, value, FactorRange(control), &r, error) &&
                   musical(change, what, r, option, value);
        };
    };
    // Takes the module's own amount, so nothing is rounded to a nearest step here.
    auto amount = [&](ChangeRequest* change, const char* what) {
        return [&, change, what](const std::string& option, const std::string& value) {
            int a = 0;
            return ParseWhole(option, value, kMinAmount, kMaxAmount, &a, error) &&
                   SetChange(change, option, value, a, what, error);
        };
    };
    // Makes the same conflict check as SetChange but marks the change as switched off instead of
    // storing an amount. It sets givenAs too, so a later --pitch can name --pitch-off in its
    // message.
    auto off = [&](ChangeRequest* change, const char* what) {
        return [&, change, what](const std::string& option, const std::string&) {
            if (change->amount || change->off) {
                *error = option + " and " + change->givenAs + " both set the " + what + "; give one";
                return false;
            }
            change->off = true;
            change->givenAs = option;
            return true;
        };
    };
    // The sound mode, from any of its options: --keep-formants joins the
    // clean mode; any other pair that asks for two modes is refused.
    std::string modeGivenAs;
    auto mode = [&](const std::string& givenAs, int quality) {
        // Asking for the same mode twice is accepted, for example --clean with --quality and the
        // word for mode 1.
        if (options.quality && *options.quality != quality) {
            // Sorting the pair makes the test independent of the order given. Modes 1 and 2 in
            // either order pass and end as 2; --clean with --live gives low 1 and high 3 and is
            // refused, as is an explicit mode 0 with any other.
            const int low = std::min(*options.quality, quality), high = std::max(*options.quality, quality);
            if (low != 1 || high != 2) {
                *error = givenAs + " and " + modeGivenAs + " ask for different sound modes; give one";
                return false;
            }
            quality = 2;
        }
        options.quality = quality;
        // The first option is kept for messages even when --keep-formants has joined it: --clean
        // --keep-formants --live reports --live against --clean.
        if (modeGivenAs.empty()) modeGivenAs = givenAs;
        return true;
    };
    // The length, from one of its options.
    auto length = [&](std::optional<double>* target, ValueRange allowed) {
        return [&, target, allowed](const std::string& option, const std::string& value) {
            double number = 0;
            if (!ParseNumber(option, value, allowed, &number, error)) return false;
            if (options.time.Given()) {
                *error = option + " and " + options.time.givenAs + " both set the length; give one";
                return false;
            }
            *target = number;
            options.time.givenAs = option + " " + value;
            return true;
        };
    };
    // For options whose text is stored without a check; an empty value is accepted and a repeated
    // option replaces the earlier one.
    auto text = [](std::string* target) {
        return [target](const std::string&, const std::string& value) {
            *target = value;
            return true;
        };
    };
    // The handlers refer to locals of this function, so the table must not outlive the call. Long
    // and short names must each be unique: the lookup does not stop at a match, so the last of two
    // equal names would win.
    const OptionRule rules[] = {
        {"semitones", 'p', true, semitones(&options.pitch, Control::Pitch, "pitch")},
        {"cents", 0, true,
         [&](const std::string& option, const std::string& value) {
             double c = 0;
             // Cents share the pitch field with the other units and differ only in their range and
             // conversion.
             return ParseNumber(option, value, CentRange(Control::Pitch), &c, error) &&
                    musical(&options.pitch, "pitch", FactorOfCents(c), option, value);
         }},
        {"ratio", 'f', true, ratio(&options.pitch, Control::Pitch, "pitch")},
        {"pitch", 0, true, amount(&options.pitch, "pitch")},
        {"pitch-off", 0, false, off(&options.pitch, "pitch")},
        {"timbre-semitones", 0, true, semitones(&options.timbre, Control::Formant, "formant change")},
        {"timbre-ratio", 0, true, ratio(&options.timbre, Control::Formant, "formant change")},
        {"timbre", 0, true, amount(&options.timbre, "formant change")},
        {"timbre-off", 0, false, off(&options.timbre, "formant change")},
        {"adv", 0, true,
         [&](const std::string& option, const std::string& value) {
             const ControlInfo& adv = InfoOf(Control::AdvancedTune);
             int a = 0;
             // The limits are the control's own, the same ones the help text prints.
             if (!ParseWhole(option, value, static_cast<int>(adv.minimum), static_cast<int>(adv.maximum), &a, error))
                 return false;
             options.adv = a;
             return true;
         }},
        {"clean", 0, false, [&](const std::string& option, const std::string&) { return mode(option, 1); }},
        {"keep-formants", 0, false, [&](const std::string& option, const std::string&) { return mode(option, 2); }},
        {"live", 0, false, [&](const std::string& option, const std::string&) { return mode(option, 3); }},
        {"quality", 0, true,
         [&](const std::string& option, const std::string& value) {
             // Collects the valid words while searching, so that a failed search already holds the
             // list for its message.
             std::string words;
             for (uint32_t quality = 0; quality < kSoundModeCount; ++quality) {
                 const char* word = SoundModeWord(quality);
                 if (word == nullptr) continue;
                 // Both the option and its word are passed on, so a conflict message reads
                 // "--quality clean" and not just "--quality".
                 if (value == word) return mode(option + " " + value, static_cast<int>(quality));
                 words += (words.empty() ? "" : ", ") + std::string(word);
             }
             // Turns the last comma into "or", making "a, b, c" into "a, b or c". A single word
             // has no comma and stays as it is.
             const auto last = words.rfind(", ");
             if (last != std::string::npos) words.replace(last, 2, " or ");
             *error = option + " takes " + words + ", not '" + value + "'";
             return false;
         }},
        {"tempo", 0, true, length(&options.time.tempo, kTimeRatio)},
        {"duration", 0, true, length(&options.time.durationSeconds, ValueRange{0.0, 1.0e7})},
        {"preset", 0, true, text(&options.presetFile)},
        {"section", 0, true,
         [&](const std::string& option, const std::string& value) {
             // Trimmed as the module's profile reader trims section names.
             const auto first = value.find_first_not_of(" \t");
             // A value of blanks only gives an empty name, refused just below. Otherwise the text
             // between the outer blanks is kept: for "  My voice " first is 2 and the last letter
             // is at 9, so 9 - 2 + 1 = 8 characters are taken.
             options.presetSection = first == std::string::npos
                                         ? std::string()
                                         : value.substr(first, value.find_last_not_of(" \t") - first + 1);
             if (options.presetSection.empty()) {
                 *error = option + " needs a name, not '" + value + "'";
                 return false;
             }
             return true;
         }},
        {"preset-xml", 0, true, text(&options.presetXml)},
        {"gain", 0, true,
         [&](const std::string& option, const std::string& value) {
             // Writes straight into the level settings, so the last --gain counts.
             return ParseNumber(option, value, kFileGainDb, &options.level.gainDb, error);
         }},
        {"no-dither", 'D', false,
         [&](const std::string&, const std::string&) {
             options.level.dither = false;
             return true;
         }},
        {"type", 't', true, text(&options.format.type)},
        {"bits", 'b', true,
         [&](const std::string& option, const std::string& value) {
             if (!ParseWhole(option, value, 8, 64, &options.format.bits, error)) return false;
             // Of the multiples of 8 from 8 to 64 this leaves 8, 16, 24, 32 and 64. Whether 64
             // fits the encoding is tested after the loop, because -e may come later on the line.
             if (options.format.bits % 8 != 0 || options.format.bits == 40 || options.format.bits == 48 ||
                 options.format.bits == 56) {
                 *error = option + " takes 8, 16, 24, 32 or 64, not '" + value + "'";
                 return false;
             }
             return true;
         }},
        {"encoding", 'e', true,
         [&](const std::string& option, const std::string& value) {
             // Both spellings are stored as one short word, which the checks of bits against
             // encoding at the end compare with.
             if (value == "float" || value == "floating-point") {
                 options.format.encoding = "float";
             } else if (value == "signed" || value == "signed-integer") {
                 options.format.encoding = "signed";
             } else if (value == "unsigned" || value == "unsigned-integer") {
                 options.format.encoding = "unsigned";
             } else {
                 *error = option + " takes signed, unsigned or float, not '" + value + "'";
                 return false;
             }
             return true;
         }},
        {"output-dir", 'o', true, text(&options.outputDirectory)},
        {"recursive", 'r', false,
         [&](const std::string&, const std::string&) {
             options.recursive = true;
             return true;
         }},
        {"jobs", 'j', true,
         [&](const std::string& option, const std::string& value) {
             int jobs = 0;
             // The lower limit of 1 keeps zero and negative counts out of the cast to unsigned.
             if (!ParseWhole(option, value, 1, 256, &jobs, error)) return false;
             options.jobs = static_cast<unsigned>(jobs);
             return true;
         }},
        {"quiet", 'q', false,
         [&](const std::string&, const std::string&) {
             // Quiet stores 0 and verbose 2 in the same field, so the later of the two decides.
             options.verbosity = 0;
             return true;
         }},
        {"verbose", 'v', false,
         [&](const std::string&, const std::string&) {
             options.verbosity = 2;
             return true;
         }},
        {"module", 0, true, text(&command->modulePath)},
        {"help", 'h', false,
         [&](const std::string&, const std::string&) {
             // Only noted here and acted on after the loop, so a wrong option beside --help is
             // still reported as an error.
             help = true;
             return true;
         }},
        {"version", 'V', false,
         [&](const std::string&, const std::string&) {
             version = true;
             return true;
         }},
    };

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Besides "-", this takes empty and one-character arguments as positional.
        if (arg.size() < 2 || arg[0] != '-') {  // includes "-", standard input or output
            positional.push_back(arg);
            continue;
        }
        // Everything after "--" is positional, which lets a file name begin with a dash.
        if (arg == "--") {
            for (++i; i < argc; ++i) positional.push_back(argv[i]);
            break;
        }
        const OptionRule* rule = nullptr;
        std::string option, value;
        bool hasValue = false;
        // rfind with start 0 can match only at the beginning, so this is a test for the prefix.
        if (arg.rfind("--", 0) == 0) {
            const auto equals = arg.find('=');
            // For "--gain=-3" the equals sign is at 6, so the name is the 4 characters "gain" and
            // the value is "-3". Messages then show the option without its value.
            std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            option = "--" + name;
            if (equals != std::string::npos) {
                value = arg.substr(equals + 1);
                hasValue = true;
            }
            // Handled outside the table because its value is optional, which takesValue cannot
            // express. A level must be joined with "="; in "--normalize out.wav" the file name
            // stays a positional argument.
            if (name == "normalize" || name == "norm") {
                double level = kDefaultNormalizePeakDb;
                if (hasValue && !ParseNumber(option, value, kNormalizePeakDb, &level, error)) return false;
                options.level.normalizeDb = level;
                continue;
            }
            // Names must match in full; shortened long options are not recognised.
            for (const OptionRule& candidate : rules)
                if (name == candidate.longName) rule = &candidate;
        } else {
            // A short option may carry its value directly: "-p-3" gives the option "-p" and the
            // value "-3".
            option = arg.substr(0, 2);
            for (const OptionRule& candidate : rules)
                if (candidate.shortName != 0 && arg[1] == candidate.shortName) rule = &candidate;
            if (rule != nullptr && arg.size() > 2) {
                // Clearing the rule sends the argument to the unknown-option message below, so
                // "-rq" is refused as a whole.
                if (!rule->takesValue) rule = nullptr;  // no bundling of flags
                value = arg.substr(2);
                hasValue = true;
            }
        }
        if (rule == nullptr) {
            *error = "unknown option " + arg;
            return false;
        }
        // The next argument is taken whatever it looks like, so that "-p -3" works with a negative
        // number. The increment keeps the loop from reading it a second time as an option.
        if (rule->takesValue && !hasValue) {
            if (i + 1 >= argc) {
                *error = option + " needs a value";
                return false;
            }
            value = argv[++i];
        } else if (!rule->takesValue && hasValue) {
            *error = option + " takes no value";
            return false;
        }
        // The handler has already written the message.
        if (!rule->apply(option, value)) return false;
    }

    // Tested before the verb is required, so --help works on its own. It also wins when --version
    // is given as well.
    if (help) {
        command->kind = CommandKind::Help;
        return true;
    }
    if (version) {
        command->kind = CommandKind::Version;
        return true;
    }
    if (positional.empty()) {
        *error = "no command given";
        return false;
    }
    // Copied before the erase, which moves the remaining arguments down to index 0.
    const std::string verb = positional[0];
    positional.erase(positional.begin());
    // With extra arguments the test fails and control falls through to the message about an
    // unknown command or a wrong number of arguments.
    if (verb == "info" && positional.empty()) {
        command->kind = CommandKind::Info;
        return true;
    }
    if (verb == "preset" && positional.size() == 2 && positional[0] == "save") {
        command->kind = CommandKind::PresetSave;
        // Must come before presetFile is set below: the field that names the preset to read
        // elsewhere holds the file to write here, and afterwards the two could not be told apart.
        if (!options.presetFile.empty() || !options.presetXml.empty()) {
            *error = "preset save writes FILE.ini; --preset and --preset-xml do not apply";
            return false;
        }
        if (options.time.Given()) {
            *error = "preset save keeps the module's settings; " + options.time.givenAs + " is not one of them";
            return false;
        }
        options.presetFile = positional[1];
        if (options.presetSection.empty()) {
            *error = "preset save needs --section NAME";
            return false;
        }
        return true;
    }
    if (verb != "process") {
        *error = "unknown command or wrong number of arguments: " + verb;
        return false;
    }
    command->kind = CommandKind::Process;
    // The output directory decides how the positional arguments are read: with it all of them are
    // inputs, without it there must be exactly one input and one output.
    if (!options.outputDirectory.empty()) {
        if (positional.empty()) {
            *error = "process -o DIR needs at least one input";
            return false;
        }
        for (const std::string& input : positional) {
            // Outputs in a directory are named after their inputs, and standard input has no name.
            if (input == "-") {
                *error = "standard input (-) needs an output file or -, not -o DIR";
                return false;
            }
        }
        options.inputs = positional;
    } else {
        if (positional.size() != 2) {
            *error = positional.size() < 2 ? "process needs IN and OUT (or IN... -o DIR)"
                                           : "process takes IN OUT; for many files give -o DIR";
            return false;
        }
        options.inputs = {positional[0]};
        options.output = positional[1];
    }
    if (!options.presetFile.empty() && options.presetSection.empty()) {
        *error = "--preset needs --section NAME";
        return false;
    }
    // Also catches --section given with --preset-xml alone, since a section belongs to an INI
    // preset.
    if (options.presetFile.empty() && !options.presetSection.empty()) {
        *error = "--section names a section of a --preset FILE, and none was given";
        return false;
    }
    if (!options.presetFile.empty() && !options.presetXml.empty()) {
        *error = "--preset and --preset-xml cannot be combined";
        return false;
    }
    // A preset may set the mode: then the file's settings decide (RenderFile).
    if (options.presetFile.empty() && options.presetXml.empty()) {
        // With no mode option the quality counts as 0, the faithful mode, so "--tempo 2" alone is
        // refused here, before a file is opened.
        const std::string refusal = TimeChangeRefusal(options.time, options.quality.value_or(0));
        if (!refusal.empty()) {
            *error = refusal;
            return false;
        }
    }
    // Run after the loop, so -b and -e may come in either order. Without -e the encoding does not
    // equal "float" and -b 64 is refused too.
    if (options.format.bits == 64 && options.format.encoding != "float") {
        *error = "-b 64 needs -e float";
        return false;
    }
    // Zero bits passes, so -e float may stand without -b; -e float -b 16 is refused.
    if (options.format.encoding == "float" && options.format.bits != 0 && options.format.bits != 32 &&
        options.format.bits != 64) {
        *error = "-e float takes -b 32 or 64";
        return false;
    }
    return true;
}

}  // namespace sondrell::host
