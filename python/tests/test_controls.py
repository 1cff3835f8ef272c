"""Every keyword's range and default is the controls table's (the one the
plug-ins and the sondrell command show): a value at either end of the row's
range is taken, one just outside is refused with the row's range in the
message, and the signatures' defaults are the rows' defaults."""

import inspect
import math

import numpy as np
import pytest

import sondrell
from sondrell import _core, _settings

MONO = np.zeros(2000, np.float32)
TABLE = {row["symbol"]: row for row in _core.controls()}


def expected_range(symbol, unit):
    """The range a keyword should take, worked out here from the row alone."""
    row = TABLE[symbol]
    low, high = row["minimum"], row["maximum"]
    if unit == "cents":
        return 100.0 * low, 100.0 * high
    if unit == "ratio":
        return 2.0 ** (low / 12.0), 2.0 ** (high / 12.0)
    return low, high


KEYWORDS = [
    # (keyword, the row's symbol, the keyword's unit, whole numbers only)
    ("semitones", "pitch_semitones", "semitones", False),
    ("cents", "pitch_semitones", "cents", False),
    ("ratio", "pitch_semitones", "ratio", False),
    ("timbre_semitones", "formant_semitones", "semitones", False),
    ("timbre_ratio", "formant_semitones", "ratio", False),
    ("adv", "advanced_tune", "%", True),
]


@pytest.mark.parametrize("keyword, symbol, unit, whole", KEYWORDS, ids=[k[0] for k in KEYWORDS])
def test_a_keyword_takes_its_rows_range(keyword, symbol, unit, whole):
    low, high = expected_range(symbol, unit)
    for bound, outward in ((low, -math.inf), (high, math.inf)):
        value = int(bound) if whole else bound
        sondrell.process(MONO, 44100, **{keyword: value})
        beyond = value + (1 if outward > 0 else -1) if whole else math.nextafter(bound, outward)
        with pytest.raises(ValueError, match=rf"{keyword} .* is outside {low:g}\.\.{high:g}"):
            sondrell.process(MONO, 44100, **{keyword: beyond})


def test_the_amounts_reach_the_ends_of_the_pitch_row():
    low, high = expected_range("pitch_semitones", "ratio")
    assert _core.factor_of_amount(_core.MIN_AMOUNT) == pytest.approx(low, abs=1e-7)
    assert _core.factor_of_amount(_core.MAX_AMOUNT) == pytest.approx(high, abs=1e-7)
    assert _settings.amounts(semitones=TABLE["pitch_semitones"]["minimum"]).pitch == _core.MIN_AMOUNT
    assert _settings.amounts(semitones=TABLE["pitch_semitones"]["maximum"]).pitch == _core.MAX_AMOUNT


@pytest.mark.parametrize("call", [sondrell.process, sondrell.Stream.__init__, _settings.amounts],
                         ids=["process", "Stream", "amounts"])
def test_defaults_are_the_rows(call):
    parameters = inspect.signature(call).parameters
    assert parameters["adv"].default == TABLE["advanced_tune"]["default"]
    mode = TABLE["sound_mode"]
    assert parameters["quality"].default == mode["choices"][int(mode["default"])].lower()


def test_every_sound_mode_word_is_the_rows_choice():
    mode = TABLE["sound_mode"]
    for word in _settings.QUALITIES:
        quality = _settings.quality_value(word)
        assert mode["choices"][quality].lower() == word
    named = {_settings.quality_value(word) for word in _settings.QUALITIES}
    # Every choice is reachable: the clean mode keeping the formants as clean
    # with keep_formants.
    named.add(_settings.quality_value("clean", keep_formants=True))
    assert named == set(range(len(mode["choices"])))
    with pytest.raises(ValueError, match="quality must be 'faithful', 'clean' or 'live', not 'best'"):
        _settings.quality_value("best")
