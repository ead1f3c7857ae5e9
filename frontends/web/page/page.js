// frontends/web/page/page.js: textdemo's page. It starts the machine (textdemo.js and .wasm) when
// asked, feeds it the browser's clock, keys and audio callbacks, draws its pictures, and shows what
// it printed. Each play is a fresh instance of the machine, so a second play starts as clean as the
// first.
'use strict';

(() => {
  const data_file_names = ['ppp.s3m', 'pitka.pcx', 'kuva.pcx', 'text.pcx', 'varit1.pcx',
                           'tunnel02.raw', 'mappi.raw', 'taivas.pcx', 'path.vxl', 'cregre.pcx'];
  const setup_path = '/home/web_user/.config/textdemo/setup.conf';
  const setup_storage_key = 'textdemo/setup.conf';
  const refresh_hz = 70.086;
  // Without an audio worklet (a page served over plain HTTP from another host): the script
  // processor's buffer, large enough that the drawing between two of its callbacks never starves it.
  const audio_buffer_frames = 2048;
  // The music goes to the worklet in chunks of this many frames, and the page keeps this many
  // frames queued there: enough to play through 100 ms in which the page's thread is busy
  // (bench/frontends/web/web_bench.js measures the underruns; the benchmark tries other sizes).
  const audio_chunk_frames = 1024;
  const audio_queue_frames = window.textdemo_audio_queue_frames || 6144;

  // Code page 437 as the characters it shows, so printed bytes read as they would on the PC.
  const cp437 = Array.from(
    '\u0000☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼' +
    ' !"#$%&\'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~⌂' +
    'ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀' +
    'αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0');

  const element = (id) => document.getElementById(id);
  const canvas = element('picture');
  const context2d = canvas.getContext('2d');
  const output = element('output');
  const status_line = element('status');
  const start_button = element('start');
  const again_button = element('again');
  const overlay = element('overlay');
  const files_line = element('files');
  const forget_button = element('forget-files');

  const parameters = new URLSearchParams(location.search);
  const virtual_clock = parameters.get('clock') === 'virtual';

  let wasm_binary = null;
  const built_in_files = {};
  const own_files = {};
  let machine = null; // the running instance; null between plays
  let result = null;  // what the last play left: status, output, recordings

  // ---- what the page offers to tests and to the curious ----

  const measures = {
    refreshes: 0, audio_peak: 0, audio_callbacks: 0, frames_rendered: 0, first_picture_ms: null, start_ms: null,
    // The refresh count less the audio clock in refreshes, before and after each catch-up.
    drift_min: Infinity, drift_max: -Infinity, samples: 0,
    // Pictures put on the canvas, and their changed lines; the worklet's quanta it filled with
    // silence for want of music, and those frames.
    pictures_drawn: 0, lines_drawn: 0, underruns: 0, underrun_frames: 0,
  };
  window.textdemo = {
    get running() { return machine !== null; },
    get result() { return result; },
    measures,
    audio_state: () => (audio.context ? audio.context.state : 'none'),
    // How the sound goes out: 'worklet', 'processor' (no worklet here) or 'none'.
    audio_path: () => audio.path || 'none',
    // The clock the refreshes follow: seconds of audio heard since the machine started.
    audio_clock: () => (audio.path ? audio_clock_seconds() : null),
    audio_queue_frames,
    // The adapter's state behind the picture now on the canvas, as a page-dump record.
    shown_record: () => (machine ? machine.shown_record() : null),
    drop_files: (files) => take_files(files),
  };

  // ---- the command line, from the address ----

  function command_line() {
    const args = [];
    if (virtual_clock) {
      args.push('--clock', 'virtual', '--video', 'none', '--audio', 'none',
                '--dump-pages', '/out/pages.dump', '--trace', '/out/trace.txt');
      if (parameters.has('keys')) {
        args.push('--keys', '/out/keys.txt');
      }
    } else {
      args.push('--video', 'web');
    }
    for (const name of ['audio', 'rate', 'max-ticks', 'dots']) {
      if (parameters.has(name) && !(virtual_clock && name === 'audio')) {
        args.push('--' + name, parameters.get(name));
      }
    }
    for (const name of ['mono', 'no-setup', 'no-vsync', 'crt']) {
      if (parameters.has(name)) {
        args.push('--' + name);
      }
    }
    return args.concat(['--data', '/data']);
  }

  // ---- printed output ----

  let pending_text = '';
  function print_byte(byte) {
    if (byte === 13) {
      return; // the PC's line ends are CR LF; the page needs only the LF
    }
    pending_text += byte === 10 || byte === 9 ? String.fromCharCode(byte) : cp437[byte];
  }
  function flush_output() {
    if (pending_text) {
      output.textContent += pending_text;
      pending_text = '';
    }
  }

  // ---- the audio, and the clock it drives ----

  // path: 'worklet' (the music queued in the worklet, which reports what it played) or 'processor'
  // (a script processor pulling on the page's thread); null while nothing plays.
  const audio = { context: null, path: null, node: null, processor: null, buffer: 0, buffer_frames: 0,
                  channels: 2, rate_hz: 44100, output_latency: 0, latency_seconds: 0,
                  posted: 0, played: 0, played_at: 0 };
  // Seconds since the machine started: the page's clock until the music plays, then the audio
  // clock's own, so the refreshes follow what is heard.
  const clock = { start_ms: 0, audio_at: 0, base: 0, last: 0 };

  // The worklet's script, loaded once for each audio context (a promise, kept on the context).
  function load_worklet(context) {
    if (!context.textdemo_worklet) {
      context.textdemo_worklet = context.audioWorklet
        ? context.audioWorklet.addModule('audio_worklet.js').then(() => true, (error) => {
          console.info('textdemo: no audio worklet, the page plays through a script processor', error);
          return false;
        })
        : Promise.resolve(false);
    }
    return context.textdemo_worklet;
  }

  function new_audio_context(rate_hz) {
    const context = new AudioContext({ sampleRate: rate_hz, latencyHint: 'playback' });
    // A context a phone interrupts (a call, another app's sound) or suspends comes back as soon as
    // it may; otherwise the next tap or key resumes it.
    context.addEventListener('statechange', resume_audio);
    load_worklet(context);
    return context;
  }

  function resume_audio() {
    const context = audio.context;
    if (context && machine && !document.hidden && context.state !== 'running' && context.state !== 'closed') {
      context.resume().catch(() => {});
    }
  }
  // Browsers start sound only inside a gesture: the first one after a start, a return to the page
  // or an interruption resumes it.
  for (const type of ['pointerdown', 'keydown', 'touchend']) {
    document.addEventListener(type, resume_audio, true);
  }
  document.addEventListener('visibilitychange', resume_audio);

  // The worklet: frames it has played by now, from its last report and the audio clock since,
  // never beyond what it was given.
  function worklet_played_frames() {
    const since = Math.max(0, audio.context.currentTime - audio.played_at) * audio.rate_hz;
    return audio.played + Math.min(since, audio.posted - audio.played);
  }

  // What the listener hears now, on the audio clock; the output's latency is taken once, at the
  // start, so a later estimate of it never makes the clock jump.
  function heard_time() {
    return audio.context.currentTime - audio.output_latency;
  }

  // Seconds of music heard since the audio started (the worklet: the frames it has played, less
  // what is still on its way to the speaker, so an underrun holds the clock back with the music).
  function audio_clock_seconds() {
    if (audio.path === 'worklet') {
      return clock.base + Math.max(0, worklet_played_frames() / audio.rate_hz - audio.latency_seconds);
    }
    return clock.base + heard_time() - clock.audio_at;
  }

  function clock_seconds() {
    const seconds = audio.path ? audio_clock_seconds() : (performance.now() - clock.start_ms) / 1000;
    clock.last = Math.max(clock.last, seconds);
    return clock.last;
  }

  function audio_start(rate_hz, channels) {
    try {
      if (!audio.context || audio.context.sampleRate !== rate_hz) {
        if (audio.context) {
          audio.context.close();
        }
        audio.context = new_audio_context(rate_hz);
      }
      const context = audio.context;
      context.resume().catch(() => {});
      audio.channels = channels;
      audio.rate_hz = rate_hz;
      audio.output_latency = context.outputLatency || 0;
      audio.latency_seconds = (context.baseLatency || 0) + (context.outputLatency || 0);
      clock.base = clock_seconds();
      if (context.audioWorklet) {
        audio.path = 'worklet';
        audio.posted = 0;
        audio.played = 0;
        audio.played_at = context.currentTime;
        // The script is loaded by now unless the setup's rate made a new context; the clock waits
        // at its place until the first frames play.
        load_worklet(context).then((loaded) => {
          if (audio.context === context && audio.path === 'worklet' && !audio.node) {
            loaded ? start_worklet(context) : start_processor(context);
          }
        });
        // Heard after the queue and the output's own latency.
        return audio_queue_frames - audio_chunk_frames / 2 + Math.round(audio.latency_seconds * rate_hz);
      }
      start_processor(context);
      // The processor plays each buffer one buffer after it is filled.
      return 2 * audio_buffer_frames + Math.round(audio.latency_seconds * rate_hz);
    } catch (error) {
      console.warn('textdemo: no audio output', error);
      audio.path = null;
      return -1;
    }
  }

  function start_worklet(context) {
    const node = new AudioWorkletNode(context, 'textdemo-output',
                                      { numberOfInputs: 0, outputChannelCount: [2] });
    node.port.onmessage = (event) => {
      const report = event.data;
      audio.played = report.played;
      audio.played_at = report.at;
      measures.underruns = report.underruns;
      measures.underrun_frames = report.underrun_frames;
      // Also what keeps a hidden page going: its timers slow down, the worklet's reports do not.
      pump();
    };
    node.connect(context.destination);
    audio.node = node;
    feed_worklet();
  }

  function start_processor(context) {
    const processor = context.createScriptProcessor(audio_buffer_frames, 0, 2);
    processor.onaudioprocess = (event) => render_audio(event.outputBuffer);
    processor.connect(context.destination);
    audio.path = 'processor';
    clock.audio_at = heard_time();
    audio.processor = processor;
  }

  function audio_stop() {
    if (audio.path) {
      clock.base = clock_seconds();
      clock.start_ms = performance.now() - clock.base * 1000;
    }
    if (audio.node) {
      audio.node.port.postMessage({ stop: true });
      audio.node.port.onmessage = null;
      audio.node.disconnect();
      audio.node = null;
    }
    if (audio.processor) {
      audio.processor.disconnect();
      audio.processor.onaudioprocess = null;
      audio.processor = null;
    }
    audio.path = null;
  }

  // The machine's next `frames` frames, interleaved, in its memory.
  function render_frames(frames) {
    if (audio.buffer_frames < frames) {
      if (audio.buffer) {
        machine.module._free(audio.buffer);
      }
      audio.buffer = machine.module._malloc(frames * 2 * 4);
      audio.buffer_frames = frames;
    }
    machine.module._web_audio_render(audio.buffer, frames);
    measures.audio_callbacks += 1;
    measures.frames_rendered += frames;
    return machine.module.HEAPF32.subarray(audio.buffer >> 2, (audio.buffer >> 2) + frames * audio.channels);
  }

  // Splits interleaved samples into the two channels; notes the loudest.
  function split_channels(samples, frames, left, right) {
    const channels = audio.channels;
    let peak = 0;
    for (let frame = 0; frame < frames; ++frame) {
      const l = samples[frame * channels];
      const r = channels === 2 ? samples[frame * 2 + 1] : l;
      left[frame] = l;
      right[frame] = r;
      peak = Math.max(peak, Math.abs(l), Math.abs(r));
    }
    measures.audio_peak = Math.max(measures.audio_peak, peak);
  }

  // Tops the worklet's queue up to audio_queue_frames, a chunk at a time; the queue never grows
  // beyond that, however long the page was away.
  function feed_worklet() {
    if (!machine || !audio.node) {
      return;
    }
    const frames = audio_chunk_frames;
    while (audio.posted + frames - worklet_played_frames() <= audio_queue_frames) {
      const samples = render_frames(frames);
      const buffer = new ArrayBuffer(frames * 2 * 4);
      split_channels(samples, frames, new Float32Array(buffer, 0, frames),
                     new Float32Array(buffer, frames * 4, frames));
      audio.node.port.postMessage({ samples: buffer, frames }, [buffer]);
      audio.posted += frames;
    }
  }

  function render_audio(output_buffer) {
    if (!machine || !audio.processor) {
      return;
    }
    const frames = output_buffer.length;
    split_channels(render_frames(frames), frames, output_buffer.getChannelData(0),
                   output_buffer.getChannelData(1));
    // A hidden page gets no animation frames and slow timers, but its audio keeps asking.
    pump();
  }

  // ---- the machine's clock and picture ----

  let image = null;
  let pump_timer = 0;
  function pump() {
    if (!machine) {
      return;
    }
    const seconds = clock_seconds();
    const module = machine.module;
    const before = module._web_refresh_count();
    module._web_advance(seconds);
    const refreshes = module._web_refresh_count();
    measures.refreshes = refreshes;
    if (audio.path) {
      const audio_refreshes = seconds * refresh_hz;
      measures.drift_min = Math.min(measures.drift_min, before - audio_refreshes);
      measures.drift_max = Math.max(measures.drift_max, refreshes - audio_refreshes);
      measures.samples += 1;
    }
    feed_worklet();
    if (module._web_picture_pending() || pending_text) {
      request_frame();
    }
    // Between animation frames (and when the tab hides them) the clock still needs its ticks. The
    // worklet's reports give them: the audio clock moves in steps of the output's buffer (1024
    // frames, 23 ms, in Chromium on Linux) and a report follows each. Without it, the next one
    // when the next refresh is due, not sooner than 4 ms from now.
    clearTimeout(pump_timer);
    if (audio.node) {
      return;
    }
    const next_refresh_ms = ((Math.floor(seconds * refresh_hz) + 1) / refresh_hz - seconds) * 1000;
    pump_timer = setTimeout(pump, Math.max(4, next_refresh_ms));
  }

  function draw() {
    if (!machine || document.hidden) {
      return;
    }
    const module = machine.module;
    const pixels = module._web_picture();
    if (pixels) {
      const width = module._web_picture_width();
      const height = module._web_picture_height();
      if (canvas.width !== width || canvas.height !== height) {
        canvas.width = width;
        canvas.height = height;
      }
      // The machine's own dots, without a copy; made again when its memory has grown (a new
      // buffer) or a new play has a new machine.
      if (!image || image.data.buffer !== module.HEAPU8.buffer || image.width !== width ||
          image.height !== height || image.data.byteOffset !== pixels) {
        image = new ImageData(new Uint8ClampedArray(module.HEAPU8.buffer, pixels, width * height * 4),
                              width, height);
      }
      // Only the lines that changed go to the canvas.
      const first_line = module._web_picture_first_line();
      const end_line = module._web_picture_end_line();
      context2d.putImageData(image, 0, 0, 0, first_line, width, end_line - first_line);
      measures.pictures_drawn += 1;
      measures.lines_drawn += end_line - first_line;
      if (measures.first_picture_ms === null) {
        measures.first_picture_ms = performance.now() - measures.start_ms;
      }
    }
    if (image) {
      window.textdemo_crt.show(canvas, module._web_crt_look() !== 0, pixels !== 0);
    }
    flush_output();
  }

  // Animation frames only for a picture to draw: a still page asks the browser for none.
  let frame_requested = false;
  function request_frame() {
    if (!frame_requested && !document.hidden) {
      frame_requested = true;
      requestAnimationFrame(frame);
    }
  }

  function frame() {
    frame_requested = false;
    pump();
    draw();
  }

  // ---- keys ----

  const held_codes = new Set();
  function key_event(event, pressed) {
    if (!machine || virtual_clock) {
      return;
    }
    // F8 is the page's own: it toggles the look and never reaches the demo.
    if (event.code === 'F8') {
      if (pressed && !event.repeat) {
        machine.module._web_set_crt_look(machine.module._web_crt_look() === 0 ? 1 : 0);
      }
      event.preventDefault();
      return;
    }
    const ctrl_and_alt = event.ctrlKey && event.altKey ? 1 : 0;
    // Straight into the export: ccall, called while the demo's flow is suspended, would wait for
    // that flow to finish and hold the program's exit back meanwhile.
    const module = machine.module;
    if (!machine.key_code_buffer) {
      machine.key_code_buffer = module._malloc(64);
    }
    const code = String(event.code || '').slice(0, 63);
    for (let index = 0; index < code.length; ++index) {
      module.HEAPU8[machine.key_code_buffer + index] = code.charCodeAt(index) & 0x7F;
    }
    module.HEAPU8[machine.key_code_buffer + code.length] = 0;
    const used = module._web_key(machine.key_code_buffer, pressed ? 1 : 0, ctrl_and_alt);
    if (used) {
      event.preventDefault();
      if (pressed) {
        held_codes.add(event.code);
      } else {
        held_codes.delete(event.code);
      }
    }
  }
  document.addEventListener('keydown', (event) => key_event(event, true));
  document.addEventListener('keyup', (event) => key_event(event, false));
  // Keys released while the page had no focus would stay down in the machine.
  window.addEventListener('blur', () => {
    for (const code of held_codes) {
      key_event({ code, ctrlKey: false, altKey: false, preventDefault() {} }, false);
    }
  });

  // ---- full screen ----

  const keyboard_lock = navigator.keyboard && navigator.keyboard.lock;
  element('escape-note').textContent = keyboard_lock
    ? 'Esc stays the demo\'s key (hold it to leave full screen)'
    : 'this browser keeps Esc to leave full screen; press it again for the demo';
  element('fullscreen').addEventListener('click', async () => {
    const screen = element('screen');
    if (document.fullscreenElement) {
      await document.exitFullscreen();
      return;
    }
    await screen.requestFullscreen();
    if (keyboard_lock) {
      navigator.keyboard.lock(['Escape']).catch(() => {});
    }
  });
  document.addEventListener('fullscreenchange', () => {
    if (!document.fullscreenElement && keyboard_lock) {
      navigator.keyboard.unlock();
    }
  });

  // ---- your own data files ----

  async function take_files(files) {
    const refused = [];
    for (const file of files) {
      const name = file.name.toLowerCase();
      if (data_file_names.includes(name)) {
        own_files[name] = new Uint8Array(await file.arrayBuffer());
      } else {
        refused.push(file.name);
      }
    }
    show_files(refused);
  }

  function show_files(refused = []) {
    const names = Object.keys(own_files);
    let text = names.length ? 'Your files: ' + names.join(', ') +
                              (machine ? ' (they play from the next start)' : '') : '';
    if (refused.length) {
      text += (text ? '. ' : '') + 'Not a data file of textdemo: ' + refused.join(', ');
    }
    files_line.textContent = text;
    forget_button.hidden = names.length === 0;
  }
  forget_button.addEventListener('click', () => {
    for (const name of Object.keys(own_files)) {
      delete own_files[name];
    }
    show_files();
  });
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dragging');
    take_files(Array.from(event.dataTransfer.files));
  });

  // ---- the setup choices, kept in the browser ----

  function save_setup(module) {
    try {
      const text = module.FS.readFile(setup_path, { encoding: 'utf8' });
      if (localStorage.getItem(setup_storage_key) !== text) {
        localStorage.setItem(setup_storage_key, text);
      }
    } catch (error) {
      // nothing saved yet
    }
  }

  // ---- a play ----

  async function start() {
    if (machine) {
      return;
    }
    start_button.disabled = true;
    overlay.hidden = true;
    // Made inside the click, which is what lets a browser start it; the setup's rate may replace it.
    if (!virtual_clock && !audio.context && window.AudioContext) {
      try {
        audio.context = new_audio_context(44100);
      } catch (error) {
        audio.context = null;
      }
    }
    if (audio.context) {
      audio.context.resume().catch(() => {});
    }
    again_button.hidden = true;
    output.textContent = '';
    pending_text = '';
    status_line.textContent = virtual_clock ? 'Running on the virtual clock…' : '';
    result = null;
    Object.assign(measures, {
      refreshes: 0, audio_peak: 0, audio_callbacks: 0, frames_rendered: 0, first_picture_ms: null,
      start_ms: performance.now(), drift_min: Infinity, drift_max: -Infinity, samples: 0,
      pictures_drawn: 0, lines_drawn: 0, underruns: 0, underrun_frames: 0,
    });
    clock.start_ms = performance.now();
    clock.last = 0;
    // The audio buffer lived in the last instance's memory.
    audio.buffer = 0;
    audio.buffer_frames = 0;
    const instance = { module: null, stop_timers: () => {} };
    instance.shown_record = () => {
      const module = instance.module;
      const record = module._web_shown_record();
      return record ? Array.from(module.HEAPU8.subarray(record, record + 8776)) : null;
    };
    await createTextdemo({
      arguments: command_line(),
      wasmBinary: wasm_binary,
      print: (line) => console.log(line),
      printErr: (line) => console.warn(line),
      preRun: [(module) => {
        instance.module = module;
        machine = instance;
        setTimeout(pump, 0); // the clock's first tick; each one arranges the next
        const setup_timer = setInterval(() => save_setup(module), 1000);
        instance.stop_timers = () => clearInterval(setup_timer);
        module.FS.init(null, print_byte, print_byte);
        module.FS.mkdir('/data');
        module.FS.mkdir('/out');
        for (const name of data_file_names) {
          module.FS.writeFile('/data/' + name, own_files[name] || built_in_files[name]);
        }
        if (parameters.has('keys')) {
          module.FS.writeFile('/out/keys.txt', parameters.get('keys'));
        }
        const saved = localStorage.getItem(setup_storage_key);
        if (saved !== null) {
          module.FS.mkdirTree('/home/web_user/.config/textdemo');
          module.FS.writeFile(setup_path, saved);
        }
      }],
      web_audio_start: audio_start,
      web_audio_stop: audio_stop,
      onExit: (status) => finish(instance.module, status, null),
      onAbort: (reason) => finish(instance.module, null, String(reason)),
    });
  }

  function finish(module, status, failure) {
    if (result) {
      return;
    }
    audio_stop();
    if (audio.context) {
      audio.context.suspend();
    }
    if (machine) {
      machine.stop_timers();
    }
    draw();
    flush_output();
    if (module) {
      save_setup(module);
    }
    result = { status, failure, output: output.textContent, trace: null, downloads: [] };
    if (virtual_clock && module) {
      offer_download(module, '/out/trace.txt', 'trace.txt');
      offer_download(module, '/out/pages.dump', 'pages.dump');
      try {
        result.trace = module.FS.readFile('/out/trace.txt', { encoding: 'utf8' });
      } catch (error) {
        // no trace written: the run ended before the machine started
      }
    }
    machine = null;
    status_line.textContent = failure !== null
      ? 'textdemo stopped: ' + failure
      : 'The demo ended' + (status ? ' (exit status ' + status + ')' : '') + '.';
    again_button.hidden = false;
    show_files();
  }

  function offer_download(module, path, name) {
    let bytes;
    try {
      bytes = module.FS.readFile(path);
    } catch (error) {
      return;
    }
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([bytes]));
    link.download = name;
    link.textContent = 'Download ' + name + ' (' + bytes.length + ' bytes)';
    link.id = 'download-' + name.replace('.', '-');
    status_line.after(link);
    result.downloads.push(name);
    link.insertAdjacentText('afterend', ' ');
  }

  // Exit and abort end the program by throwing through its stack; the page has seen the end already.
  window.addEventListener('unhandledrejection', (event) => {
    if (event.reason && event.reason.name === 'ExitStatus') {
      event.preventDefault();
    }
  });
  window.addEventListener('error', (event) => {
    if (event.error && event.error.name === 'ExitStatus') {
      event.preventDefault();
    }
  });

  start_button.addEventListener('click', start);
  again_button.addEventListener('click', () => {
    for (const link of document.querySelectorAll('a[download]')) {
      URL.revokeObjectURL(link.href);
      link.remove();
    }
    start();
  });

  // Kept for playing offline (and installing as an app) where a browser allows a service worker:
  // over HTTPS or from this machine. Elsewhere the page plays as it is, from the network.
  if (navigator.serviceWorker && window.isSecureContext) {
    navigator.serviceWorker.register('service_worker.js').catch((error) => {
      console.info('textdemo: the page will not play offline', error);
    });
  }

  async function load() {
    const wasm = fetch('textdemo.wasm').then((response) => {
      if (!response.ok) {
        throw new Error('textdemo.wasm: ' + response.status + ' ' + response.statusText);
      }
      return response.arrayBuffer();
    });
    const files = data_file_names.map(async (name) => {
      const response = await fetch('data/' + name);
      if (!response.ok) {
        throw new Error('data/' + name + ': ' + response.status + ' ' + response.statusText);
      }
      built_in_files[name] = new Uint8Array(await response.arrayBuffer());
    });
    try {
      wasm_binary = await wasm;
      await Promise.all(files);
    } catch (error) {
      status_line.textContent = 'textdemo cannot load: ' + error.message;
      start_button.textContent = 'Cannot start';
      return;
    }
    start_button.textContent = 'Start';
    start_button.disabled = false;
    if (virtual_clock) {
      start(); // nothing to hear, so no gesture to wait for
    }
  }
  load();
})();
