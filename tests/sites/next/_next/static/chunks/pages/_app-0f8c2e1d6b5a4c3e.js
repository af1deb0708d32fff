(window.__NEXT_P=window.__NEXT_P||[]).push(["/_app",function(){return{default:function(n){return n}}}]);
