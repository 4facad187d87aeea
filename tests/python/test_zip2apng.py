"""The zip2apng package, installed: every frame and delay read back by Pillow,
convert() against the frames2apng program, the errors, and the README's
examples as they stand."""

import io
import json
import os
import re
import subprocess
import zipfile
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import zip2apng

SOURCE = Path(os.environ.get("ZIP2APNG_SOURCE_DIR", Path(__file__).resolve().parents[2]))
FRAMES2APNG = os.environ.get("FRAMES2APNG")


def random_frames(shape, count, dtype=np.uint8, seed=1):
    rng = np.random.default_rng(seed)
    high = np.iinfo(dtype).max + 1
    return [rng.integers(0, high, size=shape, dtype=dtype) for _ in range(count)]


def read_back(data):
    """Each frame as Pillow composes it (RGBA, or its 16-bit grey values), its
    duration in ms, and the loop count."""
    image = Image.open(io.BytesIO(data))
    assert image.format == "PNG"
    frames, durations = [], []
    for index in range(getattr(image, "n_frames", 1)):
        image.seek(index)
        deep = image.mode in ("I", "I;16")  # 16-bit grey
        frames.append(np.asarray(image if deep else image.convert("RGBA")))
        durations.append(image.info.get("duration"))
    return frames, durations, image.info.get("loop")


def as_rgba8(frame):
    """What Pillow shows of a frame given to encode(): RGBA, 8 bits."""
    if frame.dtype == np.uint16:
        frame = (frame >> 8).astype(np.uint8)
    if frame.ndim == 2:
        frame = np.stack([frame] * 3, axis=-1)
    if frame.shape[2] == 3:
        frame = np.concatenate([frame, np.full(frame.shape[:2] + (1,), 255, np.uint8)], axis=-1)
    return frame


# Shapes and dtypes, at level 0 (the first frame's colour type) and 2 (a
# lossless one at the depth), with one duration and with one a frame.
@pytest.mark.parametrize("level", [0, 2])
@pytest.mark.parametrize(
    "shape,dtype",
    [((9, 13), np.uint8), ((9, 13, 3), np.uint8), ((9, 13, 4), np.uint8),
     ((9, 13, 3), np.uint16), ((9, 13, 4), np.uint16)],
)
def test_round_trip(shape, dtype, level):
    frames = random_frames(shape, 5, dtype)
    if len(shape) == 3 and shape[2] == 4:
        # Straight alpha: a transparent pixel keeps no colour through Pillow's compositing.
        for frame in frames:
            frame[..., 3] = np.maximum(frame[..., 3], np.iinfo(dtype).max // 2)
    durations = [0, 40, 1000, 65535, 70000]
    data = zip2apng.encode(frames, duration=durations, loop=3, level=level, depth=16)
    shown, read_durations, loop = read_back(data)
    assert loop == 3
    assert read_durations == durations
    assert len(shown) == len(frames)
    for given, seen in zip(frames, shown):
        np.testing.assert_array_equal(seen, as_rgba8(given))


def test_sixteen_bit_grey_keeps_every_bit():
    frames = random_frames((7, 5), 3, np.uint16)
    shown, durations, _ = read_back(zip2apng.encode(frames, duration=25, depth=16))
    assert durations == [25, 25, 25]
    for given, seen in zip(frames, shown):
        np.testing.assert_array_equal(seen, given)
    # At a depth of 8 the stream holds the high bytes.
    shown, _, _ = read_back(zip2apng.encode(frames, depth=8))
    for given, seen in zip(frames, shown):
        np.testing.assert_array_equal(seen[..., 0], given >> 8)


def test_pil_images_strided_and_big_endian_arrays():
    # Four different pictures: the optimising levels merge a frame that
    # repeats the one before into it, as Pillow does.
    bases = random_frames((12, 16, 3), 4)
    palette = Image.fromarray(bases[3]).convert("P", palette=Image.ADAPTIVE, colors=16)
    images = [Image.fromarray(bases[0]), Image.fromarray(bases[1]).convert("RGBA"),
              Image.fromarray(bases[2][..., 0]), palette]
    shown, _, _ = read_back(zip2apng.encode(images))
    for image, seen in zip(images, shown):
        np.testing.assert_array_equal(seen, np.asarray(image.convert("RGBA")))

    # Frames converted inside encode(), each array its own and large enough
    # to go back to the system once dropped: they are read at the end, so
    # encode() keeps every one.
    large = [Image.fromarray(frame).convert("P", palette=Image.ADAPTIVE, colors=64)
             for frame in random_frames((300, 200, 3), 3)]
    shown, _, _ = read_back(zip2apng.encode(large))
    for image, seen in zip(large, shown):
        np.testing.assert_array_equal(seen, np.asarray(image.convert("RGBA")))

    wide = random_frames((12, 40, 4), 2)
    crops = [frame[:, 5:21, :] for frame in wide]  # rows at a stride of 40 pixels
    deep = random_frames((12, 16, 3), 2, np.uint16)
    swapped = [frame.astype(">u2") for frame in deep]
    assert zip2apng.encode(crops) == zip2apng.encode([np.ascontiguousarray(c) for c in crops])
    assert zip2apng.encode(swapped, depth=16) == zip2apng.encode(deep, depth=16)


def test_threads_keep_the_bytes_and_levels_the_pixels():
    frames = random_frames((30, 20, 4), 7)
    for level in (0, 2):
        single = zip2apng.encode(frames, threads=1, level=level)
        for threads in (0, 3, 16):
            assert zip2apng.encode(frames, threads=threads, level=level) == single
    for level in (1, 2, 3):
        shown, _, _ = read_back(zip2apng.encode(frames, level=level))
        for given, seen in zip(frames, shown):
            np.testing.assert_array_equal(seen, given)


def test_write(tmp_path):
    frames = random_frames((8, 8, 3), 2)
    path = tmp_path / "out.apng"
    zip2apng.write(path, frames, duration=[10, 20], loop=2)
    assert path.read_bytes() == zip2apng.encode(frames, duration=[10, 20], loop=2)
    with pytest.raises(IsADirectoryError):
        zip2apng.write(tmp_path, frames)
    with pytest.raises(OSError):
        zip2apng.write(tmp_path / "missing" / "out.apng", frames)


@pytest.mark.parametrize(
    "frames,options,error,message",
    [
        ([np.zeros((4, 4), np.float32)], {}, TypeError, "frame 0: dtype float32, not uint8 or uint16"),
        ([np.zeros((4, 4), np.int16)], {}, TypeError, "frame 0: dtype int16"),
        (["not a frame"], {}, TypeError, "frame 0: a numpy array or a PIL image, not str"),
        ([np.zeros((4, 4, 2), np.uint8)], {}, ValueError, r"frame 0: shape \(4, 4, 2\)"),
        ([np.zeros(4, np.uint8)], {}, ValueError, r"frame 0: shape \(4,\)"),
        ([np.zeros((0, 4), np.uint8)], {}, ValueError, "frame 0: empty size 4x0"),
        ([], {}, ValueError, "animation has no frames"),
        ([np.zeros((4, 4), np.uint8), np.zeros((5, 4), np.uint8)], {}, ValueError,
         r"apng: invalid format: frame 1 of 4x5 at \(0, 0\) does not lie within the 4x4 canvas"),
        ([np.zeros((4, 4), np.uint8)] * 2, {"duration": [1]}, ValueError, "1 durations for 2 frames"),
        ([np.zeros((4, 4), np.uint8)], {"duration": -1}, ValueError, "negative duration"),
        ([np.zeros((4, 4), np.uint8)], {"duration": 1.5}, TypeError, "whole milliseconds"),
        ([np.zeros((4, 4), np.uint8)], {"duration": 65537}, ValueError,
         "frame 0: a delay of 65537 ms cannot be written exactly"),
        ([np.zeros((4, 4), np.uint8)], {"level": 4}, ValueError, "bad options: level 4"),
        ([np.zeros((4, 4), np.uint8)], {"depth": 12}, ValueError, "bad options: level 2, depth 12"),
        ([np.zeros((4, 4), np.uint8)], {"loop": -1}, ValueError, "loop must be"),
    ],
)
def test_errors(frames, options, error, message):
    with pytest.raises(error, match=message):
        zip2apng.encode(frames, **options)


def make_archive(path, count=4, listing=None):
    """A ZIP of PNG frames made by Pillow, and the frames."""
    frames = random_frames((10, 14, 3), count, seed=7)
    with zipfile.ZipFile(path, "w") as archive:
        for index, frame in enumerate(frames):
            png = io.BytesIO()
            Image.fromarray(frame).save(png, format="PNG")
            archive.writestr(f"{index:06d}.png", png.getvalue())
        if listing is not None:
            archive.writestr("animation.json", json.dumps(listing))
    return frames


def test_convert(tmp_path):
    archive = tmp_path / "clip.zip"
    listing = {"frames": [{"file": f"{i:06d}.png", "delay": 30 * (i + 1)} for i in (3, 2, 1, 0)]}
    frames = make_archive(archive, listing=listing)
    # Beside the input by default, the input's own list.
    output = zip2apng.convert(archive, loop=2)
    assert output == str(tmp_path / "clip.apng")
    shown, durations, loop = read_back(Path(output).read_bytes())
    assert (durations, loop) == ([120, 90, 60, 30], 2)
    for index, seen in zip((3, 2, 1, 0), shown):
        np.testing.assert_array_equal(seen, as_rgba8(frames[index]))

    # A list given as pairs, and as a JSON file, over the input's own.
    pairs = [("000001.png", 5), ("000000.png", None)]
    from_pairs = tmp_path / "pairs.apng"
    zip2apng.convert(archive, from_pairs, delays=pairs, duration=70)
    shown, durations, _ = read_back(from_pairs.read_bytes())
    assert durations == [5, 70]
    np.testing.assert_array_equal(shown[0], as_rgba8(frames[1]))
    list_file = tmp_path / "list.json"
    list_file.write_text(json.dumps([{"file": "000001.png", "delay": 5}, {"file": "000000.png"}]))
    from_file = tmp_path / "file.apng"
    zip2apng.convert(archive, from_file, delays=list_file, duration=70)
    assert from_file.read_bytes() == from_pairs.read_bytes()


@pytest.mark.skipif(not FRAMES2APNG, reason="FRAMES2APNG names no frames2apng program")
@pytest.mark.parametrize("level,depth", [(0, 8), (2, 8), (3, 16)])
def test_convert_writes_the_bytes_of_frames2apng(tmp_path, level, depth):
    folder = tmp_path / "frames"
    folder.mkdir()
    for index, frame in enumerate(random_frames((6, 9, 4), 3, seed=3)):
        Image.fromarray(frame).save(folder / f"{index}.png")
    ours = zip2apng.convert(folder, tmp_path / "ours.apng", level=level, depth=depth, loop=5,
                            duration=250)
    subprocess.run([FRAMES2APNG, "-q", "-O", str(level), "--depth", str(depth), "--loop", "5",
                    "--delay", "250", "-o", str(tmp_path / "theirs.apng"), str(folder)], check=True)
    assert Path(ours).read_bytes() == (tmp_path / "theirs.apng").read_bytes()


def test_convert_errors(tmp_path):
    with pytest.raises(FileNotFoundError):
        zip2apng.convert(tmp_path / "missing.zip")
    archive = tmp_path / "clip.zip"
    make_archive(archive)
    with pytest.raises(ValueError, match="^nothing.png: no such entry$"):
        zip2apng.convert(archive, delays=[("nothing.png", 1)])
    bad_list = tmp_path / "bad.json"
    bad_list.write_text('[{"file": "000000.png", "delay": -4}]')
    with pytest.raises(ValueError, match="bad.json: frame 1: the delay is not a non-negative integer"):
        zip2apng.convert(archive, delays=bad_list)
    with pytest.raises(FileNotFoundError):
        zip2apng.convert(archive, delays=tmp_path / "no-list.json")
    with pytest.raises(ValueError, match="^create .*No such file or directory|^create .*no such file"):
        zip2apng.convert(archive, tmp_path / "missing" / "out.apng")
    broken = tmp_path / "broken.zip"
    with zipfile.ZipFile(broken, "w") as zipped:
        zipped.writestr("0.png", b"not a png")
    with pytest.raises(ValueError, match="^0.png: "):
        zip2apng.convert(broken)


def test_readme_examples(tmp_path, monkeypatch):
    readme = (SOURCE / "README.md").read_text()
    examples = re.findall(r"^```python\n(.*?)^```$", readme, re.S | re.M)
    assert len(examples) >= 2, "the README has no Python examples"
    monkeypatch.chdir(tmp_path)
    make_archive(tmp_path / "frames.zip")
    for example in examples:
        exec(compile(example, "README.md", "exec"), {})
