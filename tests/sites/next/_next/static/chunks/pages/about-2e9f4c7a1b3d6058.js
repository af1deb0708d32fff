(window.__NEXT_P=window.__NEXT_P||[]).push(["/about",function(){return{default:function(){return "/about"}}}]);
