// The page's worker: runs each conversion it is sent off the page's thread.
//   in:  {archive: {name, bytes}, options} or {files: [{name, bytes}], options}
//   out: {ready: true} once, when the module is instantiated; for each
//        conversion {progress: [done, total]} after each frame, then
//        {apng: Uint8Array} or {error: message}
import { convert, convertFiles, ready } from "./zip2apng.mjs";

self.onmessage = async ({ data }) => {
  const options = {
    ...data.options,
    onProgress: (done, total) => self.postMessage({ progress: [done, total] }),
  };
  try {
    const apng = data.archive ? await convert(data.archive.bytes, options)
                              : await convertFiles(data.files, options);
    self.postMessage({ apng }, [apng.buffer]);
  } catch (error) {
    self.postMessage({ error: error.message });
  }
};
// Instantiating the module takes a moment; the page hears when it is done.
ready().then(() => self.postMessage({ ready: true }),
             (error) => self.postMessage({ error: error.message }));
