"""Sound files in and out through python3-soundfile (libsndfile)."""

import math
import os
import re
import secrets

import numpy as np

from . import _core

# libsndfile commands for a file being written. Clipping: without it,
# encodings that libsndfile converts from floats itself (u-law, ADPCM,
# Vorbis, ...) wrap around beyond full scale. The PEAK chunk of float files
# holds the time of writing, so without turning it off the same samples would
# not give the same bytes twice.
_SFC_SET_CLIPPING = 0x10C0
_SFC_SET_ADD_PEAK_CHUNK = 0x1050

# Plain integer encodings, by their bits: quantised here, as the sondrell
# command quantises them (rounded to the nearest step, clipped at full scale),
# rather than by libsndfile's conversion, which rounds down.
_INTEGER_BITS = {"PCM_S8": 8, "PCM_U8": 8, "PCM_16": 16, "PCM_24": 24, "PCM_32": 32}


def _configure(handle, soundfile):
    """False when this soundfile offers no way to send the commands."""
    snd = getattr(soundfile, "_snd", None)
    ffi = getattr(soundfile, "_ffi", None)
    if snd is None or ffi is None or not hasattr(handle, "_file"):
        return False
    snd.sf_command(handle._file, _SFC_SET_ADD_PEAK_CHUNK, ffi.NULL, 0)
    snd.sf_command(handle._file, _SFC_SET_CLIPPING, ffi.NULL, 1)
    return True


def quantise(samples, bits, gain=1.0, dither=False):
    """(int32 at libsndfile's int scale (full scale 2^31) for an output of
    `bits` bits, samples clipped, peak) of samples (-1..1) times gain: the
    sondrell command's level stage (TPDF dither when asked, the nearest step,
    ties to even, the steps beyond full scale clipped)."""
    return _core.quantise(np.ascontiguousarray(samples, dtype=np.float32), float(gain), bool(dither), int(bits))


def read(path):
    """(samples as float32 (frames, channels), the file's soundfile.info)."""
    import soundfile

    info = soundfile.info(os.fspath(path))
    samples, _ = soundfile.read(os.fspath(path), dtype="float32", always_2d=True)
    return samples, info


def output_format(src_info, src, dst):
    """(format, subtype, note) of dst as soundfile names them, chosen by the
    sondrell command's rule (its own code, in the extension): the type from
    dst's extension (the input's format for the same extension), the
    input's encoding where that type holds it, else the type's usual one
    (note says so). Raises ValueError for a name of no known type."""
    import soundfile

    formats = {value: name for name, value in soundfile._formats.items()}
    subtypes = {value: name for name, value in soundfile._subtypes.items()}
    code = soundfile._formats[src_info.format] | soundfile._subtypes[src_info.subtype]
    chosen, note = _core.output_format(code, os.fspath(src), os.fspath(dst), src_info.channels,
                                       src_info.samplerate)
    return formats[chosen & 0x0FFF0000], subtypes[chosen & 0x0000FFFF], note


_PARTIAL = re.compile(r"^\.(?P<name>.+)\.(?P<pid>[0-9]+)-[0-9a-f]{8}\.partial$")


def _running(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:  # someone else's process
        return True
    return True


def remove_stale_partials(path):
    """Removes the partial files of earlier writes of path that ended
    without cleaning up (their process killed): those named as write_like
    names them, whose process no longer runs."""
    directory, name = os.path.split(os.path.abspath(os.fspath(path)))
    try:
        entries = os.listdir(directory)
    except OSError:
        return
    for entry in entries:
        match = _PARTIAL.match(entry)
        if match and match.group("name") == name and not _running(int(match.group("pid"))):
            try:
                os.remove(os.path.join(directory, entry))
            except OSError:
                pass


def write_like(path, samples, info, format=None, subtype=None, gain=1.0, dither=False):
    """Writes samples (frames, channels) times gain to path at the rate of
    info, in format and subtype (default: info's, with its byte order),
    through a temporary file beside it that is renamed over path only once
    complete; the temporary goes on every way out, and stale ones of earlier
    killed writes of path go first. Integer encodings are quantised as the
    sondrell command quantises them (dither: TPDF dither). Returns (samples
    beyond full scale, peak, whether the encoding clips them)."""
    import soundfile

    path = os.fspath(path)
    directory, name = os.path.split(os.path.abspath(path))
    remove_stale_partials(path)
    same = format is None
    format = info.format if same else format
    subtype = info.subtype if same else subtype
    temporary = os.path.join(directory, f".{name}.{os.getpid()}-{secrets.token_hex(4)}.partial")
    try:
        with soundfile.SoundFile(temporary, "w", samplerate=info.samplerate, channels=info.channels,
                                 subtype=subtype, endian=info.endian if same else "FILE", format=format) as out:
            configured = _configure(out, soundfile)
            if subtype in _INTEGER_BITS:
                samples, clipped, peak = quantise(samples, _INTEGER_BITS[subtype], gain, dither)
            else:
                samples = (np.asarray(samples, np.float64) * gain).astype(np.float32)
                magnitude = np.abs(samples)
                clipped, peak = int(np.count_nonzero(magnitude > 1.0)), float(magnitude.max(initial=0.0))
                if not configured and "FLOAT" not in subtype and "DOUBLE" not in subtype:
                    samples = np.clip(samples, -1.0, 1.0)  # clipping by hand
            out.write(samples)
        os.replace(temporary, path)
    finally:
        if os.path.exists(temporary):
            os.remove(temporary)
    return clipped, peak, "FLOAT" not in subtype and "DOUBLE" not in subtype


def same_file(a, b):
    """True when both paths name one existing file (device and inode, after
    links), as the sondrell command checks."""
    try:
        first, second = os.stat(a), os.stat(b)
    except OSError:
        return False
    return (first.st_dev, first.st_ino) == (second.st_dev, second.st_ino)


def process_file(src, dst, **settings):
    """Processes the sound file src into dst and returns dst.

    The output's type follows dst's extension as with ``sondrell process``
    (the same code decides): the same extension keeps src's format and
    encoding, another one takes its type, with src's encoding where that
    type holds it and the type's usual one otherwise (an MP3 to .wav is
    16-bit PCM); a name of no known type raises ValueError. Rate, channels
    and length are src's (the length times ``time_ratio`` where given), and
    the output is aligned with it. settings: the keywords of
    :func:`sondrell.process` (``gain``, ``normalize``, ``time_ratio`` too).

    dst never replaces src (the same file by device and inode raises
    ValueError), and appears only complete: it is written beside dst and
    renamed into place; the temporary file goes on every way out, and one
    left by an earlier killed run is removed on the next.
    """
    from . import _gain_factor, _processed, _warn_clipping

    if same_file(src, dst):
        raise ValueError(f"the output {os.fspath(dst)} is the input {os.fspath(src)}; refusing to overwrite it")
    settings = dict(settings)
    gain, normalize = settings.pop("gain", 0.0), settings.pop("normalize", None)
    samples, info = read(src)
    format, subtype, _ = output_format(info, src, dst)
    if (format, subtype) == (info.format, info.subtype):
        format = subtype = None  # src's own, byte order included
    processed, _ = _processed(samples, info.samplerate, settings, channels_first=False, caller="process_file")
    factor = _gain_factor(processed, gain, normalize)
    # As the command: dither where the level changes.
    changed = gain != 0 or normalize not in (None, False)
    clipped, peak, clips = write_like(dst, processed, info, format, subtype, factor, dither=changed)
    _warn_clipping(clipped, peak, 20.0 * math.log10(factor), kept=not clips)
    return dst
