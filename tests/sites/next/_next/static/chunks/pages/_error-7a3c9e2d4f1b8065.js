(window.__NEXT_P=window.__NEXT_P||[]).push(["/_error",function(){return{default:function(){return "/_error"}}}]);
