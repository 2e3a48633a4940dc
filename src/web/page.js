// The page: drift's module (drift.js, drift.wasm) stepped one display frame
// at a time, its picture on the canvas, the chip's samples through an
// AudioWorklet, and the keys from the browser. Frames are paced by the sound
// clock, as the window paces them by its sound device: a frame is run when
// the sound queued falls below 64 ms, so picture and sound stay together.
// The wheel and a finger on the picture become keys in the module
// (keys::WheelGlide, keys::TouchGlide), which logs every key the program gets
// (driftPage.keyLog()). A file dropped on the page, or opened with its
// button, is read by the module (intro::readDropped): a text or a song starts
// a new run with it, anything else is refused with a message.
'use strict';

(() => {
  const WIDTH = 720;
  const HEIGHT = 400;
  const RATE = 49716;                       // the chip's rate, the AudioContext's
  const LEAD = Math.round(RATE * 0.064);    // sound kept queued ahead of the clock
  const BEHIND = RATE / 4;                  // further behind: go on from the present
  const MOST_FRAMES_AT_ONCE = 30;
  const INTRO = 'intro.json';  // the intro's data files beside the page: {} or {document, song}
  const STATUS_SECONDS = 6;    // a refused file's message stays so long

  // KeyboardEvent.code (a key's position) to drift's key names (drift --help).
  const KEYS = {
    Escape: 'esc', Minus: 'minus', Equal: 'equals', Backspace: 'backspace', Tab: 'tab',
    BracketLeft: 'lbracket', BracketRight: 'rbracket', Enter: 'enter', ControlLeft: 'lctrl',
    Semicolon: 'semicolon', Quote: 'quote', Backquote: 'backquote', ShiftLeft: 'lshift',
    Backslash: 'backslash', Comma: 'comma', Period: 'period', Slash: 'slash', ShiftRight: 'rshift',
    NumpadMultiply: 'kpstar', AltLeft: 'lalt', Space: 'space', CapsLock: 'capslock',
    NumLock: 'numlock', ScrollLock: 'scrolllock', NumpadSubtract: 'kpminus', NumpadAdd: 'kpplus',
    NumpadDecimal: 'kpdot', IntlBackslash: 'oem102', NumpadEnter: 'kpenter', ControlRight: 'rctrl',
    NumpadDivide: 'kpslash', AltRight: 'ralt', Home: 'home', ArrowUp: 'up', PageUp: 'pgup',
    ArrowLeft: 'left', ArrowRight: 'right', End: 'end', ArrowDown: 'down', PageDown: 'pgdn',
    Insert: 'ins', Delete: 'del', MetaLeft: 'lwin', MetaRight: 'rwin', ContextMenu: 'menu',
  };
  for (let i = 0; i <= 9; ++i) {
    KEYS['Digit' + i] = String(i);
    KEYS['Numpad' + i] = 'kp' + i;
  }
  for (let i = 1; i <= 12; ++i) KEYS['F' + i] = 'f' + i;
  for (const c of 'ABCDEFGHIJKLMNOPQRSTUVWXYZ') KEYS['Key' + c] = c.toLowerCase();

  const $ = (id) => document.getElementById(id);
  const screen = $('screen');
  const canvas = $('canvas');
  // The picture drawn through an OffscreenCanvas where the browser has one:
  // its pictures go to the compositor as they are drawn, without a commit of
  // the page's layers every frame. Opaque: composited without blending.
  const surface = typeof OffscreenCanvasRenderingContext2D === 'function' && canvas.transferControlToOffscreen
    ? canvas.transferControlToOffscreen() : canvas;
  const g = surface.getContext('2d', { alpha: false });
  const overlay = $('overlay');
  const message = $('message');
  const again = $('again');
  const status = $('status');
  const PIXELS_PER_NOTCH = 100;  // a wheel's notch in pixels (WheelEvent.DOM_DELTA_PIXEL)
  const LINES_PER_NOTCH = 3;     // in lines (DOM_DELTA_LINE)
  const NOTCHES_PER_PAGE = 25 / 3;  // a page (DOM_DELTA_PAGE): the picture's 25 rows

  let M = null;          // the module
  let shown = -1;        // the picture count on the canvas
  let live = false;      // a run goes on in real time
  let ended = false;
  let audio = null;      // { ctx, node, gain }; null: paced by the page's clock
  let clock0 = 0;        // the clock's reading at the run's start (seconds)
  let produced = 0;      // samples of the run handed to the sound so far
  let paused = false;
  const held = new Set();  // key names down, let go when the picture loses focus

  function now() { return audio ? audio.ctx.currentTime : performance.now() / 1000; }

  // The intro packed beside the page (drift-pack --web): its document block
  // and song image, or null for drift's own. intro.json names the files, so
  // that a page without them asks for none (a request answered 404 is an
  // error in the browser's console); a folder without intro.json is drift's own.
  let intro = { document: null, song: null, title: '', format: [0, 0] };
  let refused = '';      // why the page's intro cannot run
  async function fetchIntro() {
    const load = async (name) => {
      const reply = await fetch(name);
      if (!reply.ok) throw new Error(name + ' could not be loaded (HTTP ' + reply.status + ')');
      return reply;
    };
    const list = await fetch(INTRO);
    if (list.status === 404) return intro;
    if (!list.ok) throw new Error(INTRO + ' could not be loaded (HTTP ' + list.status + ')');
    const names = await list.json().catch(() => { throw new Error(INTRO + ' is not JSON'); });
    const part = async (name) => (name ? new Uint8Array(await (await load(name)).arrayBuffer()) : null);
    const [documentBlock, song] = await Promise.all([part(names.document), part(names.song)]);
    // A plain text document's SAUCE title and author name the page, as they name the window.
    const title = typeof names.title === 'string' ? names.title : '';
    document.title = titled(title);
    return { document: documentBlock, song, title, format: formatOf(names) };
  }

  // The document block's format as intro.json names it: absent or "plain",
  // or "colour" (cells of character and attribute) with "ice" for iCE
  // colours; as drift_start takes it, [kind, flags].
  function formatOf(names) {
    if (names.format === undefined || names.format === 'plain') return [0, 0];
    if (names.format !== 'colour') throw new Error(INTRO + ': "format" must be "plain" or "colour"');
    if (names.ice !== undefined && typeof names.ice !== 'boolean') throw new Error(INTRO + ': "ice" must be true or false');
    return [1, names.ice ? 1 : 0];
  }

  const titled = (title) => (title ? 'drift - ' + title : 'drift');

  // Text copied into the module's memory as a C string: its address.
  function copyString(text) {
    const size = M.lengthBytesUTF8(text) + 1;
    const at = M._malloc(size);
    M.stringToUTF8(text, at, size);
    return at;
  }

  // Bytes copied into the module's memory: [address, size], or [0, 0].
  function copyIn(bytes) {
    if (!bytes) return [0, 0];
    const at = M._malloc(Math.max(1, bytes.length));
    M.HEAPU8.set(bytes, at);
    return [at, bytes.length];
  }

  // A new run with a key script (or none) and the data (the page's intro
  // unless a test gives other); '' when it started, else why not. The
  // module keeps the data for Start again and for the files dropped next.
  function startRun(script, data = intro) {
    const text = script != null ? copyString(script) : 0;
    const title = copyString(data.title || '');
    const [documentAt, documentSize] = copyIn(data.document);
    const [songAt, songSize] = copyIn(data.song);
    const [kind, flags] = data.format || [0, 0];
    const started = M._drift_start(documentAt, documentSize, songAt, songSize, text, title, kind, flags);
    for (const at of [text, title, documentAt, songAt]) if (at) M._free(at);
    return ranAnew(started);
  }

  // The run's data anew, from frame 0: the page's intro, or what the files
  // dropped on it made.
  function startAgain() {
    return ranAnew(M._drift_again(0));
  }

  // What the page keeps of a run, for the one that starts (status 0), and
  // '' or why it did not start.
  function ranAnew(started) {
    // Nothing is drawn until a frame runs: the start-up's picture still
    // shows the text screen's cursor, which the program hides in its first
    // frame.
    shown = -1;
    ended = false;
    held.clear();
    dragging = null;
    if (started !== 0) return M.UTF8ToString(M._drift_error());
    document.title = titled(M.UTF8ToString(M._drift_title()));
    return '';
  }

  // Runs one frame; its chip samples, a view into the module's memory that
  // the next frame overwrites.
  function runFrame() {
    if (M._drift_step() !== 1) ended = true;
    return new Int16Array(M.HEAP16.buffer, M._drift_samples(), M._drift_sample_count());
  }

  // Runs one frame and draws its picture (a test steps the page so); a copy
  // of its samples.
  function stepFrame() {
    const samples = runFrame().slice();
    draw();
    return samples;
  }

  // Whether there was a new picture to draw.
  function draw() {
    const count = M._drift_picture_count();
    if (count === shown) return false;
    shown = count;
    const pixels = new Uint8ClampedArray(M.HEAPU8.buffer, M._drift_picture(), WIDTH * HEIGHT * 4);
    g.putImageData(new ImageData(pixels, WIDTH, HEIGHT), 0, 0);
    return true;
  }

  function consoleText() {
    return String.fromCharCode(...new Uint8Array(M.HEAPU8.buffer, M._drift_console(), M._drift_console_size()));
  }

  // ---- sound and pacing -------------------------------------------------------

  async function openSound() {
    try {
      // 'playback': the browser takes the sound in larger periods (about
      // 23 ms, less than the queue's lead), waking its sound threads a
      // third as often as 'interactive' does. Nothing waits on the sound:
      // the picture answers the keys at once.
      const ctx = new AudioContext({ sampleRate: RATE, latencyHint: 'playback' });
      await ctx.audioWorklet.addModule('sound-worklet.js');
      const node = new AudioWorkletNode(ctx, 'drift-sound', { numberOfInputs: 0, outputChannelCount: [1] });
      const gain = ctx.createGain();
      node.connect(gain).connect(ctx.destination);
      await ctx.resume();
      audio = { ctx, node, gain };
      setVolume();
    } catch (error) {
      audio = null;
      console.warn('drift: no sound, paced by the clock:', error);
    }
  }

  function setVolume() {
    if (audio) audio.gain.gain.value = $('mute').checked ? 0 : Number($('volume').value) / 100;
  }

  // The samples of the frames run since the last send(): copies, handed to
  // the worklet together, which converts them.
  let pending = [];
  function play(samples) {
    produced += samples.length;
    if (audio && samples.length > 0) pending.push(samples.slice());
  }

  function send() {
    if (pending.length === 0) return;
    audio.node.port.postMessage(pending, pending.map((chunk) => chunk.buffer));
    pending = [];
  }

  // The run is paced at the browser's animation frames while its picture
  // moves, and by a timer (every PACE_MS) once it has stood still for
  // STILL_TICKS of them, so that a still page costs the browser no frames of
  // its own.
  const PACE_MS = 15;
  const STILL_TICKS = 30;
  let stillTicks = 0;   // ticks since the last new picture
  let ticking = false;  // an animation frame or the timer is asked for
  function keepTicking(byAnimationFrame = false) {
    if (ticking) return;
    ticking = true;
    if (byAnimationFrame) {
      requestAnimationFrame(tick);
    } else {
      setTimeout(tick, PACE_MS);
    }
  }

  // Runs while a run is live (and not at all otherwise, so that an idle page
  // costs nothing).
  function tick() {
    ticking = false;
    if (!live) return;
    stillTicks = !paused && pace() ? 0 : stillTicks + 1;
    keepTicking(stillTicks < STILL_TICKS);
  }

  // Runs the frames whose sound is due and shows the last: whether its
  // picture was new.
  function pace() {
    let target = (now() - clock0) * RATE + LEAD;
    if (target - produced > BEHIND) {
      // Stalled (a busy machine, a debugger): go on from the present
      // instead of racing through the frames missed. The worklet's queue is
      // emptied, so the clock counts from now with nothing queued.
      clock0 = now() - produced / RATE;
      target = produced + LEAD;
      if (audio) audio.node.port.postMessage('reset');
    }
    for (let n = 0; produced < target && n < MOST_FRAMES_AT_ONCE && !ended; ++n) play(runFrame());
    if (audio) send();
    // The browser shows one picture an animation frame: the last one run.
    const drawn = draw();
    if (ended) finish();
    return drawn;
  }

  // ---- runs -------------------------------------------------------------------

  let starting = false;
  async function begin() {
    if (live || starting || refused) return;
    starting = true;
    overlay.hidden = true;
    // The start gives the picture focus: the keys go to the program.
    screen.focus({ preventScroll: true });
    if (!audio) await openSound();
    starting = false;
    // A run that has not run a frame yet (the page's first, or a file's
    // opened before the start) goes; any other starts again.
    if (M._drift_ended() || M._drift_frame() > 0) startAgain();
    live = true;
    fromFrameZero();
    if (live) keepTicking();
  }

  // A live run's pacing and sound from its frame 0, as after a start.
  function fromFrameZero() {
    if (audio) audio.node.port.postMessage('reset');
    produced = 0;
    clock0 = now();
    // The first frames now, with the reset: the worklet gets its queue at
    // once instead of playing silence until the next animation frame.
    if (!paused) pace();
  }

  function finish() {
    live = false;
    const code = M._drift_exit_code();
    message.textContent = 'The program has ended' + (code ? ' (exit code ' + code + ')' : '') +
                          '. Click or press a key to start again.';
    again.hidden = false;
    overlay.hidden = false;
  }

  function sendKey(name, down) {
    if (down) held.add(name); else held.delete(name);
    const text = copyString(name);
    M._drift_key(text, down ? 1 : 0);
    M._free(text);
  }

  function letGo() {
    if (live) for (const name of [...held]) sendKey(name, false);
  }

  // The browser's own shortcuts: with Ctrl, Alt or Meta, and F1-F12.
  const browserShortcut = (e) => e.ctrlKey || e.metaKey || e.altKey || /^F\d+$/.test(e.code);

  // Keys go to the program while the picture has focus (a click on it, Tab,
  // or the page's start give it); a control with focus keeps its keys (Enter
  // and Space press a button). Tab always moves the focus.
  window.addEventListener('keydown', (e) => {
    const name = KEYS[e.code];
    if (document.activeElement !== screen || name === 'tab') return;
    if (!live) {
      if (refused) return;
      // A key starts the run (or the next one) as a click does; it does not
      // reach the program. Modifiers alone, Esc and the browser's shortcuts
      // (F1-F12 too) do nothing here.
      if (M && name && !['esc', 'lctrl', 'rctrl', 'lshift', 'rshift', 'lalt', 'ralt', 'lwin', 'rwin'].includes(name) &&
          !browserShortcut(e)) {
        e.preventDefault();
        begin();
      }
      return;
    }
    if (!name) return;
    // The page must not scroll or act on the keys the program takes; the
    // browser's own shortcuts stay.
    if (!browserShortcut(e)) e.preventDefault();
    if (e.repeat) return;  // the emulated keyboard repeats by itself
    sendKey(name, true);
  });
  window.addEventListener('keyup', (e) => {
    const name = KEYS[e.code];
    if (!live || !name || !held.has(name)) return;
    e.preventDefault();
    sendKey(name, false);
  });
  window.addEventListener('blur', letGo);
  screen.addEventListener('focusout', letGo);

  overlay.addEventListener('click', () => { if (M && !refused) begin(); });

  // ---- the wheel, fingers, double-tap, the end button -------------------------

  // The wheel over the picture glides the document (keys::WheelGlide in the
  // module), in notches: a touchpad's pixels are fractions of one. With Ctrl
  // it is the browser's zoom.
  screen.addEventListener('wheel', (e) => {
    if (!live || e.ctrlKey || e.deltaY === 0) return;
    e.preventDefault();
    const notches = e.deltaMode === WheelEvent.DOM_DELTA_LINE ? e.deltaY / LINES_PER_NOTCH
      : e.deltaMode === WheelEvent.DOM_DELTA_PAGE ? e.deltaY * NOTCHES_PER_PAGE : e.deltaY / PIXELS_PER_NOTCH;
    M._drift_wheel(notches);
  }, { passive: false });

  // A finger (or the mouse's button held) on the picture: its positions in
  // scan lines of the picture go to keys::TouchGlide in the module, which
  // glides the document with it and flicks it on.
  let dragging = null;  // the pointer's id while one drags
  const lineOf = (e) => {
    const box = canvas.getBoundingClientRect();
    return (e.clientY - box.top) * HEIGHT / Math.max(1, box.height);
  };
  screen.addEventListener('pointerdown', (e) => {
    lastPointer = e.pointerType;
    if (!live || dragging !== null || !e.isPrimary || (e.pointerType === 'mouse' && e.button !== 0)) return;
    screen.focus({ preventScroll: true });
    dragging = e.pointerId;
    screen.setPointerCapture(e.pointerId);
    M._drift_touch(0, lineOf(e));
  });
  screen.addEventListener('pointermove', (e) => {
    if (e.pointerId === dragging && live) M._drift_touch(1, lineOf(e));
  });
  const dragEnds = (e, how) => {
    if (e.pointerId !== dragging) return;
    dragging = null;
    if (live) M._drift_touch(how, lineOf(e));
  };
  screen.addEventListener('pointerup', (e) => dragEnds(e, 2));
  screen.addEventListener('pointercancel', (e) => dragEnds(e, 3));
  screen.addEventListener('lostpointercapture', (e) => dragEnds(e, 3));

  // A double-click or a double tap on the picture toggles fullscreen. Taps
  // are told apart from drags here (browsers do not all make a dblclick of
  // two taps); the second tap's release is a user gesture for fullscreen.
  let lastPointer = '';
  let lastTap = null;  // { time, x, y } of the last tap's release
  let touchDown = null;
  screen.addEventListener('pointerdown', (e) => {
    if (e.pointerType === 'touch' && e.isPrimary) touchDown = { time: e.timeStamp, x: e.clientX, y: e.clientY };
  });
  screen.addEventListener('pointerup', (e) => {
    if (e.pointerType !== 'touch' || !e.isPrimary || !touchDown) return;
    const near = (a, distance) => Math.hypot(e.clientX - a.x, e.clientY - a.y) <= distance;
    const tap = e.timeStamp - touchDown.time < 300 && near(touchDown, 12);
    touchDown = null;
    if (!tap) {
      lastTap = null;
    } else if (lastTap && e.timeStamp - lastTap.time < 400 && near(lastTap, 40)) {
      lastTap = null;
      toggleFullscreen();
    } else {
      lastTap = { time: e.timeStamp, x: e.clientX, y: e.clientY };
    }
  });
  screen.addEventListener('dblclick', (e) => {
    if (lastPointer !== 'touch' && !(e.target instanceof HTMLButtonElement)) toggleFullscreen();
  });

  // Esc for the program from a button: phones and tablets have no Esc.
  $('end').addEventListener('click', () => {
    if (!live) return;
    sendKey('esc', true);
    sendKey('esc', false);
    screen.focus({ preventScroll: true });
  });

  // A touch screen: the end button, and the help names the gestures.
  const touchMedia = matchMedia('(any-pointer: coarse)');
  const showTouch = () => document.documentElement.classList.toggle(
    'touch', touchMedia.matches || navigator.maxTouchPoints > 0);
  touchMedia.addEventListener('change', showTouch);
  showTouch();

  // ---- files dropped on the page, or opened with its button --------------------

  // A line over the foot of the picture for a few seconds (a refused file's).
  let statusTimer = 0;
  function say(text) {
    status.textContent = text;
    status.hidden = false;
    clearTimeout(statusTimer);
    statusTimer = setTimeout(() => { status.hidden = true; }, STATUS_SECONDS * 1000);
  }

  // One file read by the module: true when a run started with it. A file
  // larger than the module reads is refused unread.
  async function openFile(file) {
    const longer = file.size > M._drift_open_limit();
    let bytes = null;
    if (!longer) {
      try {
        bytes = new Uint8Array(await file.arrayBuffer());
      } catch (error) {
        say('Cannot open ' + file.name + ': it cannot be read (' + error.name + ').');
        return false;
      }
    }
    const name = copyString(file.name);
    const [at, size] = copyIn(bytes);
    const opened = M._drift_open(name, at, size, longer ? 1 : 0);
    for (const address of [name, at]) if (address) M._free(address);
    // The faults in full (a refusal) or the text's notes, as drift writes
    // them to standard error.
    const messages = M.UTF8ToString(M._drift_open_messages()).trimEnd();
    if (opened !== 0) {
      // The run goes on untouched: its keys held, its picture, its end.
      if (messages) console.warn(messages);
      say('Cannot open ' + file.name + ': ' + M.UTF8ToString(M._drift_error()) + '.');
      return false;
    }
    if (messages) console.info(messages);
    ranAnew(0);
    return true;
  }

  // Files dropped together (or chosen together) go in order, each read
  // against what the one before made, as on the window. A live run is
  // replaced at once, from frame 0; before the start (or after the end) the
  // run starts when the page may play sound (a run has opened it), else
  // waits for a click or a key.
  let opening = Promise.resolve();
  function openFiles(files) {
    const list = [...files];
    opening = opening.then(async () => {
      await ready.catch(() => {});
      if (!M || refused || list.length === 0) return;
      let last = null;
      for (const file of list) if (await openFile(file)) last = file;
      if (!last) return;
      screen.focus({ preventScroll: true });
      if (live) {
        fromFrameZero();
      } else if (audio || starting) {
        begin();  // a start under way takes the new run as it is
      } else {
        message.textContent = last.name + ' is open. Click or press a key to start.';
        again.hidden = true;
        overlay.hidden = false;
      }
    }).catch((error) => say('The file could not be opened (' + error + ').'));
    return opening;
  }

  // Dragged files: a hint over the picture, and no navigation to the file
  // when it is dropped anywhere on the page. Other drags (text, links) stay
  // the browser's.
  const carriesFiles = (e) => e.dataTransfer && [...e.dataTransfer.types].includes('Files');
  let dragDepth = 0;  // dragenter minus dragleave over the page's elements
  const hint = (on) => document.body.classList.toggle('dragging', on && !!M && !refused);
  window.addEventListener('dragenter', (e) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    ++dragDepth;
    hint(true);
  });
  window.addEventListener('dragover', (e) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = M && !refused ? 'copy' : 'none';
    hint(true);
  });
  window.addEventListener('dragleave', (e) => {
    if (!carriesFiles(e)) return;
    dragDepth = Math.max(0, dragDepth - 1);
    if (dragDepth === 0) hint(false);
  });
  window.addEventListener('drop', (e) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    dragDepth = 0;
    hint(false);
    openFiles(e.dataTransfer.files);
  });

  // The button for phones and tablets, which cannot drop: the browser's
  // file chooser.
  const chooser = $('file');
  $('open').addEventListener('click', () => chooser.click());
  chooser.addEventListener('change', () => {
    openFiles(chooser.files);
    chooser.value = '';  // the same file chosen again opens again
  });

  document.addEventListener('visibilitychange', () => {
    if (document.hidden) {
      paused = true;
      if (audio) audio.ctx.suspend();
      return;
    }
    const resume = audio ? audio.ctx.resume() : Promise.resolve();
    resume.then(() => {
      // The sound clock stood still while suspended; without sound the
      // page's clock did not.
      if (!audio) clock0 = now() - (produced - LEAD) / RATE;
      paused = false;
    });
  });

  // ---- size: whole scales, or 4:3 -------------------------------------------------

  function layout() {
    const aspect = $('aspect').checked;
    const height = aspect ? 540 : HEIGHT;
    const ratio = window.devicePixelRatio || 1;
    const full = document.fullscreenElement === screen;
    // A screen that cannot show the picture at one CSS pixel per pixel (a
    // phone, a narrow window): the picture fills its width, or its height
    // when that is less (a phone on its side: the whole screen), scaled and
    // filtered; the controls go below it, and the page has no margin.
    const small = document.documentElement.clientWidth - 16 < WIDTH || window.innerHeight < height;
    document.body.classList.toggle('small', small && !full);
    if (small) {
      const fill = Math.min(document.documentElement.clientWidth / WIDTH, window.innerHeight / height);
      canvas.style.width = WIDTH * fill + 'px';
      canvas.style.height = height * fill + 'px';
      canvas.classList.add('smooth');
      return;
    }
    const below = full ? 0 : $('controls').offsetHeight + $('help').offsetHeight + 40;
    const width = full ? window.innerWidth : document.documentElement.clientWidth - 16;
    const room = full ? window.innerHeight : window.innerHeight - below;
    // Whole device pixels per pixel: the largest scale that fits, or the one
    // chosen when it fits.
    const fit = Math.max(1, Math.floor(Math.min(width * ratio / WIDTH, room * ratio / height)));
    const asked = Number($('scale').value);
    const scale = full || !asked ? fit : Math.min(asked, fit);
    canvas.style.width = WIDTH * scale / ratio + 'px';
    canvas.style.height = height * scale / ratio + 'px';
    // 4:3 stretches the lines by 1.35: filtered, so each keeps its weight.
    canvas.classList.toggle('smooth', aspect);
  }
  for (const id of ['scale', 'aspect']) $(id).addEventListener('change', layout);
  window.addEventListener('resize', layout);
  document.addEventListener('fullscreenchange', layout);
  async function toggleFullscreen() {
    if (document.fullscreenElement) {
      document.exitFullscreen();
      return;
    }
    // Refused (no permission, an embedding page): the page stays as it is.
    if (!(await screen.requestFullscreen().then(() => true, () => false))) return;
    // Esc for the program, not for leaving fullscreen (browsers that lock
    // it leave on Esc held down instead).
    if (navigator.keyboard && navigator.keyboard.lock) navigator.keyboard.lock(['Escape']).catch(() => {});
  }
  $('fullscreen').addEventListener('click', toggleFullscreen);
  $('mute').addEventListener('change', setVolume);
  $('volume').addEventListener('input', setVolume);
  again.addEventListener('click', (e) => { e.stopPropagation(); begin(); });

  // For the browser test (tests/web): runs stepped by hand, and what the page shows.
  function base64(bytes) {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }
  const canvasPixels = () => g.getImageData(0, 0, WIDTH, HEIGHT).data;
  const canvasBase64 = () => base64(canvasPixels());
  // A hash of the canvas's pixels: cheaper to poll than the pixels.
  const canvasHash = () => {
    const words = new Int32Array(canvasPixels().buffer);
    let h = 0;
    for (let i = 0; i < words.length; ++i) h = (Math.imul(h, 31) + words[i]) | 0;
    return h;
  };
  const samplesBase64 = (samples) => base64(new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength));

  // Browsers load WebAssembly only from a web server, not from file://.
  const served = location.protocol !== 'file:';
  const ready = !served ? Promise.resolve().then(() => {
    message.textContent = 'Browsers run this page only from a web server, not from a file. Serve its folder, ' +
                          'e.g. python3 -m http.server --bind 127.0.0.1 --directory FOLDER, and open ' +
                          'http://127.0.0.1:8000/.';
  }) : Promise.all([createDrift(), fetchIntro()]).then(([module, data]) => {
    M = module;
    intro = data;
    layout();
    // The module checks the intro's data as the program starts.
    refused = startRun(null);
    // Keys start the run and then go to the program.
    if (!refused) screen.focus({ preventScroll: true });
    message.textContent = refused
      ? "This page's intro cannot be shown: " + refused + '.'
      : 'Click or press a key to start. (Browsers let a page play sound only after a click or a key.)';
  }, (error) => {
    message.textContent = 'drift could not be loaded (' + error + ').';
    throw error;
  });

  window.driftPage = {
    ready,
    startRun,
    // The files dropped or chosen so far read, and a run started with them.
    opened: () => opening.then(() => true),
    stepFrame,
    canvasBase64,
    canvasHash,
    samplesBase64,
    consoleText,
    // The keys the program got, as a key script (drift --headless --keys replays it).
    keyLog: () => M.UTF8ToString(M._drift_key_log()),
    // The worklet's queue: { queued, silence } samples (silence: played for
    // want of sound since the run's start or a stall), or null without sound.
    sound: () => (audio ? new Promise((resolve) => {
      audio.node.port.onmessage = (event) => resolve(event.data);
      audio.node.port.postMessage('status');
    }) : Promise.resolve(null)),
    state: () => ({ live, ended, paused, refused, frame: M ? M._drift_frame() : 0, sound: !!audio,
                    gain: audio ? audio.gain.gain.value : null, context: audio ? audio.ctx.state : null,
                    heap: M ? M.HEAPU8.length : 0,
                    overlay: !overlay.hidden, again: !again.hidden, message: message.textContent,
                    status: status.hidden ? '' : status.textContent, title: document.title }),
  };
})();
