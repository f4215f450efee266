// The page around one qx program compiled to WebAssembly. It sets the program's environment from
// the page's address, starts its main, draws the frames the program presents into the canvas,
// hands key presses to it, keeps its screenshots and tells how it ended. The program's side of
// each call is in platform/display/web/display_web.cpp; it reaches Module.qxPage through
// web/qx-library.js.
'use strict';

(() => {
  const program = document.documentElement.dataset.program;
  const $ = (id) => document.getElementById(id);
  const canvas = $('canvas');
  const screenBox = $('screen');
  const statusLine = $('status');
  const messages = $('messages');
  const shotList = $('shots');

  // The address's query stands for the environment: each name sets one QX_ setting.
  const kSettings = {
    clock: 'QX_CLOCK',
    speed: 'QX_SPEED',
    keys: 'QX_KEYS',
    shot_at: 'QX_SHOT_AT',
    pixels: 'QX_PIXELS',
    ports: 'QX_PORTS',
    trace: 'QX_TRACE',
  };
  // A page has only the simulated port space; kobrel shows it by echoing each key.
  const kDefaults = { kobrel: { QX_PORTS: 'sim' } };
  const kArguments = { kobrel: '378 378' };
  // trace=1 keeps the trace in the page's file system, offered once the program has ended.
  const kTracePath = `/${program}.trace`;

  const kAddressNames = Object.fromEntries(Object.entries(kSettings).map(([a, e]) => [e, a]));

  const query = new URLSearchParams(location.search);
  const environment = Object.assign({}, kDefaults[program] || {});
  // A value with a NUL in it would reach the program cut at the NUL: refused, as the program
  // refuses any value it cannot take.
  const refused = [...query].filter(([, value]) => value.includes('\0')).map(([name]) => name);
  for (const [name, value] of query) {
    if (name === 'args' || refused.includes(name)) continue;
    const variable = kSettings[name];
    if (!variable) {
      note(`unknown setting '${name}' in the address, ignored ` +
           `(known: ${Object.keys(kSettings).join(', ')} and args)`);
      continue;
    }
    environment[variable] = name === 'trace' && value !== '' ? kTracePath : value;
  }
  const args = (query.get('args') ?? kArguments[program] ?? '').split(/\s+/).filter(Boolean);

  function note(line) {
    messages.hidden = false;
    messages.textContent += line + '\n';
  }

  // --- Frames ---------------------------------------------------------------------------------
  // The visible canvas's pixels are the screen's own (the browser scales it no further), in the
  // 4:3 shape. The program scales each frame to them sharply (display_web.cpp): as if repeated
  // by the smallest whole steps that reach the canvas, then scaled down smoothly, so each pixel
  // stays sharp, blended only at the edges between the frame's pixels, text mode and graphics
  // alike; the page puts on the canvas only the rows that changed. A canvas left alone costs
  // the browser nothing to show again.
  const context = canvas.getContext('2d', { alpha: false });
  let frameWidth = 640;
  let frameHeight = 400;
  let squarePixels = false;
  let paintPending = false;
  let shownWidth = '';
  let shownHeight = '';
  // The program's pixels as the canvas takes them, made again only when the program's memory
  // or the canvas's size is new: one a frame would keep the garbage collector busy.
  let image = null;
  let imageAt = -1;

  let shiftX = 0; // the canvas moved by so much to start on a whole pixel
  let shiftY = 0;
  function layout() {
    const boxWidth = screenBox.clientWidth;
    const boxHeight = screenBox.clientHeight;
    const shapeWidth = frameWidth;
    const shapeHeight = squarePixels ? frameHeight : frameWidth * 3 / 4;
    const scale = Math.min(boxWidth / shapeWidth, boxHeight / shapeHeight);
    const cssWidth = Math.max(1, Math.floor(shapeWidth * scale));
    const cssHeight = Math.max(1, Math.floor(shapeHeight * scale));
    const ratio = window.devicePixelRatio || 1;
    const width = Math.max(1, Math.floor(cssWidth * ratio));
    const height = Math.max(1, Math.floor(cssHeight * ratio));
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    // Written only when they change: each write would have the browser work out the page's
    // style again.
    const styleWidth = `${width / ratio}px`;
    const styleHeight = `${height / ratio}px`;
    if (styleWidth !== shownWidth || styleHeight !== shownHeight) {
      canvas.style.width = shownWidth = styleWidth;
      canvas.style.height = shownHeight = styleHeight;
    }
    // The canvas starts on a whole pixel of the display: centred in its box it may start half a
    // pixel in, where a browser shows each of its pixels blended with the next.
    const at = canvas.getBoundingClientRect();
    const box = screenBox.getBoundingClientRect();
    // The nearest whole pixel that keeps the canvas inside its box where it fits there.
    const snap = (start, size, from, to) => {
      const round = Math.round(start * ratio) / ratio;
      if (round + size > to + 1e-6 && round > from + 1e-6) return Math.floor(start * ratio) / ratio;
      if (round < from - 1e-6 && round + size < to - 1e-6) return Math.ceil(start * ratio) / ratio;
      return round;
    };
    const left = at.left - shiftX;
    const top = at.top - shiftY;
    const x = snap(left, at.width, box.left, box.right) - left;
    const y = snap(top, at.height, box.top, box.bottom) - top;
    if (Math.abs(x - shiftX) > 1e-3 || Math.abs(y - shiftY) > 1e-3) {
      shiftX = x;
      shiftY = y;
      canvas.style.left = `${x}px`;
      canvas.style.top = `${y}px`;
    }
  }

  // The canvas laid out again (the window's size, fullscreen): the program puts its last frame
  // on it again, whole, at the new size.
  function paint() {
    paintPending = false;
    if (page.frames === 0) {
      layout();
      return;
    }
    try {
      Module._qx_web_repaint();
    } catch (e) {
      if (!isExit(e)) throw e;
    }
  }

  function schedulePaint() {
    if (paintPending) return;
    paintPending = true;
    requestAnimationFrame(paint);
  }
  window.addEventListener('resize', schedulePaint);
  document.addEventListener('fullscreenchange', schedulePaint);
  // A canvas whose pixels the browser had to let go of gets them again.
  canvas.addEventListener('contextrestored', schedulePaint);

  const page = {
    frames: 0, // frames the program has presented
    firstFrameMs: null, // when the first one came, in ms since the page's navigation began
    ended: false,
    pausedMs: 0, // how long the program was paused while the tab was hidden
    leaving: false, // the page is being left: the program is not resumed again
    exitStatus: null,
    shots: [], // every screenshot: {name, width, height, pixels, palette} or {name, cells}

    // Lays the canvas out for a width x height frame: returns its size in pixels.
    fit(width, height, square) {
      frameWidth = width;
      frameHeight = height;
      squarePixels = square;
      layout();
      return [canvas.width, canvas.height];
    },

    // Rows [top, top + rows) of width x height pixels, 4 bytes each, at `at` in the program's
    // memory (heap), onto the canvas; a frame whose rows are all as they were puts nothing.
    show(heap, at, width, height, top, rows) {
      if (!image || image.data.buffer !== heap.buffer || imageAt !== at || image.width !== width ||
          image.height !== height) {
        image = new ImageData(new Uint8ClampedArray(heap.buffer, at, width * height * 4), width, height);
        imageAt = at;
      }
      if (rows > 0) context.putImageData(image, 0, 0, 0, top, width, rows);
      if (page.frames++ === 0) page.firstFrameMs = performance.now();
    },

    // The page's clock in ms: the browser's, less the time the tab was hidden, during which the
    // program's time stands still.
    time() {
      return performance.now() - hiddenMs - (hiddenSince === null ? 0 : performance.now() - hiddenSince);
    },

    // Resolves at the browser's next animation frame (timeoutMs negative) or after timeoutMs, or
    // at once when a key is pressed. A hidden tab has no animation frames: a timer stands in (the
    // program's time stands still meanwhile).
    nextFrame(timeoutMs = -1) {
      return new Promise((resolve) => {
        if (page.leaving) {
          // The page is being left: the program stays suspended, and goes on from here if the
          // browser brings the page back as it was (Back, Forward).
          parked = resolve;
          return;
        }
        let frame = 0;
        let timer = 0;
        function done() {
          cancelAnimationFrame(frame);
          clearTimeout(timer);
          wake = null;
          resolve();
        }
        wake = done;
        if (document.hidden) timer = setTimeout(done, kHiddenTurnMs);
        else if (timeoutMs >= 0) timer = setTimeout(done, timeoutMs);
        else frame = requestAnimationFrame(done);
      });
    },

    graphicsShot(name, pixels, width, height, palette, view, viewWidth, viewHeight) {
      page.shots.push({ name, width, height, pixels, palette });
      const viewName = name.replace(/\.png$/, '-view.png');
      const download = takeUserShot();
      Promise.all([indexedPng(pixels, width, height, palette), rgbPng(view, viewWidth, viewHeight)])
        .then(([indexed, picture]) => {
          offer(name, indexed, download);
          offer(viewName, picture, download);
        });
    },

    textShot(name, cells, picture, width, height) {
      page.shots.push({ name, cells });
      const pictureName = name.replace(/\.scr$/, '.png');
      const download = takeUserShot();
      offer(name, new Blob([cells], { type: 'application/octet-stream' }), download);
      rgbPng(picture, width, height).then((blob) => offer(pictureName, blob, download));
    },

    // The 4000 bytes of the text screen as they are now.
    textScreen() {
      const at = Module._qx_web_text_screen();
      return Module.HEAPU8.slice(at, at + 4000);
    },

    // What the visible canvas shows, one pixel per pixel of the frame: for each, a pixel of the
    // canvas that lies wholly inside it where there is one (which shows its colour unblended),
    // else the one at its middle (an edge, blended). {width, height, cssWidth, cssHeight, rgb,
    // inside}: rgb in base64, inside a string of '1' (a whole pixel read) or '0' per pixel.
    shownFrame() {
      const all = context.getImageData(0, 0, canvas.width, canvas.height).data;
      const pick = (count, size) => Array.from({ length: count }, (_, i) => {
        const k = size / count;
        const first = Math.ceil(i * k - 1e-9);
        return first + 1 <= (i + 1) * k + 1e-9 ? [first, true] : [Math.floor((i + 0.5) * k), false];
      });
      const columns = pick(frameWidth, canvas.width);
      const rows = pick(frameHeight, canvas.height);
      const rgb = new Uint8Array(frameWidth * frameHeight * 3);
      let inside = '';
      for (let y = 0, i = 0; y < frameHeight; ++y) {
        const [row, rowInside] = rows[y];
        for (let x = 0; x < frameWidth; ++x, i += 3) {
          const [column, columnInside] = columns[x];
          const at = (row * canvas.width + column) * 4;
          rgb[i] = all[at];
          rgb[i + 1] = all[at + 1];
          rgb[i + 2] = all[at + 2];
          inside += rowInside && columnInside ? '1' : '0';
        }
      }
      let text = '';
      for (let i = 0; i < rgb.length; i += 0x8000) text += String.fromCharCode(...rgb.subarray(i, i + 0x8000));
      return {
        width: frameWidth, height: frameHeight, rgb: btoa(text), inside,
        cssWidth: parseFloat(canvas.style.width), cssHeight: parseFloat(canvas.style.height),
      };
    },

    // The trace so far (trace=1 in the address), or ''.
    trace() {
      if (!environment.QX_TRACE) return '';
      try {
        return Module.FS.readFile(environment.QX_TRACE, { encoding: 'utf8' });
      } catch (e) {
        return '';
      }
    },
  };
  window.qxPage = page;

  // --- Screenshots ----------------------------------------------------------------------------
  let userShots = 0; // screenshots asked for by the button or Ctrl+F5, downloaded when they come

  function takeUserShot() {
    if (userShots === 0) return false;
    --userShots;
    return true;
  }

  function offer(name, blob, download) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = name;
    link.textContent = name;
    const item = document.createElement('li');
    item.append(link);
    shotList.append(item);
    if (download) link.click();
  }

  function rgbPng(rgb, width, height) {
    const picture = document.createElement('canvas');
    picture.width = width;
    picture.height = height;
    const image = new ImageData(width, height);
    for (let i = 0, j = 0; i < rgb.length; i += 3, j += 4) {
      image.data[j] = rgb[i];
      image.data[j + 1] = rgb[i + 1];
      image.data[j + 2] = rgb[i + 2];
      image.data[j + 3] = 255;
    }
    picture.getContext('2d').putImageData(image, 0, 0);
    return new Promise((resolve) => picture.toBlob(resolve, 'image/png'));
  }

  const crcTable = (() => {
    const table = new Uint32Array(256);
    for (let n = 0; n < 256; ++n) {
      let c = n;
      for (let k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
      table[n] = c >>> 0;
    }
    return table;
  })();

  function pngChunk(type, data) {
    const chunk = new Uint8Array(12 + data.length);
    const view = new DataView(chunk.buffer);
    view.setUint32(0, data.length);
    for (let i = 0; i < 4; ++i) chunk[4 + i] = type.charCodeAt(i);
    chunk.set(data, 8);
    let crc = 0xFFFFFFFF;
    for (let i = 4; i < 8 + data.length; ++i) crc = crcTable[(crc ^ chunk[i]) & 0xFF] ^ (crc >>> 8);
    view.setUint32(8 + data.length, (crc ^ 0xFFFFFFFF) >>> 0);
    return chunk;
  }

  // An 8-bit indexed PNG whose pixel values are the colour numbers, compressed by the browser.
  async function indexedPng(pixels, width, height, palette) {
    const rows = new Uint8Array((width + 1) * height);
    for (let y = 0; y < height; ++y) rows.set(pixels.subarray(y * width, (y + 1) * width), y * (width + 1) + 1);
    const deflated = await new Response(
      new Blob([rows]).stream().pipeThrough(new CompressionStream('deflate'))).arrayBuffer();
    const header = new Uint8Array(13);
    const view = new DataView(header.buffer);
    view.setUint32(0, width);
    view.setUint32(4, height);
    header[8] = 8; // bits per pixel
    header[9] = 3; // indexed colour
    const signature = new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]);
    return new Blob([signature, pngChunk('IHDR', header), pngChunk('PLTE', palette),
      pngChunk('IDAT', new Uint8Array(deflated)), pngChunk('IEND', new Uint8Array(0))],
    { type: 'image/png' });
  }

  // --- A hidden tab ---------------------------------------------------------------------------
  // While the tab is hidden the program is paused where it was: its time stands still, and it
  // looks once a while whether it is shown again.
  const kHiddenTurnMs = 500;
  let hiddenMs = 0; // time the tab was hidden, in all
  let hiddenSince = null;
  let runningText = '';

  let away = 'the tab was hidden'; // why the program was paused, as the page says it
  function visibilityChanged() {
    const now = performance.now();
    if (document.hidden && hiddenSince === null) {
      hiddenSince = now;
      if (running) statusLine.textContent = `${program} paused: the tab is hidden`;
    } else if (!document.hidden && hiddenSince !== null && !page.leaving) {
      const seconds = (now - hiddenSince) / 1000;
      hiddenMs += now - hiddenSince;
      hiddenSince = null;
      page.pausedMs = hiddenMs;
      if (running) statusLine.textContent = `${runningText} (paused ${seconds.toFixed(1)} s while ${away})`;
      away = 'the tab was hidden';
      if (wake) wake();
    }
  }
  document.addEventListener('visibilitychange', visibilityChanged);
  // A page being left (another address, a reload) stops its program, whose turns would hold up
  // the page that comes next. Its time stands still from then on, as in a hidden tab.
  let parked = null; // resumes the program where it stopped
  window.addEventListener('pagehide', () => {
    page.leaving = true;
    if (hiddenSince === null) hiddenSince = performance.now();
  });
  // A page the browser kept and brings back (Back, Forward) goes on where it was.
  window.addEventListener('pageshow', (event) => {
    if (!event.persisted || !page.leaving) return;
    page.leaving = false;
    away = 'the page was left';
    visibilityChanged();
    const resume = parked;
    parked = null;
    if (resume) resume();
  });
  if (document.hidden) hiddenSince = performance.now();

  // --- Keys and buttons -----------------------------------------------------------------------
  let running = false;
  let wake = null; // ends the program's wait for input

  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else if (screenBox.requestFullscreen) screenBox.requestFullscreen().catch(() => {});
  }

  // Hands a key press to the program: returns what qx_web_key_down returns (-1 nothing for it).
  function sendKey(key, code, mods) {
    if (!running) return -1;
    Module.stringToUTF8(key, Module._qx_web_key_text(), 64);
    Module.stringToUTF8(code, Module._qx_web_key_code(), 64);
    const given = Module._qx_web_key_down(mods);
    if (given === 1) toggleFullscreen();
    if (given === 2) ++userShots;
    if (given >= 0 && wake) wake();
    return given;
  }

  window.addEventListener('keydown', (event) => {
    if (!running || event.isComposing) return;
    // What the typing field takes as text comes from its input events (a phone's keyboard
    // names no key); its other keys (Enter, Backspace, Esc, arrows) come from here.
    if (event.target === typing && (event.key.length === 1 || event.key === 'Unidentified' ||
        event.key === 'Process')) return;
    const mods = (event.shiftKey ? 1 : 0) | (event.ctrlKey ? 2 : 0) | (event.altKey ? 4 : 0) |
      (event.getModifierState && event.getModifierState('AltGraph') ? 8 : 0) |
      (event.metaKey ? 16 : 0);
    if (sendKey(event.key, event.code, mods) < 0) return; // the browser keeps the key
    event.preventDefault();
  });

  // A tap or a click on the screen is the space bar: it ends velaro's spiral on a phone too.
  canvas.addEventListener('pointerdown', (event) => {
    if (!event.isPrimary || event.button > 0) return;
    event.preventDefault();
    canvas.focus();
    sendKey(' ', 'Space', 0);
  });

  // kobrel's page: a field to type into (it brings up a phone's keyboard) and an Esc button.
  const typing = $('type');
  if (typing) {
    typing.addEventListener('input', () => {
      for (const c of typing.value) sendKey(c, '', 0);
      typing.value = '';
    });
  }
  const escape = $('esc');
  if (escape) escape.addEventListener('click', () => sendKey('Escape', 'Escape', 0));

  $('again').addEventListener('click', () => location.reload());
  $('full').addEventListener('click', () => {
    toggleFullscreen();
    canvas.focus();
  });
  $('shot').addEventListener('click', () => {
    if (!running) return;
    ++userShots;
    Module._qx_web_request_screenshot();
    if (wake) wake();
    canvas.focus();
  });

  // --- Start and end --------------------------------------------------------------------------
  function ended(status) {
    if (page.ended) return;
    running = false;
    page.ended = true;
    page.exitStatus = status;
    statusLine.textContent = `${program} ended (exit status ${status})`;
    document.documentElement.dataset.exitStatus = String(status);
    $('again').hidden = false;
    const trace = page.trace();
    if (trace) offer(`${program}.trace`, new Blob([trace], { type: 'text/plain' }), false);
  }

  function isExit(e) {
    return e && e.name === 'ExitStatus';
  }

  // main(argc, argv) with the page's arguments; a main that returns ends through exit, as the C
  // start-up does, so that the program's exit handlers run.
  function start() {
    const strings = [program, ...args].map((s) => new TextEncoder().encode(s));
    const argv = Module._malloc(4 * (strings.length + 1));
    strings.forEach((bytes, i) => {
      const at = Module._malloc(bytes.length + 1);
      Module.HEAPU8.set(bytes, at);
      Module.HEAPU8[at + bytes.length] = 0;
      Module.HEAPU32[(argv >> 2) + i] = at;
    });
    Module.HEAPU32[(argv >> 2) + strings.length] = 0;
    running = true;
    for (const name of refused) {
      note(`the value of '${name}' in the address has a NUL character in it: not used`);
    }
    if (refused.length > 0) {
      ended(2);
      return;
    }
    runningText = `${program} running`;
    statusLine.textContent = hiddenSince === null ? runningText : `${program} paused: the tab is hidden`;
    let result;
    try {
      result = Module.ccall('main', 'number', ['number', 'number'], [strings.length, argv],
        { async: true });
    } catch (e) {
      if (!isExit(e)) throw e;
      return;
    }
    Promise.resolve(result).then((status) => {
      try {
        Module._qx_web_exit(status);
      } catch (e) {
        if (!isExit(e)) throw e;
      }
    }, (e) => {
      if (!isExit(e)) failed(String(e));
    });
  }

  function failed(what) {
    note(`${program} stopped: ${what}`);
    running = false;
    page.ended = true;
    statusLine.textContent = `${program} stopped`;
  }

  window.Module = {
    thisProgram: program,
    qxPage: page,
    preRun: [() => {
      // The runtime writes each character of a value as one byte (its code's low 8 bits): a
      // value goes to it as its UTF-8 bytes, one character each, so that the program reads
      // the bytes a native program reads from the same setting.
      for (const [name, value] of Object.entries(environment))
        Module.ENV[name] = String.fromCharCode(...new TextEncoder().encode(value));
      // A page that embeds the program (or a test) may look at or change its file system first.
      if (typeof window.qxBeforeRun === 'function') window.qxBeforeRun(Module.FS);
    }],
    onRuntimeInitialized: start,
    // Standard output is the machine's console: each byte goes onto its text screen.
    stdout: (byte) => Module._qx_web_console_byte(byte),
    print: note,
    // The program's messages name its settings as the environment does; the page's user set
    // them in the address.
    printErr: (line) => note(line.replace(/\bQX_[A-Z_]+/g, (name) => kAddressNames[name] || name)),
    quit: (status, toThrow) => {
      ended(status);
      throw toThrow;
    },
    onAbort: (what) => failed(String(what)),
  };
  // The program's script is loaded after this one: when it cannot be had, the page says so.
  window.addEventListener('error', (event) => {
    const element = event.target;
    if (element instanceof HTMLScriptElement || element instanceof HTMLLinkElement) {
      failed(`${element.src || element.href} could not be loaded`);
    }
  }, true);
  // The runtime ends the program by throwing its exit status: caught here when nothing above
  // the program's call is there to catch it (a setting refused before main).
  window.addEventListener('error', (event) => {
    if (isExit(event.error)) event.preventDefault();
  });
  window.addEventListener('unhandledrejection', (event) => {
    if (isExit(event.reason)) event.preventDefault();
  });
  layout();
})();
