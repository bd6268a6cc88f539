// The technician's side of one live session: WebRTC peer connection, the agent's display
// tracks, data channels, mouse/keyboard capture, clipboard both ways and stream health.
//
// Load as a classic script; it defines window.startWebRtcSession. app.js calls it once the
// host has sent session.join:
//   const live = startWebRtcSession({signaling, sessionId, videoArea, log});
// signaling: {send(type, payload), onMessage(handler)} where handler gets the agent's
// envelopes ({type, payload}). The returned controller (stop() ends the media, end() also tells
// the host) is also what the tests drive, as window.zarnConsole.media.
(function () {
  'use strict';

  const ALL_DISPLAYS = 4294967295;
  const IMAGE_CHUNK_BYTES = 24576;
  const STATS_PERIOD_MS = 2000;

  // The agent sends H.264 Constrained Baseline 3.1 at payload type 125 when the offer maps it
  // there; otherwise it has to follow our number. Map it to 125 in every video section,
  // swapping with whatever codec held 125.
  function mungeOfferToPt125(sdp) {
    const lines = sdp.split(/\r\n/);
    const out = [];
    let section = [];
    const flush = () => {
      if (section.length && section[0].startsWith('m=video')) section = remapSection(section);
      out.push(...section);
      section = [];
    };
    for (const line of lines) {
      if (line.startsWith('m=')) flush();
      section.push(line);
    }
    flush();
    return out.join('\r\n');
  }

  function remapSection(section) {
    const rtpmap = new Map();
    const fmtp = new Map();
    for (const line of section) {
      let m = /^a=rtpmap:(\d+) (.+)$/.exec(line);
      if (m) rtpmap.set(Number(m[1]), m[2]);
      m = /^a=fmtp:(\d+) (.+)$/.exec(line);
      if (m) fmtp.set(Number(m[1]), m[2].toLowerCase());
    }
    let h264 = null;
    for (const [pt, codec] of rtpmap) {
      const params = fmtp.get(pt) || '';
      if (/^h264\/90000/i.test(codec) && params.includes('profile-level-id=42e01f') &&
          params.includes('packetization-mode=1')) {
        h264 = pt;
        break;
      }
    }
    if (h264 === null || h264 === 125) return section;
    const swap = (pt) => (pt === h264 ? 125 : pt === 125 ? h264 : pt);
    return section.map((line) => {
      if (line.startsWith('m=video')) {
        const parts = line.split(' ');
        return parts.slice(0, 3).concat(parts.slice(3).map((p) => String(swap(Number(p))))).join(' ');
      }
      const m = /^a=(rtpmap|fmtp|rtcp-fb):(\d+)( .*)?$/.exec(line);
      if (!m) return line;
      let rest = m[3] || '';
      if (m[1] === 'fmtp') rest = rest.replace(/apt=(\d+)/, (_, apt) => 'apt=' + swap(Number(apt)));
      return 'a=' + m[1] + ':' + swap(Number(m[2])) + rest;
    });
  }

  function base64FromBytes(bytes) {
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(binary);
  }

  function bytesFromBase64(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  function el(tag, attrs, ...children) {
    const node = document.createElement(tag);
    Object.assign(node, attrs || {});
    for (const child of children) node.append(child);
    return node;
  }

  function startWebRtcSession({signaling, sessionId, videoArea, log, iceServers, videoTransceivers}) {
    const say = (text) => { try { (log || console.log)(text); } catch (_) { /* ignore */ } };
    const pc = new RTCPeerConnection({iceServers: iceServers || []});
    const state = {
      sessionId,
      ended: false,
      displays: [],
      virtualDesktop: null,
      systemInfo: null,
      activeDisplay: null,
      hostClipboardText: null,
      hostClipboardTexts: [],
      hostClipboardImages: [],
      clipboardReplies: [],
      received: [],
      streams: new Map(),  // display index -> MediaStream
      displayByMid: {},    // transceiver mid -> display index
      stats: null,
      answers: 0,
      connectionState: 'new',
      // performance.now() of the first offer, its answer and the first decoded frame of any display.
      timing: {offerAt: null, answerAt: null, firstFrameAt: null},
    };
    const pendingCandidates = [];
    let remoteApplied = false;
    let videoSections = videoTransceivers || 2;
    for (let i = 0; i < videoSections; i++) pc.addTransceiver('video', {direction: 'recvonly'});
    const channels = {
      input: pc.createDataChannel('input'),
      pointer: pc.createDataChannel('pointer'),
      clipboard: pc.createDataChannel('clipboard'),
    };
    let imageIn = null;
    let imageCounter = 0;

    // ---- page elements -------------------------------------------------------------------
    const select = el('select', {className: 'display-select'});
    const clipText = el('textarea', {rows: 2, cols: 40, placeholder: 'Text for the host clipboard'});
    const sendText = el('button', {textContent: 'Send to host'});
    const pasteText = el('button', {textContent: 'Send and paste'});
    const copyHost = el('button', {textContent: 'Copy from host'});
    const imageFile = el('input', {type: 'file', accept: 'image/png'});
    const health = el('span', {className: 'stream-health'});
    const hostInfo = el('div', {className: 'host-info'});
    const hostClip = el('div', {className: 'host-clipboard'});
    const stage = el('div', {className: 'stage', tabIndex: 0});
    stage.style.cssText = 'position:relative;background:#111;outline:none;overflow:hidden;';
    if (videoArea) {
      // One block column inside the (flex) video area, so the stage keeps its size.
      const column = el('div', {className: 'live-session'},
        el('div', {className: 'toolbar'}, 'Display: ', select, ' ', health),
        hostInfo, stage,
        el('div', {className: 'clipboard'}, clipText, sendText, pasteText, copyHost, ' Image: ', imageFile),
        hostClip);
      column.style.cssText = 'display:block;width:100%;color:#ddd;';
      videoArea.replaceChildren(column);
    }
    const videos = new Map();  // display index -> <video>

    function videoFor(index) {
      let video = videos.get(index);
      if (!video) {
        video = el('video', {autoplay: true, muted: true, playsInline: true});
        video.dataset.display = String(index);
        video.style.cssText = 'position:absolute;display:none;pointer-events:none;';
        videos.set(index, video);
        stage.append(video);
      }
      return video;
    }

    // Lays the videos out: the active display fills the stage; "All Displays" places every
    // display where it sits on the virtual desktop, scaled to the stage width.
    function layout() {
      const width = Math.max(320, Math.min(1600, (videoArea && videoArea.clientWidth) || 1280));
      const active = state.activeDisplay;
      let box;
      if (active === ALL_DISPLAYS && state.virtualDesktop) box = state.virtualDesktop;
      else box = state.displays.find((d) => d.index === active) || state.displays[0];
      if (!box) return;
      const scale = width / box.width;
      stage.style.width = Math.round(box.width * scale) + 'px';
      stage.style.height = Math.round(box.height * scale) + 'px';
      for (const [index, video] of videos) {
        const d = state.displays.find((x) => x.index === index);
        const shown = d && (active === ALL_DISPLAYS || index === active);
        video.style.display = shown ? 'block' : 'none';
        if (!shown) continue;
        const ox = active === ALL_DISPLAYS ? d.x - box.x : 0;
        const oy = active === ALL_DISPLAYS ? d.y - box.y : 0;
        Object.assign(video.style, {
          left: ox * scale + 'px', top: oy * scale + 'px',
          width: d.width * scale + 'px', height: d.height * scale + 'px',
        });
      }
    }

    function fillSelect() {
      select.replaceChildren();
      for (const d of state.displays) {
        select.append(el('option', {value: String(d.index), textContent: `${d.name || 'Display ' + d.index} (${d.width}x${d.height})`}));
      }
      select.append(el('option', {value: 'all', textContent: 'All Displays'}));
      select.value = state.activeDisplay === ALL_DISPLAYS ? 'all' : String(state.activeDisplay);
    }

    // ---- data channels -------------------------------------------------------------------
    function send(channelName, message) {
      const channel = channels[channelName];
      if (!channel || channel.readyState !== 'open') return false;
      channel.send(JSON.stringify(message));
      return true;
    }

    function onAgentMessage(event, channelName) {
      const text = typeof event.data === 'string' ? event.data : new TextDecoder().decode(event.data);
      let message;
      try { message = JSON.parse(text); } catch (_) { return; }
      state.received.push({channel: channelName, type: message.type});
      switch (message.type) {
        case 'display.info':
          state.displays = message.displays || [];
          state.virtualDesktop = message.virtualDesktop || null;
          state.displayInfo = message;
          if (state.activeDisplay === null && state.displays.length) state.activeDisplay = state.displays[0].index;
          fillSelect();
          for (const d of state.displays) videoFor(d.index);
          layout();
          if (state.displays.length > videoSections) {
            // More displays than video sections offered: offer the rest.
            while (videoSections < state.displays.length) {
              pc.addTransceiver('video', {direction: 'recvonly'});
              videoSections++;
            }
            negotiate();
          }
          break;
        case 'system.info':
          state.systemInfo = message.system;
          hostInfo.textContent = `${message.system.hostname || ''} ${message.system.osVersion || ''}`;
          break;
        case 'clipboard':
          state.hostClipboardText = message.text;
          state.hostClipboardTexts.push({text: message.text, requested: !!message.requested});
          hostClip.textContent = 'Host clipboard: ' + message.text;
          break;
        case 'clipboard.image.start':
          imageIn = {id: message.id, byteLength: message.byteLength, parts: [], requested: !!message.requested};
          break;
        case 'clipboard.image.chunk':
          if (imageIn && imageIn.id === message.id) imageIn.parts.push(bytesFromBase64(message.data));
          break;
        case 'clipboard.image.end':
          if (imageIn && imageIn.id === message.id) {
            const total = imageIn.parts.reduce((n, p) => n + p.length, 0);
            const bytes = new Uint8Array(total);
            let at = 0;
            for (const p of imageIn.parts) { bytes.set(p, at); at += p.length; }
            state.hostClipboardImages.push({bytes, requested: imageIn.requested, complete: total === imageIn.byteLength});
            const img = el('img', {src: URL.createObjectURL(new Blob([bytes], {type: 'image/png'}))});
            img.style.maxWidth = '200px';
            hostClip.replaceChildren('Host clipboard image: ', img);
          }
          imageIn = null;
          break;
        case 'clipboard.applied':
        case 'clipboard.error':
          state.clipboardReplies.push({channel: channelName, type: message.type, message: message.message || null});
          if (message.type === 'clipboard.error') say('Host clipboard error: ' + (message.message || 'write failed'));
          break;
        default:
          break;
      }
    }
    for (const [name, channel] of Object.entries(channels)) {
      channel.onmessage = (event) => onAgentMessage(event, name);
    }

    // ---- technician input ----------------------------------------------------------------
    // Coordinates in the space the agent announced: display-relative for one display, relative
    // to the virtual desktop's origin for "All Displays".
    function pointerPosition(event) {
      const rect = stage.getBoundingClientRect();
      const active = state.activeDisplay;
      const box = active === ALL_DISPLAYS ? state.virtualDesktop : state.displays.find((d) => d.index === active);
      if (!box || rect.width === 0 || rect.height === 0) return null;
      const x = Math.floor(((event.clientX - rect.left) / rect.width) * box.width);
      const y = Math.floor(((event.clientY - rect.top) / rect.height) * box.height);
      return {x: Math.max(0, Math.min(box.width - 1, x)), y: Math.max(0, Math.min(box.height - 1, y))};
    }
    const buttonName = (b) => (b === 1 ? 'Middle' : b === 2 ? 'Right' : 'Left');
    stage.addEventListener('mousemove', (event) => {
      const p = pointerPosition(event);
      if (p) send('pointer', {type: 'mouse-move', x: p.x, y: p.y});
    });
    for (const [dom, type] of [['mousedown', 'mouse-down'], ['mouseup', 'mouse-up']]) {
      stage.addEventListener(dom, (event) => {
        stage.focus();
        event.preventDefault();
        const p = pointerPosition(event) || {};
        send('pointer', {type, button: buttonName(event.button), x: p.x, y: p.y});
      });
    }
    stage.addEventListener('contextmenu', (event) => event.preventDefault());
    stage.addEventListener('wheel', (event) => {
      event.preventDefault();
      const p = pointerPosition(event) || {};
      const delta = Math.round(-event.deltaY * (event.deltaMode === 1 ? 40 : 1));
      if (delta !== 0) send('pointer', {type: 'scroll', delta, x: p.x, y: p.y});
    }, {passive: false});
    stage.addEventListener('keydown', (event) => {
      event.preventDefault();
      send('input', {type: 'key-down', key_code: event.keyCode});
    });
    stage.addEventListener('keyup', (event) => {
      event.preventDefault();
      send('input', {type: 'key-up', key_code: event.keyCode});
    });

    function setActiveDisplay(index) {
      const value = index === 'all' ? ALL_DISPLAYS : Number(index);
      state.activeDisplay = value;
      send('input', {type: 'display.set_active', index: value === ALL_DISPLAYS ? 'all' : value});
      layout();
      if (select.value !== (value === ALL_DISPLAYS ? 'all' : String(value))) fillSelect();
    }
    select.addEventListener('change', () => setActiveDisplay(select.value));

    function sendClipboardText(text, paste) {
      const channel = channels.clipboard.readyState === 'open' ? 'clipboard' : 'input';
      return send(channel, {type: 'clipboard.set', text, paste: !!paste});
    }
    function requestCopy(cut) {
      return send('input', {type: 'clipboard.copy', cut: !!cut});
    }
    async function sendClipboardImage(bytes, paste) {
      const id = 'tech-' + (++imageCounter);
      const channel = channels.clipboard;
      const wait = async () => {
        while (channel.bufferedAmount > 262144) await new Promise((r) => setTimeout(r, 10));
      };
      await wait();
      send('clipboard', {type: 'clipboard.image.start', id, byteLength: bytes.length, paste: !!paste, requested: false});
      for (let index = 0, at = 0; at < bytes.length; index++, at += IMAGE_CHUNK_BYTES) {
        await wait();
        send('clipboard', {type: 'clipboard.image.chunk', id, index, data: base64FromBytes(bytes.subarray(at, at + IMAGE_CHUNK_BYTES))});
      }
      await wait();
      return send('clipboard', {type: 'clipboard.image.end', id});
    }
    sendText.addEventListener('click', () => sendClipboardText(clipText.value, false));
    pasteText.addEventListener('click', () => sendClipboardText(clipText.value, true));
    copyHost.addEventListener('click', () => requestCopy(false));
    imageFile.addEventListener('change', async () => {
      const file = imageFile.files && imageFile.files[0];
      if (file) await sendClipboardImage(new Uint8Array(await file.arrayBuffer()), false);
    });

    // ---- signaling -----------------------------------------------------------------------
    pc.onicecandidate = (event) => {
      if (!event.candidate || !event.candidate.candidate) return;
      signaling.send('session.ice-candidate', {
        candidate: event.candidate.candidate,
        sdpMid: event.candidate.sdpMid,
        sdpMLineIndex: event.candidate.sdpMLineIndex,
      });
    };
    pc.ontrack = (event) => {
      const stream = event.streams && event.streams[0];
      const match = stream && /^display-(\d+)$/.exec(stream.id);
      if (!match) return;
      const index = Number(match[1]);
      state.streams.set(index, stream);
      if (event.transceiver && event.transceiver.mid !== null) state.displayByMid[event.transceiver.mid] = index;
      const video = videoFor(index);
      video.srcObject = stream;
      if (video.requestVideoFrameCallback) {
        video.requestVideoFrameCallback(() => {
          if (state.timing.firstFrameAt === null) {
            state.timing.firstFrameAt = performance.now();
            if (state.timing.offerAt !== null) say(`First frame ${Math.round(state.timing.firstFrameAt - state.timing.offerAt)} ms after the offer`);
          }
        });
      }
      layout();
    };
    pc.onconnectionstatechange = () => {
      state.connectionState = pc.connectionState;
      say('Peer connection: ' + pc.connectionState);
    };

    let negotiating = Promise.resolve();
    function negotiate() {
      negotiating = negotiating.then(async () => {
        const offer = await pc.createOffer();
        const sdp = mungeOfferToPt125(offer.sdp);
        await pc.setLocalDescription({type: 'offer', sdp});
        if (state.timing.offerAt === null) state.timing.offerAt = performance.now();
        signaling.send('session.offer', {sdp});
      }).catch((error) => say('Offer failed: ' + error));
      return negotiating;
    }

    signaling.onMessage(async (message) => {
      const payload = message.payload || {};
      switch (message.type) {
        case 'session.answer':
          if (state.timing.answerAt === null) state.timing.answerAt = performance.now();
          await pc.setRemoteDescription({type: 'answer', sdp: payload.sdp});
          state.answers++;
          remoteApplied = true;
          for (const c of pendingCandidates.splice(0)) await pc.addIceCandidate(c).catch(() => {});
          break;
        case 'session.ice-candidate':
          if (!payload.candidate) break;
          if (remoteApplied) await pc.addIceCandidate(payload).catch(() => {});
          else pendingCandidates.push(payload);
          break;
        case 'session.ended':
          state.ended = true;
          state.endReason = payload.reason || null;
          say('Session ended: ' + (payload.reason || ''));
          stop();
          break;
        default:
          break;
      }
    });

    // ---- stream health -------------------------------------------------------------------
    let previous = null;
    async function collectStats() {
      const report = await pc.getStats();
      const codecs = new Map();
      const tracks = [];
      let rttMs = null;
      report.forEach((s) => { if (s.type === 'codec') codecs.set(s.id, s); });
      report.forEach((s) => {
        if (s.type === 'inbound-rtp' && s.kind === 'video') {
          const codec = codecs.get(s.codecId) || {};
          tracks.push({
            mid: s.mid, display: state.displayByMid[s.mid] === undefined ? null : state.displayByMid[s.mid], trackIdentifier: s.trackIdentifier, mimeType: codec.mimeType || null,
            payloadType: codec.payloadType === undefined ? null : codec.payloadType,
            framesDecoded: s.framesDecoded || 0, frameWidth: s.frameWidth || 0, frameHeight: s.frameHeight || 0,
            packetsReceived: s.packetsReceived || 0, packetsLost: s.packetsLost || 0,
            keyFramesDecoded: s.keyFramesDecoded || 0, pliCount: s.pliCount || 0, jitter: s.jitter || 0,
          });
        }
        if (s.type === 'candidate-pair' && s.nominated && s.currentRoundTripTime !== undefined) {
          rttMs = Math.round(s.currentRoundTripTime * 1000);
        }
      });
      const received = tracks.reduce((n, t) => n + t.packetsReceived, 0);
      const lost = tracks.reduce((n, t) => n + t.packetsLost, 0);
      let lossPercent = 0;
      if (previous) {
        const dr = received - previous.received;
        const dl = lost - previous.lost;
        if (dr + dl > 0) lossPercent = Math.max(0, (100 * dl) / (dr + dl));
      }
      previous = {received, lost};
      state.stats = {tracks, rttMs, lossPercent};
      health.textContent = `rtt ${rttMs === null ? '?' : rttMs + ' ms'}, loss ${lossPercent.toFixed(1)}%, ` +
        tracks.map((t) => `${t.display === null ? 'track ' + t.mid : 'display ' + t.display}: ${t.frameWidth}x${t.frameHeight} ${t.framesDecoded} frames`).join('; ');
      const healthMessage = {type: 'stream.health', lossPercent};
      if (rttMs !== null) healthMessage.rttMs = rttMs;
      send('input', healthMessage);
      return state.stats;
    }
    const statsTimer = setInterval(() => { collectStats().catch(() => {}); }, STATS_PERIOD_MS);

    function stop() {
      clearInterval(statsTimer);
      try { pc.close(); } catch (_) { /* already closed */ }
    }
    function end() {
      if (!state.ended) signaling.send('session.ended', {reason: 'technician-ended'});
      state.ended = true;
      stop();
    }

    negotiate();
    return {
      pc, channels, state, send, negotiate, setActiveDisplay, sendClipboardText, sendClipboardImage,
      requestCopy, collectStats, end, stop, videos, stage, pointerPosition,
    };
  }

  window.ZARN_ALL_DISPLAYS = ALL_DISPLAYS;
  window.mungeOfferToPt125 = mungeOfferToPt125;
  window.startWebRtcSession = startWebRtcSession;
})();
