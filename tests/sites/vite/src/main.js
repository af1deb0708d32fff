import addUrl from "./add.wasm?url";

const worker = new Worker(new URL("./worker.js", import.meta.url), { type: "module" });
worker.onmessage = (event) => {
  document.getElementById("worker").textContent = String(event.data);
};
worker.onerror = (event) => {
  document.getElementById("worker").textContent = "error: " + (event.message || "worker failed");
};
worker.postMessage([1, 2, 3, 4]);

WebAssembly.instantiateStreaming(fetch(addUrl))
  .then(({ instance }) => {
    document.getElementById("wasm").textContent = String(instance.exports.add(40, 2));
  })
  .catch((error) => {
    document.getElementById("wasm").textContent = "error: " + error;
  });
