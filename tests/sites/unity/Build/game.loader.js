// The loading steps of a compressed WebGL build, as its loader takes them:
// the framework as a script, the data and the code by fetch, the code
// instantiated with the framework's imports. The files are compressed and
// must reach the page decoded by the browser (Content-Encoding).
function createUnityInstance(canvas, config, onProgress) {
  var Module = { canvas: canvas, reported: [] };

  function compressionHint(url) {
    var coding = /\.br$/.test(url) ? "br" : /\.gz$/.test(url) ? "gzip" : null;
    return coding ? " This can happen if build compression was enabled but web server hosting the content was " +
      "misconfigured to not serve the file with HTTP Response Header \"Content-Encoding: " + coding + "\" present." : "";
  }

  function loadFramework() {
    return new Promise(function (resolve, reject) {
      var parseError = null;
      function onError(event) {
        if (event.filename && event.filename.indexOf(config.frameworkUrl) >= 0) parseError = event.message;
      }
      window.addEventListener("error", onError);
      var script = document.createElement("script");
      script.src = config.frameworkUrl;
      script.onload = function () {
        window.removeEventListener("error", onError);
        if (parseError || typeof unityFramework !== "function") {
          reject("Unable to parse " + config.frameworkUrl + "!" + compressionHint(config.frameworkUrl) +
                 (parseError ? " (" + parseError + ")" : ""));
          return;
        }
        resolve(unityFramework);
      };
      script.onerror = function () {
        window.removeEventListener("error", onError);
        reject("Unable to load " + config.frameworkUrl + "!");
      };
      document.body.appendChild(script);
    });
  }

  function fetchData() {
    return fetch(config.dataUrl).then(function (response) {
      if (!response.ok) throw "Unable to load " + config.dataUrl + ": HTTP " + response.status;
      return response.arrayBuffer();
    }).then(function (buffer) {
      var head = new TextDecoder().decode(new Uint8Array(buffer, 0, Math.min(16, buffer.byteLength)));
      if (head !== "UnityWebData1.0\0") throw "Unable to parse " + config.dataUrl + "!" + compressionHint(config.dataUrl);
      return buffer;
    });
  }

  function instantiateCode(imports) {
    // Streaming compilation needs the code answered as application/wasm.
    return WebAssembly.instantiateStreaming(fetch(config.codeUrl), imports).catch(function (error) {
      throw "Unable to instantiate " + config.codeUrl + "!" + compressionHint(config.codeUrl) + " (" + error + ")";
    });
  }

  onProgress(0);
  return Promise.all([loadFramework(), fetchData()]).then(function (loaded) {
    var framework = loaded[0];
    Module.data = loaded[1];
    onProgress(0.5);
    var imports = framework(Module);
    return instantiateCode(imports);
  }).then(function (result) {
    Module.instance = result.instance;
    result.instance.exports.main();
    onProgress(1);
    return {
      Module: Module,
      dataBytes: Module.data.byteLength,
      reported: Module.reported,
      Quit: function () { return Promise.resolve(); },
    };
  });
}
