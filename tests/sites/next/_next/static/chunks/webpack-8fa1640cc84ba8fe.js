!function(){"use strict";var e=self.webpackChunk_N_E=self.webpackChunk_N_E||[];self.__NEXT_WEBPACK_READY=!0;e.loaded=!0}();
