"""Sound files in and out through python3-soundfile (libsndfile)."""

import os
import secrets

import numpy as np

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


def quantise(samples, bits):
    """Samples (-1..1 scale) as int32 at libsndfile's int scale (full scale
    2^31) for an output of `bits` bits: the nearest step (ties to even), the
    steps beyond full scale clipped."""
    full_scale = float(1 << (bits - 1))
    steps = np.clip(np.rint(samples.astype(np.float64) * full_scale), -full_scale, full_scale - 1.0)
    return (steps.astype(np.int64) << (32 - bits)).astype(np.int32)


def read(path):
    """(samples as float32 (frames, channels), the file's soundfile.info)."""
    import soundfile

    info = soundfile.info(os.fspath(path))
    samples, _ = soundfile.read(os.fspath(path), dtype="float32", always_2d=True)
    return samples, info


def write_like(path, samples, info):
    """Writes samples (frames, channels) to path in the format, subtype, byte
    order and rate of info, through a temporary file beside it that is renamed
    over path only once complete."""
    import soundfile

    path = os.fspath(path)
    directory, name = os.path.split(os.path.abspath(path))
    temporary = os.path.join(directory, f".{name}.{os.getpid()}-{secrets.token_hex(4)}.partial")
    try:
        with soundfile.SoundFile(temporary, "w", samplerate=info.samplerate, channels=info.channels,
                                 subtype=info.subtype, endian=info.endian, format=info.format) as out:
            configured = _configure(out, soundfile)
            if info.subtype in _INTEGER_BITS:
                samples = quantise(samples, _INTEGER_BITS[info.subtype])
            elif not configured and "FLOAT" not in info.subtype and "DOUBLE" not in info.subtype:
                samples = np.clip(samples, -1.0, 1.0)  # clipping by hand
            out.write(samples)
        os.replace(temporary, path)
    except BaseException:
        if os.path.exists(temporary):
            os.remove(temporary)
        raise


def process_file(src, dst, **settings):
    """Processes the sound file src into dst, keeping its format, subtype,
    rate, channels and length; settings as for :func:`sondrell.process`.
    dst appears only complete (written beside it, then renamed)."""
    from . import process

    samples, info = read(src)
    write_like(dst, process(samples, info.samplerate, **settings), info)
    return dst
