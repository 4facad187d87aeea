"""Animated PNG from Python: zip2apng's APNG writer and frames2apng's conversion.

encode() turns frames (numpy arrays or PIL images) into the bytes of an
animated PNG, write() puts them in a file, and convert() turns a ZIP archive
or a folder of JPEG and PNG frames into an animated PNG as frames2apng does.
The frames are encoded with the GIL released, read in place: another thread
must not change them while encode() runs.
"""

from __future__ import annotations

import os
from typing import Any, Optional, Sequence, Tuple, Union

import numpy as np

from . import _zip2apng

__all__ = ["encode", "write", "convert"]
__version__ = "0.1.0"

Duration = Union[int, Sequence[int]]
PathLike = Union[str, "os.PathLike[str]"]

# The layout of each (channels, bytes a sample).
_LAYOUTS = {
    (1, 1): _zip2apng.GRAY8,
    (1, 2): _zip2apng.GRAY16,
    (3, 1): _zip2apng.RGB8,
    (3, 2): _zip2apng.RGB16,
    (4, 1): _zip2apng.RGBA8,
    (4, 2): _zip2apng.RGBA16,
}


def _pixels_of(frame: Any, index: int) -> np.ndarray:
    """The frame as an array of rows: a numpy array as it is, a PIL image in
    the mode of its pixels (L, I;16, RGB or RGBA)."""
    if isinstance(frame, np.ndarray):
        return frame
    mode = getattr(frame, "mode", None)
    if mode is None or not hasattr(frame, "convert"):
        raise TypeError(
            f"frame {index}: a numpy array or a PIL image, not {type(frame).__name__}"
        )
    if mode not in ("L", "I;16", "RGB", "RGBA"):
        has_alpha = "A" in mode or "transparency" in getattr(frame, "info", {})
        frame = frame.convert("RGBA" if has_alpha else "RGB")
    return np.asarray(frame)


def _delays_ms(duration: Duration, count: int) -> Sequence[int]:
    if not isinstance(duration, (Sequence, np.ndarray)):
        return [duration] * count
    delays = list(duration)
    if len(delays) != count:
        raise ValueError(f"{len(delays)} durations for {count} frames")
    return delays


def _delay_of(ms: Any, index: int) -> Tuple[int, int]:
    if isinstance(ms, bool) or not isinstance(ms, (int, np.integer)):
        raise TypeError(f"frame {index}: a duration in whole milliseconds, not {ms!r}")
    if ms < 0:
        raise ValueError(f"frame {index}: a negative duration, {ms} ms")
    try:
        return _zip2apng.delay_from_ms(int(ms))
    except ValueError as error:
        raise ValueError(f"frame {index}: {error}") from None


def encode(
    frames: Sequence[Any],
    duration: Duration = 100,
    loop: int = 0,
    level: int = 2,
    depth: int = 8,
    threads: int = 0,
) -> bytes:
    """Encodes `frames` as an animated PNG and returns its bytes.

    frames: numpy arrays (H x W grey, H x W x 3 RGB or H x W x 4 RGBA with
        straight alpha; uint8 or uint16) or PIL images, in play order; the
        first frame's size is the canvas and the others must fit on it.
    duration: each frame's display time in milliseconds, one number for all
        or one a frame; written exactly (D/1000 s, or reduced when D > 65535).
    loop: plays of the animation; 0 repeats it without end.
    level: 0 writes zip2apng's stream (its colour type and depth from the
        first frame); 1 to 3 a colour type that holds every frame without loss
        at `depth`, the higher levels spending more time on smaller output.
    depth: 8 or 16 bits a sample at most (levels 1 to 3).
    threads: threads that compress frames; 0, one for each processor. The
        bytes are the same for every count.

    Raises TypeError for a frame that is no array or image, or of another
    dtype; ValueError for a wrong shape, a bad duration or option, or a frame
    the writer refuses, with the writer's message; MemoryError when memory
    runs out.
    """
    frames = list(frames)
    delays = _delays_ms(duration, len(frames))
    if not 0 <= loop < 2**32:
        raise ValueError(f"loop must be 0 to {2**32 - 1}, not {loop}")
    if threads < 0:
        raise ValueError(f"threads must be 0 or more, not {threads}")
    encoder = _zip2apng.Encoder(level, depth, loop, threads, len(frames))
    for index, frame in enumerate(frames):
        pixels = _pixels_of(frame, index)
        if pixels.dtype.kind != "u" or pixels.itemsize not in (1, 2):
            raise TypeError(f"frame {index}: dtype {pixels.dtype}, not uint8 or uint16")
        if pixels.ndim == 2:
            channels = 1
        elif pixels.ndim == 3 and pixels.shape[2] in (3, 4):
            channels = pixels.shape[2]
        else:
            raise ValueError(
                f"frame {index}: shape {pixels.shape}, not H x W, H x W x 3 or H x W x 4"
            )
        # Rows whose pixels lie one after the other, samples in the machine's order.
        pixels = np.ascontiguousarray(pixels, dtype=pixels.dtype.newbyteorder("="))
        height, width = pixels.shape[:2]
        delay_num, delay_den = _delay_of(delays[index], index)
        encoder.add(
            pixels.reshape(-1),
            _LAYOUTS[channels, pixels.itemsize],
            width,
            height,
            pixels.strides[0],
            delay_num,
            delay_den,
        )
    return encoder.finish()


def write(path: PathLike, frames: Sequence[Any], **options: Any) -> None:
    """Writes the animated PNG of `frames` to the file `path`, created or
    replaced; the options are encode()'s. An OSError when the file cannot be
    written, else encode()'s errors."""
    with open(path, "wb") as output:
        output.write(encode(frames, **options))


def convert(
    archive_or_folder: PathLike,
    output: Optional[PathLike] = None,
    delays: Union[None, PathLike, Sequence[Tuple[str, Optional[int]]]] = None,
    duration: int = 100,
    loop: int = 0,
    level: int = 2,
    depth: int = 8,
    threads: int = 0,
) -> str:
    """Converts a ZIP archive or a folder of .jpg, .jpeg and .png frames into an
    animated PNG, as frames2apng does for one input, and returns the output's
    path.

    output: the file to write (default: beside the input, its base name +
        .apng); it takes its name only once the whole stream is in it.
    delays: the frame list: a JSON file as frames2apng's --delays reads it, or
        (entry name, milliseconds or None) pairs; by default the input's own
        animation.json, else every frame in order.
    duration: milliseconds of frames the list gives no delay.
    loop, level, depth, threads: as for encode().

    Raises FileNotFoundError for an input that does not exist, OSError when the
    delays file cannot be read, ValueError with frames2apng's message for any
    other failure (an entry that does not decode, a bad list, an output that
    cannot be written).
    """
    source = os.fspath(archive_or_folder)
    os.stat(source)
    target = _zip2apng.default_output(source) if output is None else os.fspath(output)
    listed = None
    if isinstance(delays, (str, bytes, os.PathLike)):
        with open(delays, "rb") as list_file:
            text = list_file.read()
        try:
            listed = _zip2apng.parse_frame_list(text)
        except ValueError as error:
            raise ValueError(f"{os.fspath(delays)}: {error}") from None
    elif delays is not None:
        listed = [(str(name), None if ms is None else int(ms)) for name, ms in delays]
    if duration < 0 or loop < 0 or threads < 0:
        raise ValueError("duration, loop and threads must be 0 or more")
    _zip2apng.convert(source, target, listed, duration, loop, depth, level, threads)
    return target
