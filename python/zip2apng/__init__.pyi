# The zip2apng package's interface, for type checkers.
import os
from typing import Any, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str

# A frame: an H x W, H x W x 3 or H x W x 4 array of uint8 or uint16, or a PIL image.
Frame = Union[npt.NDArray[np.uint8], npt.NDArray[np.uint16], Any]
PathLike = Union[str, os.PathLike[str]]

def encode(
    frames: Sequence[Frame],
    duration: Union[int, Sequence[int]] = 100,
    loop: int = 0,
    level: int = 2,
    depth: int = 8,
    threads: int = 0,
) -> bytes: ...
def write(
    path: PathLike,
    frames: Sequence[Frame],
    *,
    duration: Union[int, Sequence[int]] = 100,
    loop: int = 0,
    level: int = 2,
    depth: int = 8,
    threads: int = 0,
) -> None: ...
def convert(
    archive_or_folder: PathLike,
    output: Optional[PathLike] = None,
    delays: Union[None, PathLike, Sequence[Tuple[str, Optional[int]]]] = None,
    duration: int = 100,
    loop: int = 0,
    level: int = 2,
    depth: int = 8,
    threads: int = 0,
) -> str: ...
