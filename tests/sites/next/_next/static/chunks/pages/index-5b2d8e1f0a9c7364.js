(window.__NEXT_P=window.__NEXT_P||[]).push(["/",function(){return{default:function(){return "/"}}}]);
