!function(){"use strict"}();
