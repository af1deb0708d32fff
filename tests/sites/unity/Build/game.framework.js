// The engine's side of the build: the functions the code imports.
var unityFramework = (() => {
  return function (Module) {
    function _JS_Log_Value(value) {
      Module.reported.push(value);
    }
    return { env: { _JS_Log_Value: _JS_Log_Value } };
  };
})();
