// zip2apng in the browser: ZIP archives of JPEG and PNG frames, loose frame
// files, and RGBA frames into animated PNGs, by the converter compiled to
// WebAssembly (zip2apng_wasm.mjs and .wasm beside this file). Nothing leaves
// the page. Each call runs to its end on the calling thread: a page that must
// stay responsive calls it from a Web Worker (worker.mjs does).
//
//   import { convert, convertFiles, encode, ready } from "./zip2apng.mjs";
//   const apng = await convert(zipBytes, { delay: 80, level: 1 });
//
// Options, as frames2apng's: delays (the frame list: an array of
// {file, delay} objects, an object holding one under "frames", or its JSON
// text; default the input's own animation.json, else every .jpg, .jpeg and .png
// entry in order), delay (ms for frames the list gives none; 100), loop (plays,
// 0 forever; 0), level (0 to 3; 2), depth (8 or 16; 8), and onProgress(done,
// total), called after each frame. Failures reject with an Error whose message
// is the converter's.
import createZip2ApngModule from "./zip2apng_wasm.mjs";

let instance = null;

// The module, instantiated on first use. After a failure that ends the
// instance (out of memory, say), the next call starts a fresh one.
function loadModule() {
  instance ??= createZip2ApngModule();
  return instance;
}

// Resolves once the module is instantiated, for a caller that would rather
// not wait for it on its first conversion.
export async function ready() {
  await loadModule();
}

async function withModule(work) {
  const module = await loadModule();
  try {
    return work(module);
  } catch (error) {
    if (error instanceof WebAssembly.RuntimeError || !(error instanceof Error)) {
      instance = null;
      throw new Error(`zip2apng module failed: ${error.message ?? error}`);
    }
    throw error;
  }
}

function integerIn(name, value, low, high) {
  if (!Number.isInteger(value) || value < low || value > high) {
    throw new Error(`${name}: not an integer from ${low} to ${high}: ${value}`);
  }
  return value;
}

function settingsOf(options) {
  const { delays, delay = 100, loop = 0, level = 2, depth = 8, onProgress } = options ?? {};
  if (depth !== 8 && depth !== 16) throw new Error(`depth: not 8 or 16: ${depth}`);
  if (onProgress !== undefined && typeof onProgress !== "function") {
    throw new Error("onProgress: not a function");
  }
  return {
    list: delays === undefined ? "" : typeof delays === "string" ? delays : JSON.stringify(delays),
    delay: integerIn("delay", delay, 0, 0xffffffff),
    loop: integerIn("loop", loop, 0, 0xffffffff),
    level: integerIn("level", level, 0, 3),
    depth,
    onProgress,
  };
}

function bytesOf(name, value) {
  if (value instanceof Uint8Array || value instanceof Uint8ClampedArray) {
    return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  }
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  throw new Error(`${name}: not a Uint8Array or ArrayBuffer`);
}

// A NUL-terminated copy of `text` in the module's memory, freed by the caller.
function cString(module, text) {
  const bytes = new TextEncoder().encode(text);
  const pointer = module._malloc(bytes.length + 1) >>> 0;
  module.HEAPU8.set(bytes, pointer);
  module.HEAPU8[pointer + bytes.length] = 0;
  return pointer;
}

function throwIfError(module, textPointer) {
  const text = module.UTF8ToString(textPointer >>> 0);
  if (text !== "") throw new Error(text);
}

let conversions = 0;

// Converts the input that `place(module, folder)` writes under `folder` in the
// module's file system, and removes what it wrote.
function convertIn(module, options, place) {
  const settings = settingsOf(options);
  const { FS } = module;
  const folder = `/conversion-${++conversions}`;
  FS.mkdir(folder);
  const output = `${folder}/output.apng`;
  const strings = [];
  try {
    const input = place(FS, folder);
    strings.push(cString(module, input), cString(module, output), cString(module, settings.list));
    module.onConvertProgress = settings.onProgress;
    throwIfError(module, module._zip2apng_convert(...strings, settings.delay, settings.loop,
                                                  settings.depth, settings.level));
    // The conversion gives its output the permissions of a new file under the
    // umask, and emscripten's umask leaves none.
    FS.chmod(output, 0o600);
    return FS.readFile(output);
  } finally {
    module.onConvertProgress = undefined;
    strings.forEach((pointer) => module._free(pointer));
    removeTree(FS, folder);
  }
}

function removeTree(FS, path) {
  if (!FS.analyzePath(path).exists) return;
  if (FS.isDir(FS.stat(path).mode)) {
    for (const name of FS.readdir(path)) {
      if (name !== "." && name !== "..") removeTree(FS, `${path}/${name}`);
    }
    FS.rmdir(path);
  } else {
    FS.unlink(path);
  }
}

// A ZIP archive's bytes (stored or deflated entries, with or without an
// animation.json entry) to APNG bytes.
export function convert(bytes, options = {}) {
  return withModule((module) =>
    convertIn(module, options, (FS, folder) => {
      const input = `${folder}/input.zip`;
      FS.writeFile(input, bytesOf("bytes", bytes));
      return input;
    }));
}

// Frame files, each {name, bytes}, to APNG bytes, as a folder of them converts:
// a list file among them is given as options.delays or named animation.json.
export function convertFiles(files, options = {}) {
  return withModule((module) =>
    convertIn(module, options, (FS, folder) => {
      const input = `${folder}/frames`;
      FS.mkdir(input);
      for (const { name, bytes } of files) {
        if (typeof name !== "string" || name === "" || name.includes("/") || name === "." ||
            name === "..") {
          throw new Error(`not a plain file name: ${name}`);
        }
        FS.writeFile(`${input}/${name}`, bytesOf(name, bytes));
      }
      return input;
    }));
}

// RGBA frames (Uint8Array, Uint8ClampedArray or ImageData, straight alpha, each
// width x height) shown for delays[i] ms each, to APNG bytes. Options: loop,
// level, depth, as above.
export function encode(frames, width, height, delays, options = {}) {
  return withModule((module) => {
    const settings = settingsOf(options);
    integerIn("width", width, 1, 0x7fffffff);
    integerIn("height", height, 1, 0x7fffffff);
    if (!Array.isArray(frames) || frames.length === 0) throw new Error("no frames");
    if (!Array.isArray(delays) || delays.length !== frames.length) {
      throw new Error(`delays: ${frames.length} frames want as many delays`);
    }
    const frameBytes = width * height * 4;
    const pixelsOf = (index) => {
      const frame = frames[index];
      const pixels = bytesOf(`frame ${index}`, frame?.data ?? frame);
      if (frame?.data && (frame.width !== width || frame.height !== height)) {
        throw new Error(`frame ${index}: ${frame.width}x${frame.height}, not ${width}x${height}`);
      }
      if (pixels.length !== frameBytes) {
        throw new Error(`frame ${index}: ${pixels.length} bytes, not the ${frameBytes} of ` +
                        `${width}x${height} RGBA`);
      }
      return pixels;
    };
    delays.forEach((delay, index) => integerIn(`delays[${index}]`, delay, 0, 0xffffffff));

    const encoder = module._zip2apng_encoder_new();
    const pixels = module._malloc(frameBytes) >>> 0;
    try {
      if (pixels === 0) throw new Error(`out of memory for a frame of ${frameBytes} bytes`);
      for (let i = 0; i < frames.length; ++i) {
        module.HEAPU8.set(pixelsOf(i), pixels);
        throwIfError(module, module._zip2apng_encoder_survey(encoder, pixels, width, height,
                                                             settings.depth, settings.level));
      }
      throwIfError(module, module._zip2apng_encoder_start(encoder, settings.loop, settings.depth,
                                                          settings.level));
      for (let i = 0; i < frames.length; ++i) {
        module.HEAPU8.set(pixelsOf(i), pixels);
        throwIfError(module, module._zip2apng_encoder_add(encoder, pixels, width, height,
                                                          delays[i]));
      }
      throwIfError(module, module._zip2apng_encoder_finish(encoder));
      const start = module._zip2apng_encoder_output(encoder) >>> 0;
      const size = module._zip2apng_encoder_output_size(encoder) >>> 0;
      return module.HEAPU8.slice(start, start + size);
    } finally {
      module._free(pixels);
      module._zip2apng_encoder_free(encoder);
    }
  });
}
