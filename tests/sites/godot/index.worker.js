// A thread of the engine: instantiates the same code on the shared memory.
self.onmessage = (event) => {
  const instance = new WebAssembly.Instance(event.data.module, { env: { memory: event.data.memory } });
  instance.exports.bump();
  self.postMessage(Atomics.load(new Int32Array(event.data.memory.buffer), 0));
};
