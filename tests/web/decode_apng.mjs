// Decodes an APNG with the WebCodecs ImageDecoder: its frame count, repetition
// count, every frame's duration (microseconds) and straight 8-bit RGBA pixels
// (base64), the composited frames a player shows.
function base64(bytes) {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(text);
}

// The frame's pixels as R, G, B, A bytes: copied as the frame holds them when
// its channel order is known (no conversion that could premultiply on the
// way), otherwise converted by copyTo.
async function rgbaPixels(frame) {
  const width = frame.displayWidth, height = frame.displayHeight;
  const layout = [{ offset: 0, stride: width * 4 }];
  const pixels = new Uint8Array(width * height * 4);
  const order = { RGBA: [0, 1, 2, 3], RGBX: [0, 1, 2, -1], BGRA: [2, 1, 0, 3],
                  BGRX: [2, 1, 0, -1] }[frame.format];
  if (!order) {
    await frame.copyTo(pixels, { format: "RGBA", layout });
    return pixels;
  }
  const native = new Uint8Array(width * height * 4);
  await frame.copyTo(native, { layout });
  for (let i = 0; i < width * height; ++i) {
    for (let c = 0; c < 4; ++c) pixels[4 * i + c] = order[c] < 0 ? 255 : native[4 * i + order[c]];
  }
  return pixels;
}

export async function decodeApng(bytes) {
  const decoder = new ImageDecoder({ data: bytes, type: "image/png", premultiplyAlpha: "none",
                                     colorSpaceConversion: "none" });
  await decoder.tracks.ready;
  await decoder.completed;
  const track = decoder.tracks.selectedTrack;
  const found = { frameCount: track.frameCount, repetitionCount: String(track.repetitionCount),
                  durations: [], frames: [] };
  for (let i = 0; i < track.frameCount; ++i) {
    const { image } = await decoder.decode({ frameIndex: i, completeFramesOnly: true });
    found.durations.push(image.duration);
    found.width = image.displayWidth;
    found.height = image.displayHeight;
    found.frames.push(base64(await rgbaPixels(image)));
    image.close();
  }
  decoder.close();
  return found;
}

export function fromBase64(text) {
  return Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
}

export const toBase64 = base64;
