"""Settings as callers give them (semitones, cents, ratios, amounts, the sound
mode) and the values the chains take (pitch and timbre -100..100, adv 0..100,
the preset key Quality 0..3)."""

import math
import numbers
from typing import NamedTuple, Optional

import numpy as np

from . import _core


def _row(symbol):
    """The row of the controls table (the core's, which every front end
    shows) with this symbol."""
    for row in _core.controls():
        if row["symbol"] == symbol:
            return row
    raise LookupError(symbol)


# The ranges and defaults, all from the controls table: the pitch and the
# formants in each unit, the module's amounts, adv and the sound modes.
_PITCH = _core.unit_ranges("pitch_semitones")
_TIMBRE = _core.unit_ranges("formant_semitones")
MIN_SEMITONES, MAX_SEMITONES = _PITCH["semitones"]
MIN_CENTS, MAX_CENTS = _PITCH["cents"]
MIN_RATIO, MAX_RATIO = _PITCH["ratio"]
MIN_TIMBRE_SEMITONES, MAX_TIMBRE_SEMITONES = _TIMBRE["semitones"]
MIN_TIMBRE_RATIO, MAX_TIMBRE_RATIO = _TIMBRE["ratio"]
MIN_AMOUNT, MAX_AMOUNT = _core.MIN_AMOUNT, _core.MAX_AMOUNT
_ADV = _row("advanced_tune")
MIN_ADV, MAX_ADV, DEFAULT_ADV = int(_ADV["minimum"]), int(_ADV["maximum"]), int(_ADV["default"])

# The length's change, output length / input length (the clean modes only).
MIN_TIME_RATIO = _core.MIN_TIME_RATIO
MAX_TIME_RATIO = _core.MAX_TIME_RATIO

# The sound modes by name; with keep_formants the clean mode becomes the
# third value of the Quality key.
_MODE = _row("sound_mode")
_QUALITY_OF = {_core.sound_mode_word(quality): quality for quality in range(len(_MODE["choices"]))
               if _core.sound_mode_word(quality) is not None}
QUALITIES = tuple(_QUALITY_OF)
DEFAULT_QUALITY = _core.sound_mode_word(int(_MODE["default"]))


def _words(words):
    quoted = [repr(word) for word in words]
    return ", ".join(quoted[:-1]) + " or " + quoted[-1] if len(quoted) > 1 else quoted[0]


class Amounts(NamedTuple):
    """The values the chains take: amounts -100..100, adv 0..100 and the
    preset key Quality (0 faithful, 1 clean, 2 clean keeping the formants,
    3 live)."""

    pitch: int = 0
    timbre: int = 0
    adv: int = DEFAULT_ADV
    quality: int = _core.QUALITY_FAITHFUL


def amount_of_ratio(ratio: float) -> int:
    """The amount whose factor is nearest to ratio on a musical scale (the
    ratio of the two nearest to 1), the lower amount where two are equally
    near; the rule of the sondrell command's --semitones and --ratio."""
    return _core.nearest_amount(ratio)


def quality_name(quality: int) -> str:
    """The name of the sound mode of a Quality value."""
    return _core.sound_mode_word(quality) or _core.sound_mode_word(_core.QUALITY_CLEAN)


def _integer(name, value, low, high):
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an integer amount {low}..{high}, not {type(value).__name__}")
    value = int(value)
    if not low <= value <= high:
        raise ValueError(f"{name} {value} is outside {low}..{high}")
    return value


def _real(name, value, low, high):
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    value = float(value)
    if not (math.isfinite(value) and low <= value <= high):
        raise ValueError(f"{name} {value:g} is outside {low:g}..{high:g}")
    return value


def _one_of(**given):
    named = [name for name, value in given.items() if value is not None]
    if len(named) > 1:
        raise ValueError("give at most one of " + ", ".join(given) + f" (got {', '.join(named)})")
    return named[0] if named else None


def quality_value(quality=DEFAULT_QUALITY, keep_formants=False) -> int:
    """The Quality key of a sound mode: 0 faithful, 1 clean, 2 clean keeping
    the formants, 3 live. keep_formants belongs to the clean mode: the
    faithful chain moves the formants with the pitch, and the live mode
    keeps them by itself, so both refuse it."""
    if not isinstance(quality, str) or quality not in QUALITIES:
        raise ValueError(f"quality must be {_words(QUALITIES)}, not {quality!r}")
    if not isinstance(keep_formants, (bool, np.bool_)):
        raise TypeError(f"keep_formants must be True or False, not {type(keep_formants).__name__}")
    value = _QUALITY_OF[quality]
    if value == _core.QUALITY_FAITHFUL:
        if keep_formants:
            raise ValueError("keep_formants=True needs quality='clean' (the faithful chain moves the formants "
                             "with the pitch)")
        return _core.QUALITY_FAITHFUL
    if value == _core.QUALITY_LIVE:
        if keep_formants:
            raise ValueError("keep_formants=True needs quality='clean' (the live mode keeps the formants by "
                             "itself; leave keep_formants out)")
        return _core.QUALITY_LIVE
    return _core.QUALITY_CLEAN_KEEPING_FORMANTS if keep_formants else _core.QUALITY_CLEAN


def _pitch_amount(semitones, cents, ratio, pitch):
    """The pitch amount of the one pitch setting given, or None."""
    which = _one_of(semitones=semitones, cents=cents, ratio=ratio, pitch=pitch)
    if which == "semitones":
        return amount_of_ratio(_core.ratio_of_semitones(_real("semitones", semitones, MIN_SEMITONES, MAX_SEMITONES)))
    if which == "cents":
        return amount_of_ratio(_core.ratio_of_cents(_real("cents", cents, MIN_CENTS, MAX_CENTS)))
    if which == "ratio":
        return amount_of_ratio(_real("ratio", ratio, MIN_RATIO, MAX_RATIO))
    if which == "pitch":
        return _integer("pitch", pitch, MIN_AMOUNT, MAX_AMOUNT)
    return None


def _timbre_amount(timbre, timbre_semitones, timbre_ratio):
    """The timbre amount of the one timbre setting given, or None."""
    which = _one_of(timbre=timbre, timbre_semitones=timbre_semitones, timbre_ratio=timbre_ratio)
    if which == "timbre":
        return _integer("timbre", timbre, MIN_AMOUNT, MAX_AMOUNT)
    if which == "timbre_semitones":
        return amount_of_ratio(_core.ratio_of_semitones(_real("timbre_semitones", timbre_semitones,
                                                              MIN_TIMBRE_SEMITONES, MAX_TIMBRE_SEMITONES)))
    if which == "timbre_ratio":
        return amount_of_ratio(_real("timbre_ratio", timbre_ratio, MIN_TIMBRE_RATIO, MAX_TIMBRE_RATIO))
    return None


def amounts(semitones: Optional[float] = None, ratio: Optional[float] = None, pitch: Optional[int] = None,
            timbre: Optional[int] = None, timbre_ratio: Optional[float] = None, adv: int = DEFAULT_ADV,
            quality: str = DEFAULT_QUALITY, keep_formants: bool = False, *, cents: Optional[float] = None,
            timbre_semitones: Optional[float] = None) -> Amounts:
    """Checks the settings and maps them to amounts; raises TypeError or
    ValueError with the setting's name."""
    pitch_amount = _pitch_amount(semitones, cents, ratio, pitch)
    timbre_amount = _timbre_amount(timbre, timbre_semitones, timbre_ratio)
    return Amounts(0 if pitch_amount is None else pitch_amount, 0 if timbre_amount is None else timbre_amount,
                   _integer("adv", adv, MIN_ADV, MAX_ADV), quality_value(quality, keep_formants))


def updated(current: Amounts, semitones=None, ratio=None, pitch=None, timbre=None, timbre_ratio=None, adv=None,
            quality=None, keep_formants=None, *, cents=None, timbre_semitones=None) -> Amounts:
    """current with the settings given (None: not given) in place of its own,
    checked as amounts() checks them: a pitch setting replaces the pitch, a
    timbre setting the timbre, and the sound mode is quality and
    keep_formants together, each kept where not given."""
    pitch_amount = _pitch_amount(semitones, cents, ratio, pitch)
    timbre_amount = _timbre_amount(timbre, timbre_semitones, timbre_ratio)
    if quality is None:
        quality = quality_name(current.quality)
    if keep_formants is None:
        keep_formants = current.quality == _core.QUALITY_CLEAN_KEEPING_FORMANTS and quality == "clean"
    return Amounts(current.pitch if pitch_amount is None else pitch_amount,
                   current.timbre if timbre_amount is None else timbre_amount,
                   current.adv if adv is None else _integer("adv", adv, MIN_ADV, MAX_ADV),
                   quality_value(quality, keep_formants))


def time_ratio(value, quality: int) -> float:
    """The length's change checked: output length / input length,
    0.25..4; any other than 1 needs a clean mode (the Quality value 1 or 2)."""
    value = _real("time_ratio", value, MIN_TIME_RATIO, MAX_TIME_RATIO)
    if value != 1.0 and quality not in (_core.QUALITY_CLEAN, _core.QUALITY_CLEAN_KEEPING_FORMANTS):
        raise ValueError(f"time_ratio={value:g} changes the length in the clean modes only: give quality='clean' "
                         f"(keep_formants=True keeps the formants too), not quality={quality_name(quality)!r}")
    return value


def sample_rate(value) -> int:
    """The sample rate checked: an integer the chains serve."""
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"sample_rate must be an integer number of samples per second, not {type(value).__name__}")
    return _integer("sample_rate", value, _core.MIN_SAMPLE_RATE, _core.MAX_SAMPLE_RATE)
