# The extension under the zip2apng package (python/_zip2apng.cpp).
from typing import Any, List, Optional, Tuple

GRAY8: int
GRAY16: int
RGB8: int
RGB16: int
RGBA8: int
RGBA16: int

class Encoder:
    def __init__(self, level: int, depth: int, loops: int, threads: int, frames: int) -> None: ...
    def add(
        self,
        pixels: Any,  # an object with the buffer protocol
        layout: int,
        width: int,
        height: int,
        stride: int,
        delay_num: int,
        delay_den: int,
        x: int = 0,
        y: int = 0,
        dispose: int = 0,
        blend: int = 0,
    ) -> None: ...
    def finish(self) -> bytes: ...

def delay_from_ms(milliseconds: int) -> Tuple[int, int]: ...
def parse_frame_list(text: bytes) -> List[Tuple[str, Optional[int]]]: ...
def default_output(input: str) -> str: ...
def convert(
    input: str,
    output: str,
    frames: Optional[List[Tuple[str, Optional[int]]]],
    delay_ms: int,
    loops: int,
    depth: int,
    level: int,
    threads: int,
) -> None: ...
