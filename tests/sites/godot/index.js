// The engine's loader: checks the features a threaded build needs, loads
// the pack, starts the worker and shares the code's memory with it.
const Engine = (function () {
  function Engine(config) {
    this.config = config;
  }

  Engine.getMissingFeatures = function (options) {
    const missing = [];
    if (typeof WebAssembly !== 'object') missing.push('WebAssembly');
    if (options && options.threads) {
      if (!self.crossOriginIsolated) {
        missing.push('Cross-Origin Isolation - Check that the web server configuration sends the correct headers.');
      }
      if (typeof SharedArrayBuffer === 'undefined') {
        missing.push('SharedArrayBuffer - Check that the web server configuration sends the correct headers.');
      }
    }
    return missing;
  };

  Engine.prototype.startGame = function () {
    const exe = this.config.executable;
    const memory = new WebAssembly.Memory({ initial: 1, maximum: 1, shared: true });
    const pack = fetch(exe + '.pck').then((response) => {
      if (!response.ok) throw new Error('Unable to load ' + exe + '.pck: HTTP ' + response.status);
      return response.arrayBuffer();
    });
    const code = WebAssembly.compileStreaming(fetch(exe + '.wasm'));
    return Promise.all([pack, code]).then(([packBytes, module]) => new Promise((resolve, reject) => {
      const worker = new Worker(exe + '.worker.js');
      worker.onerror = (event) => reject(new Error('Worker failed: ' + event.message));
      worker.onmessage = (event) => {
        // The worker added to the shared memory; the main thread sees it.
        const shared = new Int32Array(memory.buffer);
        resolve({
          packBytes: packBytes.byteLength,
          workerSaw: event.data,
          mainSees: Atomics.load(shared, 0),
        });
      };
      const main = new WebAssembly.Instance(module, { env: { memory: memory } });
      main.exports.bump();
      worker.postMessage({ module: module, memory: memory });
    }));
  };

  return Engine;
}());
