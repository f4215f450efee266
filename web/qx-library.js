// The page's side of the calls the platform makes in the web build, linked into each program
// (--js-library). The waits suspend the program's call (ASYNCIFY) until the browser has run what
// it had waiting; the rest hands the program's screen and screenshots to the page (qx-page.js,
// Module.qxPage).
mergeInto(LibraryManager.library, {
  // Back once the browser has gone round its task loop: a message to itself comes back at once,
  // where a zero timer comes 4 ms late.
  qx_host_yield: function () {
    if (!Module.qxYield) {
      const channel = new MessageChannel();
      let resume = null;
      channel.port1.onmessage = () => {
        const r = resume;
        resume = null;
        if (r) r();
      };
      Module.qxYield = (wakeUp) => {
        if (Module.qxPage.leaving) return; // the page is being left: the program stays suspended
        // At the browser's lowest priority where it has one, so that what it has waiting (a
        // navigation away, input) always goes first.
        if (globalThis.scheduler && scheduler.postTask) {
          scheduler.postTask(wakeUp, { priority: 'background' });
          return;
        }
        resume = wakeUp;
        channel.port2.postMessage(0);
      };
    }
    return Asyncify.handleSleep((wakeUp) => Module.qxYield(wakeUp));
  },

  // Back at the browser's next animation frame (timeout_ms negative) or after timeout_ms (while
  // the tab is hidden, a timer's), or at once when a key is pressed.
  qx_page_frame: function (timeoutMs) {
    return Asyncify.handleSleep((wakeUp) => Module.qxPage.nextFrame(timeoutMs).then(wakeUp));
  },

  // The page's clock in ms: the browser's, less the time the tab was hidden.
  qx_page_time_ms: function () {
    return Module.qxPage ? Module.qxPage.time() : performance.now();
  },

  qx_page_present: function () {
    return Module.qxPage ? 1 : 0;
  },

  // The program's name as the page gave it (argv[0]), into size bytes at buffer.
  qx_page_program_name: function (buffer, size) {
    stringToUTF8(Module.thisProgram || '', buffer, size);
  },

  qx_page_fit: function (width, height, square, size) {
    const [canvasWidth, canvasHeight] = Module.qxPage.fit(width, height, !!square);
    HEAP32[size >> 2] = canvasWidth;
    HEAP32[(size >> 2) + 1] = canvasHeight;
  },

  qx_page_show: function (rgba, width, height, top, rows) {
    Module.qxPage.show(HEAPU8, rgba, width, height, top, rows);
  },

  qx_page_graphics_shot: function (name, pixels, width, height, palette, colors, view, viewWidth,
    viewHeight) {
    Module.qxPage.graphicsShot(UTF8ToString(name), HEAPU8.slice(pixels, pixels + width * height),
      width, height, HEAPU8.slice(palette, palette + colors * 3),
      HEAPU8.slice(view, view + viewWidth * viewHeight * 3), viewWidth, viewHeight);
  },

  qx_page_text_shot: function (name, cells, size, picture, width, height) {
    Module.qxPage.textShot(UTF8ToString(name), HEAPU8.slice(cells, cells + size),
      HEAPU8.slice(picture, picture + width * height * 3), width, height);
  },
});
